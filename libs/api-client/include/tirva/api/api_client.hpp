// The drive server's HTTPS client for one signed-in account. Every operation reads the bearer
// token from the keychain credential first (nothing is cached), then sends one request.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tirva/api/base_url.hpp"
#include "tirva/api/drive_api.hpp"
#include "tirva/api/http_client.hpp"
#include "tirva/api/keychain_credential.hpp"
#include "tirva/common/thread_annotations.hpp"

namespace tirva::api {

// `text` without its trailing '/' characters, as many as there are.
std::string trim_trailing_slashes(std::string_view text);

// One client may be used from several threads at once: each operation reads the token (one
// thread at a time, so any credential will do) and sends through the shared HttpClient.
class ApiClient final : public DriveApi {
  public:
    // Keeps `base_url` without its trailing '/' characters; contacts nothing. Every operation
    // refuses, as `Terminal` before anything is sent, a base URL with credentials, a query, a
    // fragment, '\', whitespace or control characters, or that is neither https nor plain
    // http to a loopback host. The base URL is checked and parsed here, once.
    ApiClient(std::string_view base_url, std::unique_ptr<KeychainCredential> credential);

    const std::string& base_url() const { return base_url_.text(); }

    [[nodiscard]] ApiResult<SnapshotPage> get_snapshot(
        const std::optional<std::string>& page_token) override;
    [[nodiscard]] ApiResult<ChangesPage> get_changes(std::uint64_t cursor,
                                                     std::uint32_t limit) override;
    [[nodiscard]] ApiResult<StreamedDownload> download_content_to(std::string_view node_id,
                                                                  std::optional<ByteRange> range,
                                                                  DownloadSink& sink) override;
    // Each download takes a connection of its own.
    [[nodiscard]] std::size_t parallel_downloads() const override { return kParallelDownloads; }
    [[nodiscard]] ApiResult<UploadEnvelope> upload(const std::optional<std::string>& parent_id,
                                                   std::string_view name,
                                                   std::string_view content_hash, Bytes bytes,
                                                   bool create_only) override;
    [[nodiscard]] ApiResult<NodeDto> overwrite(std::string_view node_id,
                                               std::string_view content_hash, std::string_view etag,
                                               Bytes bytes) override;
    [[nodiscard]] ApiResult<NodeDto> create_folder(
        std::string_view name, const std::optional<std::string>& parent_id) override;
    [[nodiscard]] ApiResult<NodeDto> rename_node(std::string_view node_id,
                                                 std::string_view new_name) override;
    [[nodiscard]] ApiResult<NodeDto> move_node(
        std::string_view node_id, const std::optional<std::string>& new_parent_id) override;
    [[nodiscard]] ApiResult<void> delete_node(std::string_view node_id) override;
    [[nodiscard]] ApiResult<UploadSession> create_upload_session(
        std::string_view name, const std::optional<std::string>& parent_id,
        std::uint64_t size_bytes, const std::optional<std::string>& mime_type,
        bool overwrite) override;
    [[nodiscard]] ApiResult<std::vector<std::uint32_t>> upload_part(std::string_view upload_id,
                                                                    std::uint32_t part_number,
                                                                    Bytes bytes) override;
    [[nodiscard]] ApiResult<UploadEnvelope> complete_upload(std::string_view upload_id,
                                                            std::string_view content_hash) override;
    [[nodiscard]] ApiResult<void> abort_upload(std::string_view upload_id) override;

  private:
    static constexpr std::size_t kParallelDownloads = 4;

    using Query = std::vector<std::pair<std::string, std::string>>;

    // Reads the token and starts a request with its Authorization header.
    [[nodiscard]] ApiResult<HttpRequest> start_request(std::string method, std::string_view path,
                                                       const Query& query = {}) const;

    BaseUrl base_url_;
    mutable common::Mutex credential_mutex_;  // one token read at a time
    std::unique_ptr<KeychainCredential> credential_ TIRVA_PT_GUARDED_BY(credential_mutex_);
    HttpClient http_;
};

}  // namespace tirva::api
