#include "scan/ignored_names.hpp"

#include <string>

#include "tirva/common/text.hpp"

namespace tirva::sync {

bool is_ignored_name(std::string_view name) {
    // Lowercased once: lowercasing maps no other character to '.', so the extension of the
    // lowercased name is the lowercased extension.
    const std::string lower = common::to_lower_full(name);
    if (lower == "desktop.ini" || lower == ".ds_store" || lower == "thumbs.db") return true;
    const auto dot = lower.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view extension = std::string_view(lower).substr(dot + 1);
    return extension == "crdownload" || extension == "part" || extension == "tmp";
}

}  // namespace tirva::sync
