// The content hash of a file already opened.
#pragma once

#include <expected>
#include <string>

#include "tirva/common/unique_fd.hpp"

namespace tirva::sync {

// SHA-256 of what `file` holds as 64 lowercase hex digits; anything but a regular file is
// refused ("not a regular file"); an invalid descriptor gives the text of the current errno.
[[nodiscard]] std::expected<std::string, std::string> hash_open_file(const common::UniqueFd& file);

}  // namespace tirva::sync
