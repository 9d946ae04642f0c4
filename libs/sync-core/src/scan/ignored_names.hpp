// Names the engine never syncs: system clutter, partial downloads and its own temporary folder.
#pragma once

#include <string_view>

namespace tirva::sync {

// The executor's temporary download folder, left out of the scan at any depth (exact bytes).
inline constexpr std::string_view TEMP_DOWNLOAD_DIR = ".zavik-tmp";

// True for "desktop.ini", ".ds_store", "thumbs.db" and for names whose text after the last
// '.' (not a leading one) is "crdownload", "part" or "tmp", all after full Unicode lowercasing.
bool is_ignored_name(std::string_view name);

}  // namespace tirva::sync
