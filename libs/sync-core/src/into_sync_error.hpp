// Turns the result of a store or server call into a result whose error is the pass error, so
// that TIRVA_TRY can pass it on; and makes the pass error of a local file failure.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "sync_error.hpp"

namespace tirva::sync {

template <typename T, typename E>
std::expected<T, SyncError> into_sync(std::expected<T, E> result) {
    if (!result) return std::unexpected(SyncError{std::move(result).error()});
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

inline std::unexpected<SyncError> io_failure(std::string message, int os_error = 0) {
    return std::unexpected(SyncError{SyncError::Io{std::move(message), os_error}});
}

}  // namespace tirva::sync
