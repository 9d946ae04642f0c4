/*
 * Turns each drive operation into an HTTP request and the answer into a record or an error. An
 * operation encodes any id it puts in the path, lets `start_request` read the token and build the
 * URL, adds its own headers and body, and then sends; a step that fails returns at once, before
 * anything is sent. JSON answers are decoded by the shared helpers, while a download streams
 * through `DownloadReader` into the caller's sink. Operations share the base URL, the HTTP client
 * and the credential, which is read under a lock. Nothing about a page or an upload session is
 * kept between calls.
 */
#include "tirva/api/api_client.hpp"

#include <fmt/format.h>

#include "exchange.hpp"
#include "tirva/common/background_sha256.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/try.hpp"

namespace tirva::api {
namespace {

using common::OrderedJson;

// An id as one path segment: RFC 3986 unreserved characters kept, every other byte
// percent-encoded, so that no id can reach another path. "", "." and ".." are refused.
[[nodiscard]] ApiResult<std::string> path_segment(std::string_view id, std::string_view what) {
    // The dot names consist of unreserved characters, so encoding would leave them as they are and
    // a URL parser would resolve them to another path. An empty id would address the parent path,
    // such as "/api/drive/nodes/".
    if (id.empty() || id == "." || id == "..") {
        return std::unexpected(ApiError::terminal("invalid " + std::string(what)));
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string segment;
    for (char c : id) {
        // `char` may be signed; without the cast a byte from 0x80 up could give a negative index
        // into `kHex`.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            segment.push_back(c);
        } else {
            // The high half of the byte comes first: '/' is 0x2F, so "a/b" becomes "a%2Fb". '%' is
            // encoded too, so an id must be passed raw; "%2F" would become "%252F".
            segment += {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
        }
    }
    return segment;
}

// The label ends up in the error text, here "invalid node id".
[[nodiscard]] ApiResult<std::string> node_segment(std::string_view id) {
    return path_segment(id, "node id");
}
[[nodiscard]] ApiResult<std::string> upload_segment(std::string_view id) {
    return path_segment(id, "upload id");
}

// An absent value becomes an explicit JSON null, so the key stays in the body.
OrderedJson string_or_null(const std::optional<std::string>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// A header value made only of visible ASCII characters, spaces and tabs.
bool is_visible_ascii(std::string_view value) {
    // An empty value passes; one with any non-ASCII byte does not.
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
    }
    return true;
}

// Checks the head of a successful download, then passes the body to the caller's sink in large
// blocks while it is hashed on another thread.
class DownloadReader final : public detail::AnswerReader {
  public:
    // The callback holds a reference to `sink`, which must therefore outlive this reader.
    explicit DownloadReader(DownloadSink& sink)
        : hasher_([&sink](std::span<const std::byte> block) { return sink.write(block); }) {}

    // Set whenever this reader stops the transfer itself. `HttpExchange::body_error` does not
    // report such a stop, so the caller has to look here.
    std::optional<ApiError> failure;
    // Complete only once `finish` has succeeded; until then `sha256_hex` is empty.
    StreamedDownload result;

    // Writes what is still gathered and completes the hash.
    [[nodiscard]] ApiResult<void> finish() {
        // The last block may reach the sink only now, so a sink failure can still appear after the
        // whole body has arrived.
        auto hash = hasher_.finish_hex();
        if (!hash) return std::unexpected(sink_failure(hash.error()));
        result.sha256_hex = std::move(*hash);
        return {};
    }

  private:
    bool begin_success(const ResponseHead& head) override {
        // The hash is optional: a value with other characters is dropped and the download goes on,
        // whereas an unusable ETag below ends it.
        const auto hash = head.header("X-Zavik-Content-Hash");
        if (hash && is_visible_ascii(*hash)) result.content_hash = std::string(*hash);
        const auto etag = head.header("ETag");
        // Checked before the body is read, so the sink receives nothing from an answer without a
        // usable ETag.
        if (!etag || !is_visible_ascii(*etag)) {
            failure = ApiError::terminal("download response missing ETag header");
            return false;
        }
        // Kept without its quotes, the form that `overwrite` expects.
        result.etag = unquote_etag(*etag);
        return true;
    }

    bool write_success(std::span<const std::byte> chunk) override {
        // Bytes are gathered into blocks, so an error here may concern earlier chunks, and success
        // does not mean that this chunk has reached the sink yet.
        if (auto written = hasher_.update(chunk); !written) {
            failure = sink_failure(written.error());
            return false;
        }
        result.size_bytes += chunk.size();
        return true;
    }

    static ApiError sink_failure(const std::string& text) {
        return ApiError::transient("download sink failed: " + text);
    }

    common::BackgroundSha256 hasher_;
};

}  // namespace

std::string trim_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

// `credential` must not be null, since `start_request` dereferences it. A base URL that is refused
// is not reported here but by each operation, when it builds its URL.
ApiClient::ApiClient(std::string_view base_url, std::unique_ptr<KeychainCredential> credential)
    : base_url_(trim_trailing_slashes(base_url)), credential_(std::move(credential)) {}

ApiResult<HttpRequest> ApiClient::start_request(std::string method, std::string_view path,
                                                const Query& query) const {
    // The lock covers only the keychain read and is released before the URL is built, so parallel
    // requests wait for one another here but not while sending. Reading at every request lets a
    // replaced token take effect with the next one.
    auto token = [&] {
        const common::Lock lock(credential_mutex_);
        return credential_->read_secret();
    }();
    // The keychain's own error text is dropped for a fixed one. This check comes first, so a
    // missing token is reported even when the base URL is bad as well.
    if (!token) return std::unexpected(ApiError::auth("no token available"));
    auto url = TIRVA_TRY(base_url_.request_url(path, query));
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.push_back({"Authorization", "Bearer " + *token});
    // The request now holds the bearer token; without this flag `HttpClient` would not apply its
    // redirect and proxy rules for credentials.
    request.confidential = true;
    return request;
}

ApiResult<SnapshotPage> ApiClient::get_snapshot(const std::optional<std::string>& page_token) {
    Query query;
    // Without a token the parameter is left out altogether; a token that is present but empty is
    // still sent.
    if (page_token) query.emplace_back("pageToken", *page_token);
    auto request = TIRVA_TRY(start_request("GET", "/api/drive/sync/snapshot", query));
    return detail::send_for_record(http_, request, "snapshot", decode_snapshot_page);
}

ApiResult<ChangesPage> ApiClient::get_changes(std::uint64_t cursor, std::uint32_t limit) {
    auto request = TIRVA_TRY(
        start_request("GET", "/api/drive/sync/changes",
                      {{"cursor", std::to_string(cursor)}, {"limit", std::to_string(limit)}}));
    return detail::send_for_record(http_, request, "changes", decode_changes_page);
}

ApiResult<StreamedDownload> ApiClient::download_content_to(std::string_view node_id,
                                                           std::optional<ByteRange> range,
                                                           DownloadSink& sink) {
    auto id = TIRVA_TRY(node_segment(node_id));
    auto request = TIRVA_TRY(start_request("GET", fmt::format("/api/drive/nodes/{}/content", id)));
    // Both ends are included: {0, 1023} becomes "bytes=0-1023" and asks for 1024 bytes. The pair
    // is sent as it stands, so the first must not exceed the last.
    if (range) {
        request.headers.push_back(
            {"Range", fmt::format("bytes={}-{}", range->first, range->second)});
    }
    DownloadReader reader(sink);
    auto exchange = detail::send_request(http_, request, reader);
    // Must be tested before the exchange: a transfer that the reader stopped can look like a
    // success, and a download without an ETag or with a failed sink would then be returned as
    // complete.
    if (reader.failure) return std::unexpected(std::move(*reader.failure));
    const auto sent = TIRVA_TRY(std::move(exchange));
    // The sink may already hold part of the content by now, so after a failure the caller must not
    // take what was written as the whole file.
    if (sent.body_error) return std::unexpected(ApiError::transient(*sent.body_error));
    TIRVA_TRY(reader.finish());
    // The computed digest and the server's hash are both returned but not compared here. With a
    // range, the digest covers only the bytes received. The move is explicit because a returned
    // member would otherwise be copied.
    return std::move(reader.result);
}

ApiResult<UploadEnvelope> ApiClient::upload(const std::optional<std::string>& parent_id,
                                            std::string_view name, std::string_view content_hash,
                                            Bytes bytes, bool create_only) {
    // An absent parent is sent as "root" in the query, whereas the JSON operations send null.
    auto request = TIRVA_TRY(
        start_request("POST", "/api/drive/upload",
                      {{"name", std::string(name)}, {"parentId", parent_id.value_or("root")}}));
    // The hash is the caller's; it is not computed from `bytes` or compared with them here.
    request.headers.push_back({"X-Zavik-Content-Hash", std::string(content_hash)});
    request.headers.push_back({"Content-Type", "application/octet-stream"});
    // In HTTP this condition makes the request fail if the target already exists, so an existing
    // file is not replaced.
    if (create_only) request.headers.push_back({"If-None-Match", "*"});
    request.body = std::move(bytes);
    return detail::send_for_record(http_, request, "upload", decode_upload_envelope);
}

ApiResult<NodeDto> ApiClient::overwrite(std::string_view node_id, std::string_view content_hash,
                                        std::string_view etag, Bytes bytes) {
    auto id = TIRVA_TRY(node_segment(node_id));
    auto request = TIRVA_TRY(start_request("PUT", fmt::format("/api/drive/nodes/{}/content", id)));
    request.headers.push_back({"X-Zavik-Content-Hash", std::string(content_hash)});
    // The server is to replace the content only while its version still matches. `etag` is given
    // bare: abc is sent as "abc" in quotes, and a value already quoted would get a second pair.
    request.headers.push_back({"If-Match", fmt::format("\"{}\"", etag)});
    request.headers.push_back({"Content-Type", "application/octet-stream"});
    request.body = std::move(bytes);
    auto envelope =
        TIRVA_TRY(detail::send_for_record(http_, request, "overwrite", decode_node_envelope));
    return std::move(envelope.node);
}

namespace {

// Sends a JSON body and returns the node of the `NodeEnvelope` answer.
[[nodiscard]] ApiResult<NodeDto> send_for_node(const HttpClient& http,
                                               ApiResult<HttpRequest> request,
                                               const OrderedJson& body, std::string_view word) {
    // Taking the result of `start_request` unopened lets callers pass it straight in; its error is
    // returned here, before the body is serialized.
    auto ready = TIRVA_TRY(std::move(request));
    auto bytes = TIRVA_TRY(detail::json_body(body));
    // `HttpClient` adds no Content-Type by itself, so it has to be set here.
    ready.headers.push_back({"Content-Type", "application/json"});
    ready.body = std::move(bytes);
    auto envelope = TIRVA_TRY(detail::send_for_record(http, ready, word, decode_node_envelope));
    return std::move(envelope.node);
}

}  // namespace

ApiResult<NodeDto> ApiClient::create_folder(std::string_view name,
                                            const std::optional<std::string>& parent_id) {
    OrderedJson body{{"name", name}, {"parentId", string_or_null(parent_id)}};
    return send_for_node(http_, start_request("POST", "/api/drive/nodes"), body, "create_folder");
}

ApiResult<NodeDto> ApiClient::rename_node(std::string_view node_id, std::string_view new_name) {
    auto id = TIRVA_TRY(node_segment(node_id));
    // Rename and move send the same PATCH to the same path; only the key in the body tells them
    // apart, so each sends just its own.
    OrderedJson body{{"name", new_name}};
    return send_for_node(http_, start_request("PATCH", "/api/drive/nodes/" + id), body,
                         "rename_node");
}

ApiResult<NodeDto> ApiClient::move_node(std::string_view node_id,
                                        const std::optional<std::string>& new_parent_id) {
    auto id = TIRVA_TRY(node_segment(node_id));
    OrderedJson body{{"parentId", string_or_null(new_parent_id)}};
    return send_for_node(http_, start_request("PATCH", "/api/drive/nodes/" + id), body,
                         "move_node");
}

// No If-Match is sent, so the deletion is not tied to a version of the node that the caller has
// seen.
ApiResult<void> ApiClient::delete_node(std::string_view node_id) {
    auto id = TIRVA_TRY(node_segment(node_id));
    auto request = TIRVA_TRY(start_request("DELETE", "/api/drive/nodes/" + id));
    return detail::send_ignoring_body(http_, request);
}

ApiResult<UploadSession> ApiClient::create_upload_session(
    std::string_view name, const std::optional<std::string>& parent_id, std::uint64_t size_bytes,
    const std::optional<std::string>& mime_type, bool overwrite) {
    auto request = TIRVA_TRY(start_request("POST", "/api/drive/uploads"));
    OrderedJson body{{"mimeType", string_or_null(mime_type)},
                     {"name", name},
                     {"overwrite", overwrite},
                     {"parentId", string_or_null(parent_id)},
                     {"sizeBytes", size_bytes}};
    auto bytes = TIRVA_TRY(detail::json_body(body));
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(bytes);
    return detail::send_for_record(http_, request, "create_upload_session", decode_upload_session);
}

ApiResult<std::vector<std::uint32_t>> ApiClient::upload_part(std::string_view upload_id,
                                                             std::uint32_t part_number,
                                                             Bytes bytes) {
    auto id = TIRVA_TRY(upload_segment(upload_id));
    auto request = TIRVA_TRY(
        start_request("PUT", fmt::format("/api/drive/uploads/{}/parts/{}", id, part_number)));
    request.headers.push_back({"Content-Type", "application/octet-stream"});
    request.body = std::move(bytes);
    // The caller gets the server's list of received parts; whether `part_number` is among them is
    // not checked here.
    auto parts =
        TIRVA_TRY(detail::send_for_record(http_, request, "upload_part", decode_parts_received));
    return std::move(parts.received);
}

ApiResult<UploadEnvelope> ApiClient::complete_upload(std::string_view upload_id,
                                                     std::string_view content_hash) {
    auto id = TIRVA_TRY(upload_segment(upload_id));
    auto request =
        TIRVA_TRY(start_request("POST", fmt::format("/api/drive/uploads/{}/complete", id)));
    // The hash travels as a header and the POST has no body.
    request.headers.push_back({"X-Zavik-Content-Hash", std::string(content_hash)});
    return detail::send_for_record(http_, request, "complete_upload", decode_upload_envelope);
}

ApiResult<void> ApiClient::abort_upload(std::string_view upload_id) {
    // An empty id is refused here; otherwise the DELETE would go to "/api/drive/uploads/" itself.
    auto id = TIRVA_TRY(upload_segment(upload_id));
    auto request = TIRVA_TRY(start_request("DELETE", "/api/drive/uploads/" + id));
    return detail::send_ignoring_body(http_, request);
}

}  // namespace tirva::api
