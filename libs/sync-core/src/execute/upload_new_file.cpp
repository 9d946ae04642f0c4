/*
 * Uploads a file below an opened root as a new node at the top of the drive, by calling
 * upload_file without parent, node id or expected version, and reduces either kind of error to its
 * text.
 */
#include "tirva/sync/execute/upload_new_file.hpp"

#include <optional>
#include <variant>

#include "root_files.hpp"
#include "upload.hpp"

namespace tirva::sync {

std::expected<api::NodeDto, std::string> upload_new_file(api::DriveApi& client,
                                                         const OpenDirectory& root,
                                                         std::string_view rel_path,
                                                         std::string_view name) {
    const RootFiles files(root);
    auto uploaded =
        upload_file(client, files, rel_path, name, std::nullopt, std::nullopt, std::nullopt);
    if (uploaded) return std::move(uploaded->node);
    if (const auto* io = std::get_if<UploadIoError>(&uploaded.error())) {
        return std::unexpected(io->message);
    }
    // The error is one of two types, so this is the API's.
    return std::unexpected(std::get<api::ApiError>(uploaded.error()).message());
}

}  // namespace tirva::sync
