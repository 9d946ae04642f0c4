/*
 * Builds store errors from a kind and a detail string, and turns them into text on demand. The
 * factories fix the kind; message() picks the wording by that kind, adding the detail where one is
 * carried.
 */
#include "tirva/sync/store/store_error.hpp"

namespace tirva::sync {

StoreError StoreError::sqlite(std::string message) { return {Kind::Sqlite, std::move(message)}; }

StoreError StoreError::join(std::string description) {
    return {Kind::Join, std::move(description)};
}

// No detail is kept, as message() uses a fixed text for this kind.
StoreError StoreError::poisoned() { return {Kind::Poisoned, {}}; }

StoreError StoreError::invalid_node_kind(std::string stored_text) {
    return {Kind::InvalidNodeKind, std::move(stored_text)};
}

std::string StoreError::message() const {
    switch (kind_) {
        case Kind::Sqlite:
            return "sqlite error: " + detail_;
        case Kind::Join:
            return "background task join error: " + detail_;
        case Kind::Poisoned:
            return "store connection mutex poisoned";
        case Kind::InvalidNodeKind:
            return "invalid node kind " + detail_ + " in store";
    }
    return {};
}

}  // namespace tirva::sync
