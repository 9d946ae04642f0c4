// The error of a sync pass: every failure inside a pass becomes one of these and travels up to
// the pass, which reports its text.
#pragma once

#include <string>
#include <variant>

#include "tirva/api/api_error.hpp"
#include "tirva/sync/item_tree.hpp"
#include "tirva/sync/store/store_error.hpp"

namespace tirva::sync {

struct SyncError {
    // A failed file operation; `message` is its own text ("io error: {message}"), `os_error`
    // the operating-system error number behind it (0 when the failure is not the system's).
    struct Io {
        std::string message;
        int os_error = 0;
        bool operator==(const Io&) const = default;
    };
    // A background task that did not complete ("background task join error: {description}").
    struct Join {
        std::string description;
        bool operator==(const Join&) const = default;
    };

    std::variant<api::ApiError, StoreError, Io, PlanError, Join> value;

    // The carried error's own text for Api, Store and Plan.
    std::string message() const;
    bool operator==(const SyncError&) const = default;
};

// The text of an operating-system error number: its description, then " (os error N)".
std::string os_error_text(int error_number);

}  // namespace tirva::sync
