/*
 * Gives the display text of a sync error by visiting its variant: API, store and plan errors
 * supply their own, while I/O and join failures get a prefix here.
 */
#include "sync_error.hpp"

#include <system_error>

namespace tirva::sync {

namespace {

// std::visit needs a call that fits each alternative of value, so a new alternative needs an
// overload here.
struct MessageOf {
    std::string operator()(const api::ApiError& error) const {
        return api::display_api_error(error);
    }
    std::string operator()(const StoreError& error) const { return error.message(); }
    std::string operator()(const SyncError::Io& error) const {
        return "io error: " + error.message;
    }
    std::string operator()(const PlanError& error) const { return error.message(); }
    std::string operator()(const SyncError::Join& error) const {
        return "background task join error: " + error.description;
    }
};

}  // namespace

std::string SyncError::message() const { return std::visit(MessageOf{}, value); }

std::string os_error_text(int error_number) {
    return std::generic_category().message(error_number) + " (os error " +
           std::to_string(error_number) + ")";
}

}  // namespace tirva::sync
