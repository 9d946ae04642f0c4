// Sends one local file as a new node in the drive's root folder, through the engine's own upload
// (one request or an upload session); the upload benchmark measures the engine through it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tirva/api/drive_api.hpp"
#include "tirva/sync/scan/local_file_system.hpp"

namespace tirva::sync {

// Uploads the file at `rel_path` below `root` (never through a link) under `name`; fails with
// the server's or the file's error text.
[[nodiscard]] std::expected<api::NodeDto, std::string> upload_new_file(api::DriveApi& client,
                                                                       const OpenDirectory& root,
                                                                       std::string_view rel_path,
                                                                       std::string_view name);

}  // namespace tirva::sync
