// The records that the drive server's JSON answers carry, and their strict decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tirva/common/json.hpp"
#include "tirva/common/try.hpp"

namespace tirva::api {

using Bytes = std::vector<std::byte>;

enum class NodeKind { File, Folder };
enum class ChangeOp { Upsert, Delete };

// "file" / "folder", "upsert" / "delete".
std::string_view to_text(NodeKind kind);
std::string_view to_text(ChangeOp op);
// The result is empty for a text that names no kind, so a caller must test it before use.
std::optional<NodeKind> node_kind_from_text(std::string_view text);

// Equality compares every field, `etag` and `updated_at` included, so two reads of one node differ
// as soon as either of these does.
struct NodeDto {
    std::string id;
    std::optional<std::string> parent_id;
    NodeKind kind = NodeKind::File;
    std::string name;
    std::optional<std::string> mime_type;
    std::uint64_t size_bytes = 0;
    std::optional<std::string> content_hash;
    // Must be without quotes when it is passed to `DriveApi::overwrite`, because `ApiClient` adds
    // them for the If-Match header.
    std::string etag;
    std::string updated_at;
    bool operator==(const NodeDto&) const = default;
};

// `ApiClient` unwraps this answer in `overwrite`, `create_folder`, `rename_node` and `move_node`,
// so their callers get only the node.
struct NodeEnvelope {
    NodeDto node;
    bool operator==(const NodeEnvelope&) const = default;
};

// Handed to the caller whole, unlike `NodeEnvelope`, so that `overwritten` is not lost.
struct UploadEnvelope {
    NodeDto node;
    bool overwritten = false;
    bool operator==(const UploadEnvelope&) const = default;
};

struct UploadSession {
    std::string upload_id;
    // `ApiClient::upload_part` sends the bytes it is given without comparing them with this size,
    // so the caller has to cut the content into parts.
    std::uint64_t part_size = 0;
    bool operator==(const UploadSession&) const = default;
};

struct PartsReceived {
    std::vector<std::uint32_t> received;
    bool operator==(const PartsReceived&) const = default;
};

// One record serves both operations. Size and etag are optional here although `NodeDto` always has
// them, so code that builds a node from a change must handle their absence.
struct ChangeDto {
    std::uint64_t seq = 0;
    ChangeOp op = ChangeOp::Upsert;
    std::string id;
    std::optional<std::string> parent_id;
    NodeKind kind = NodeKind::File;
    std::string name;
    std::optional<std::string> mime_type;
    std::optional<std::uint64_t> size_bytes;
    std::optional<std::string> content_hash;
    std::optional<std::string> etag;
    std::string path;
    std::optional<std::string> old_path;
    bool operator==(const ChangeDto&) const = default;
};

// `ApiClient` remembers no position between calls: the caller keeps the cursor and passes it to
// the next `get_changes`.
struct ChangesPage {
    std::vector<ChangeDto> changes;
    std::uint64_t next_cursor = 0;
    bool has_more = false;
    std::uint64_t latest = 0;
    bool operator==(const ChangesPage&) const = default;
};

// The token goes back to the server through the `page_token` of `get_snapshot`; `cursor` is a
// number like the one `get_changes` takes.
struct SnapshotPage {
    std::vector<NodeDto> items;
    std::optional<std::string> next_page_token;
    std::uint64_t cursor = 0;
    bool operator==(const SnapshotPage&) const = default;
};

struct DeviceTokenResponse {
    std::string device_id;
    std::string token;
    std::string expires_at;
    std::string organization_id;
    std::string organization_name;
    bool operator==(const DeviceTokenResponse&) const = default;
};

// A file's content with the version tag and content hash the server sent along.
struct DownloadedContent {
    Bytes bytes;
    std::string etag;
    std::optional<std::string> content_hash;
    bool operator==(const DownloadedContent&) const = default;
};

// Decoding of one record from a parsed JSON value; the error says what was wrong (for logs
// and tests; the operations report a fixed text instead).
template <typename T>
using DecodeResult = std::expected<T, common::JsonError>;

[[nodiscard]] DecodeResult<NodeDto> decode_node(const common::Json& value);
[[nodiscard]] DecodeResult<NodeEnvelope> decode_node_envelope(const common::Json& value);
[[nodiscard]] DecodeResult<UploadEnvelope> decode_upload_envelope(const common::Json& value);
[[nodiscard]] DecodeResult<UploadSession> decode_upload_session(const common::Json& value);
[[nodiscard]] DecodeResult<PartsReceived> decode_parts_received(const common::Json& value);
[[nodiscard]] DecodeResult<ChangeDto> decode_change(const common::Json& value);
[[nodiscard]] DecodeResult<ChangesPage> decode_changes_page(const common::Json& value);
[[nodiscard]] DecodeResult<SnapshotPage> decode_snapshot_page(const common::Json& value);
[[nodiscard]] DecodeResult<DeviceTokenResponse> decode_device_token_response(
    const common::Json& value);

// Parses `body` strictly and decodes it with `decode`.
template <typename T>
[[nodiscard]] DecodeResult<T> decode_body(std::string_view body,
                                          DecodeResult<T> (*decode)(const common::Json& value)) {
    // A parse error returns here, so `decode` only ever sees well-formed JSON. `T` is deduced from
    // the function passed: `decode_body(body, decode_node)` gives a `NodeDto`. Both steps share
    // one error type.
    auto parsed = TIRVA_TRY(common::parse_json_strict(body));
    return decode(parsed);
}

}  // namespace tirva::api
