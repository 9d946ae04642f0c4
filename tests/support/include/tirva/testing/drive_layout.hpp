// Both sides of a sync as path -> content maps, for tests that compare them: every file's
// content, "<dir>" for a folder and "<link>" for a symbolic link; the engine's own ".zavik…"
// entries are left out of the local side.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tirva/fakedrive/drive_model.hpp"

namespace tirva::testing {

using Layout = std::map<std::string, std::string>;

inline std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline Layout local_layout(const std::filesystem::path& root) {
    Layout layout;
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const auto rel = it->path().lexically_relative(root).string();
        if (rel.starts_with(".zavik")) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink()) {
            layout[rel] = "<link>";
            it.disable_recursion_pending();
        } else {
            layout[rel] = it->is_directory() ? "<dir>" : read_all(it->path());
        }
    }
    return layout;
}

inline Layout server_layout(const fakedrive::DriveModel& drive) {
    Layout layout;
    for (const auto& entry : drive.tree()) {
        layout[entry.path] = entry.node.kind == fakedrive::NodeKind::Folder
                                 ? "<dir>"
                                 : drive.blobs().read(*entry.node.content_hash).value();
    }
    return layout;
}

}  // namespace tirva::testing
