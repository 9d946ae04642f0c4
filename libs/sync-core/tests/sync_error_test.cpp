/*
 * Pins the exact message of a SyncError built from API, store, plan, I/O and join failures. Some
 * messages are fixed, others embed the detail they were given.
 */
#include "sync_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tirva::sync {
namespace {

// The ENOENT row expects the system's own wording followed by the error number, which ties it to
// Linux's text and its value 2.
TEST(SyncError, Texts) {
    const struct {
        SyncError error;
        std::string text;
    } cases[] = {
        {{api::ApiError::transient("error sending request")},
         "transient error: error sending request"},
        {{api::ApiError::cursor_expired()}, "cursor expired"},
        {{StoreError::sqlite("disk I/O error")}, "sqlite error: disk I/O error"},
        {{StoreError::poisoned()}, "store connection mutex poisoned"},
        {{SyncError::Io{"background task failed"}}, "io error: background task failed"},
        {{SyncError::Io{os_error_text(ENOENT)}},
         "io error: No such file or directory (os error 2)"},
        {{PlanError::not_found("n1")}, "item n1 not found in tree"},
        {{SyncError::Join{"thread ended by an exception"}},
         "background task join error: thread ended by an exception"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

}  // namespace
}  // namespace tirva::sync
