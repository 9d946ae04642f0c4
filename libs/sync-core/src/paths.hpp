// Rules for item names and relative paths. A relative path names an item below the sync root
// with '/' as the only separator and every name in Unicode NFC; the root itself is "".
// None of these functions touches the disk or fails.
#pragma once

#include <string>
#include <string_view>

#include "tirva/common/crypto.hpp"

namespace tirva::sync {

// Whether `name` may name an item. Judged on its NFC form: refused when that is empty, "." or
// "..", or holds '/', '\' or NUL (a C string would end the name there), or when `name` is not
// UTF-8. Everything else is accepted.
bool is_valid_name(std::string_view name);
// is_valid_name of a name already brought to NFC (and so valid UTF-8).
bool is_valid_normalized_name(std::string_view normalized);

// The text before the last '/'; "" when there is none. Neither normalises nor validates.
std::string parent_rel_path(std::string_view rel_path);

// The text after the last '/' (a view into `rel_path`); the whole path when there is none.
std::string_view file_name_of(std::string_view rel_path);

// "{parent}/{name}", or the name alone when `parent` is empty. Only the name is brought to NFC;
// it is not checked against `is_valid_name`.
std::string join_rel_path(std::string_view parent, std::string_view name);

// Whether `path` is `folder` or lies below it; every path lies in the root "".
bool lies_in(std::string_view path, std::string_view folder);

// SHA-256 of bytes in memory as 64 lowercase hex digits; equal to the scan's file hash.
using common::sha256_hex;

}  // namespace tirva::sync
