// A DriveApi that appends to a local file while each upload is on its way (after the engine has
// read the file), as a program writing to a file it keeps open does.
#pragma once

#include <filesystem>
#include <fstream>

#include "support/forwarding_drive_api.hpp"

namespace tirva::sync::testing {

class AppendingDuringUploads final : public ForwardingDriveApi {
  public:
    AppendingDuringUploads(api::DriveApi& inner, std::filesystem::path file)
        : ForwardingDriveApi(inner), file_(std::move(file)) {}
    bool growing = true;

    [[nodiscard]] api::ApiResult<api::UploadEnvelope> upload(
        const std::optional<std::string>& parent_id, std::string_view name, std::string_view hash,
        api::Bytes bytes, bool create_only) override {
        append();
        return ForwardingDriveApi::upload(parent_id, name, hash, std::move(bytes), create_only);
    }
    [[nodiscard]] api::ApiResult<api::NodeDto> overwrite(std::string_view node_id,
                                                         std::string_view hash,
                                                         std::string_view etag,
                                                         api::Bytes bytes) override {
        append();
        return ForwardingDriveApi::overwrite(node_id, hash, etag, std::move(bytes));
    }

  private:
    void append() {
        if (growing) std::ofstream(file_, std::ios::app) << " more";
    }
    std::filesystem::path file_;
};

}  // namespace tirva::sync::testing
