// A DriveApi that passes every call on to another one; tests override the calls they watch.
#pragma once

#include "tirva/api/drive_api.hpp"

namespace tirva::sync::testing {

// Base for test doubles that watch or disturb some calls and leave the rest alone. A subclass
// overrides a method, does its extra work and calls the base version to reach the wrapped object,
// as AppendingDuringUploads does around upload and overwrite. Methods are forwarded one by one, so
// an override of upload sees nothing of content sent through create_upload_session, upload_part
// and complete_upload. Calls the wrapped object makes on itself do not come back through this
// class either.
class ForwardingDriveApi : public api::DriveApi {
  public:
    explicit ForwardingDriveApi(api::DriveApi& inner) : inner_(inner) {}

    [[nodiscard]] api::ApiResult<api::SnapshotPage> get_snapshot(
        const std::optional<std::string>& page_token) override {
        return inner_.get_snapshot(page_token);
    }
    [[nodiscard]] api::ApiResult<api::ChangesPage> get_changes(std::uint64_t cursor,
                                                               std::uint32_t limit) override {
        return inner_.get_changes(cursor, limit);
    }
    // The sink goes straight through, so downloaded bytes pass from the wrapped object to the
    // caller's sink unseen here. A test that wants to watch them has to pass on a sink of its own.
    [[nodiscard]] api::ApiResult<api::StreamedDownload> download_content_to(
        std::string_view node_id, std::optional<api::ByteRange> range,
        api::DownloadSink& sink) override {
        return inner_.download_content_to(node_id, range, sink);
    }
    [[nodiscard]] api::ApiResult<api::UploadEnvelope> upload(
        const std::optional<std::string>& parent_id, std::string_view name, std::string_view hash,
        api::Bytes bytes, bool create_only) override {
        // The content arrives by value and is moved on, so a large file is not copied again. A
        // subclass that needs the bytes must look at them before it calls this.
        return inner_.upload(parent_id, name, hash, std::move(bytes), create_only);
    }
    [[nodiscard]] api::ApiResult<api::NodeDto> overwrite(std::string_view node_id,
                                                         std::string_view hash,
                                                         std::string_view etag,
                                                         api::Bytes bytes) override {
        return inner_.overwrite(node_id, hash, etag, std::move(bytes));
    }
    [[nodiscard]] api::ApiResult<api::NodeDto> create_folder(
        std::string_view name, const std::optional<std::string>& parent_id) override {
        return inner_.create_folder(name, parent_id);
    }
    [[nodiscard]] api::ApiResult<api::NodeDto> rename_node(std::string_view node_id,
                                                           std::string_view new_name) override {
        return inner_.rename_node(node_id, new_name);
    }
    [[nodiscard]] api::ApiResult<api::NodeDto> move_node(
        std::string_view node_id, const std::optional<std::string>& new_parent_id) override {
        return inner_.move_node(node_id, new_parent_id);
    }
    [[nodiscard]] api::ApiResult<void> delete_node(std::string_view node_id) override {
        return inner_.delete_node(node_id);
    }
    [[nodiscard]] api::ApiResult<api::UploadSession> create_upload_session(
        std::string_view name, const std::optional<std::string>& parent_id,
        std::uint64_t size_bytes, const std::optional<std::string>& mime_type,
        bool overwrite) override {
        return inner_.create_upload_session(name, parent_id, size_bytes, mime_type, overwrite);
    }
    [[nodiscard]] api::ApiResult<std::vector<std::uint32_t>> upload_part(
        std::string_view upload_id, std::uint32_t part_number, api::Bytes bytes) override {
        return inner_.upload_part(upload_id, part_number, std::move(bytes));
    }
    [[nodiscard]] api::ApiResult<api::UploadEnvelope> complete_upload(
        std::string_view upload_id, std::string_view hash) override {
        return inner_.complete_upload(upload_id, hash);
    }
    [[nodiscard]] api::ApiResult<void> abort_upload(std::string_view upload_id) override {
        return inner_.abort_upload(upload_id);
    }

  private:
    // Borrowed, not owned: the wrapped object must outlive this one.
    api::DriveApi& inner_;
};

}  // namespace tirva::sync::testing
