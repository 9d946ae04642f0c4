// Turns the result of a store or server call into a result whose error is the pass error, so
// that TIRVA_TRY can pass it on.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include "tirva/sync/sync_error.hpp"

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

}  // namespace tirva::sync
