// The text of an operating-system error: its description and number.
#pragma once

#include <cstring>
#include <string>

namespace tirva::sync {

inline std::string os_error_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace tirva::sync
