#include "tirva/sync/scan/ignored_names.hpp"

#include <string>

#include "tirva/common/text.hpp"

namespace tirva::sync {

bool is_ignored_name(std::string_view name) {
    const std::string lower = common::to_lower_full(name);
    if (lower == "desktop.ini" || lower == ".ds_store" || lower == "thumbs.db") return true;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string extension = common::to_lower_full(name.substr(dot + 1));
    return extension == "crdownload" || extension == "part" || extension == "tmp";
}

}  // namespace tirva::sync
