/*
 * Offers a download as one in-memory result by running the streaming download with a sink that
 * appends each chunk to a byte buffer, then moving the streamed metadata in beside the bytes.
 */
#include "tirva/api/drive_api.hpp"

#include "tirva/common/try.hpp"

namespace tirva::api {
namespace {

class MemorySink final : public DownloadSink {
  public:
    explicit MemorySink(Bytes& bytes) : bytes_(bytes) {}
    [[nodiscard]] std::expected<void, std::string> write(
        std::span<const std::byte> chunk) override {
        bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
        return {};
    }

  private:
    // Not owned: the buffer must outlive the sink.
    Bytes& bytes_;
};

}  // namespace

ApiResult<DownloadedContent> DriveApi::download_content(std::string_view node_id,
                                                        std::optional<ByteRange> range) {
    DownloadedContent content;
    MemorySink sink(content.bytes);
    auto streamed = TIRVA_TRY(download_content_to(node_id, range, sink));
    content.etag = std::move(streamed.etag);
    content.content_hash = std::move(streamed.content_hash);
    return content;
}

}  // namespace tirva::api
