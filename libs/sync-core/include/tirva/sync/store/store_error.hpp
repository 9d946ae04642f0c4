// The error of every sync store operation, with its display text.
#pragma once

#include <expected>
#include <string>

namespace tirva::sync {

class StoreError {
  public:
    enum class Kind {
        Sqlite,           // a database failure; carries the database's message
        Join,             // a store job that did not complete; carries what stopped it
        Poisoned,         // an earlier job failed while it held the connection
        InvalidNodeKind,  // a stored kind (or op state) the store does not know
    };

    static StoreError sqlite(std::string message);
    static StoreError join(std::string description);
    static StoreError poisoned();
    static StoreError invalid_node_kind(std::string stored_text);

    Kind kind() const { return kind_; }
    // The database message, the join description or the offending text; empty for Poisoned.
    const std::string& detail() const { return detail_; }
    // "sqlite error: …", "background task join error: …", "store connection mutex poisoned"
    // or "invalid node kind … in store".
    std::string message() const;

    bool operator==(const StoreError&) const = default;

  private:
    StoreError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

template <typename T>
using StoreResult = std::expected<T, StoreError>;

}  // namespace tirva::sync
