// Sends one local file to the server, as a new node or as new content of an existing one: in
// one request up to SINGLE_UPLOAD_MAX bytes, else through an upload session in parts of the
// size the server names, each read and hashed while the one before it is sent. Writes nothing
// locally or to the store.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "root_files.hpp"
#include "store/upload_op.hpp"
#include "tirva/api/drive_api.hpp"
#include "tirva/sync/store/rows.hpp"

namespace tirva::sync {

inline constexpr std::uint64_t SINGLE_UPLOAD_MAX = 8'388'608;

// An I/O failure while examining or reading the local file, with the operating-system error
// number behind it (0 when the failure is not the system's).
struct UploadIoError {
    std::string message;
    int os_error = 0;
    bool operator==(const UploadIoError&) const = default;
};

using UploadError = std::variant<api::ApiError, UploadIoError>;

struct UploadedFile {
    api::NodeDto node;           // the server's node for the uploaded content
    LocalFileStat stat_at_open;  // the file as it was when the upload opened it
};

// Uploads the file at `rel_path` below the root (never through a link). `parent_id` absent is
// the drive's root; `node_id` present replaces that node's content, `expected_etag` being the
// version it must still have (single request only).
[[nodiscard]] std::expected<UploadedFile, UploadError> upload_file(
    api::DriveApi& client, const RootFiles& files, std::string_view rel_path, std::string_view name,
    const std::optional<std::string>& parent_id, const std::optional<std::string>& node_id,
    const std::optional<std::string>& expected_etag);

// What the journal records of a file sent from `rel_path` that the server accepted as `node`.
UploadOpResult upload_result_of(const api::NodeDto& node, std::string rel_path);

// The row of a file the server accepted: its node at the path it was sent from, with the local
// file's identity, size and time as `stat` gives them.
NodeRow uploaded_file_row(const UploadOpResult& result, const LocalFileStat& stat);

// Whether the server refused a change because its node changed or is gone meanwhile.
bool is_conflict(const api::ApiError& error);

}  // namespace tirva::sync
