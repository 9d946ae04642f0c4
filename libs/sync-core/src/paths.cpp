/*
 * Checks item names and cuts, joins and compares relative paths as plain bytes, which works
 * because no byte of a multi-byte UTF-8 character equals '/'. Only is_valid_name and join_rel_path
 * normalise, so the others see two spellings of one name as different.
 */
#include "paths.hpp"

#include "tirva/common/text.hpp"

namespace tirva::sync {

bool is_valid_name(std::string_view name) {
    // NUL is checked before normalising: NFC never adds or removes it, and a C-string based
    // normaliser would cut the text there.
    if (!common::is_valid_utf8(name) || name.find('\0') != std::string_view::npos) return false;
    return is_valid_normalized_name(common::to_nfc(name));
}

bool is_valid_normalized_name(std::string_view normalized) {
    if (normalized.empty() || normalized == "." || normalized == "..") return false;
    // The length 3 is given because the literal holds a NUL: without it the view would end before
    // that NUL, which would then be accepted in names.
    return normalized.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string parent_rel_path(std::string_view rel_path) {
    const auto slash = rel_path.rfind('/');
    if (slash == std::string_view::npos) return {};
    return std::string(rel_path.substr(0, slash));
}

std::string_view file_name_of(std::string_view rel_path) {
    const auto slash = rel_path.rfind('/');
    if (slash == std::string_view::npos) return rel_path;
    return rel_path.substr(slash + 1);
}

std::string join_rel_path(std::string_view parent, std::string_view name) {
    std::string normalized = common::to_nfc(name);
    if (parent.empty()) return normalized;
    std::string joined;
    joined.reserve(parent.size() + 1 + normalized.size());
    joined.append(parent).append("/").append(normalized);
    return joined;
}

bool lies_in(std::string_view path, std::string_view folder) {
    // The '/' test keeps siblings apart: "ab/c" starts with "a" but has 'b' at index 1, so it is
    // not in "a".
    return folder.empty() || path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

}  // namespace tirva::sync
