// Test data as the client's byte buffers.
#pragma once

#include <cstddef>
#include <string_view>

#include "tirva/api/records.hpp"

namespace tirva::api::testing {

inline Bytes bytes_of(std::string_view text) {
    const auto* data = reinterpret_cast<const std::byte*>(text.data());
    return Bytes(data, data + text.size());
}

}  // namespace tirva::api::testing
