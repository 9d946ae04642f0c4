// The drive server's operations as the sync engine uses them. `ApiClient` is the one
// implementation that talks to a server; engine tests use fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tirva/api/api_error.hpp"
#include "tirva/api/records.hpp"

namespace tirva::api {

// First and last byte, both included.
using ByteRange = std::pair<std::uint64_t, std::uint64_t>;

// Where a streamed download writes its bytes, in order.
class DownloadSink {
  public:
    virtual ~DownloadSink() = default;
    // A failure stops the download; the operation then fails with `Transient`
    // "download sink failed: " and this text.
    [[nodiscard]] virtual std::expected<void, std::string> write(
        std::span<const std::byte> chunk) = 0;
};

// What a streamed download learnt besides the bytes it wrote.
struct StreamedDownload {
    std::string etag;
    std::optional<std::string> content_hash;  // as the server sent it
    std::uint64_t size_bytes = 0;             // bytes written to the sink
    std::string sha256_hex;                   // SHA-256 of those bytes
    bool operator==(const StreamedDownload&) const = default;
};

class DriveApi {
  public:
    virtual ~DriveApi() = default;

    [[nodiscard]] virtual ApiResult<SnapshotPage> get_snapshot(
        const std::optional<std::string>& page_token) = 0;
    [[nodiscard]] virtual ApiResult<ChangesPage> get_changes(std::uint64_t cursor,
                                                             std::uint32_t limit) = 0;

    // The whole content in memory; meant for small files and tests. Built on
    // `download_content_to`.
    [[nodiscard]] virtual ApiResult<DownloadedContent> download_content(
        std::string_view node_id, std::optional<ByteRange> range);
    // The content written into `sink` as it arrives, hashed on the way.
    [[nodiscard]] virtual ApiResult<StreamedDownload> download_content_to(
        std::string_view node_id, std::optional<ByteRange> range, DownloadSink& sink) = 0;
    // How many `download_content_to` calls may run at once, each on a thread of its own: 1 for
    // an implementation that must be called from one thread at a time.
    [[nodiscard]] virtual std::size_t parallel_downloads() const { return 1; }

    [[nodiscard]] virtual ApiResult<UploadEnvelope> upload(
        const std::optional<std::string>& parent_id, std::string_view name,
        std::string_view content_hash, Bytes bytes, bool create_only) = 0;
    [[nodiscard]] virtual ApiResult<NodeDto> overwrite(std::string_view node_id,
                                                       std::string_view content_hash,
                                                       std::string_view etag, Bytes bytes) = 0;
    [[nodiscard]] virtual ApiResult<NodeDto> create_folder(
        std::string_view name, const std::optional<std::string>& parent_id) = 0;
    [[nodiscard]] virtual ApiResult<NodeDto> rename_node(std::string_view node_id,
                                                         std::string_view new_name) = 0;
    [[nodiscard]] virtual ApiResult<NodeDto> move_node(
        std::string_view node_id, const std::optional<std::string>& new_parent_id) = 0;
    [[nodiscard]] virtual ApiResult<void> delete_node(std::string_view node_id) = 0;

    [[nodiscard]] virtual ApiResult<UploadSession> create_upload_session(
        std::string_view name, const std::optional<std::string>& parent_id,
        std::uint64_t size_bytes, const std::optional<std::string>& mime_type, bool overwrite) = 0;
    [[nodiscard]] virtual ApiResult<std::vector<std::uint32_t>> upload_part(
        std::string_view upload_id, std::uint32_t part_number, Bytes bytes) = 0;
    [[nodiscard]] virtual ApiResult<UploadEnvelope> complete_upload(
        std::string_view upload_id, std::string_view content_hash) = 0;
    [[nodiscard]] virtual ApiResult<void> abort_upload(std::string_view upload_id) = 0;
};

}  // namespace tirva::api
