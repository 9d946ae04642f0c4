// The engine's surroundings for tests: the local drive server in-process with one signed-in
// client, a real store, and a temporary sync root.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine.hpp"
#include "sync_error.hpp"
#include "tirva/api/api_client.hpp"
#include "tirva/fakedrive/server.hpp"
#include "tirva/sync/store/store.hpp"
#include "tirva/testing/fixed_credential.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::sync::testing {

using tirva::testing::FixedCredential;

// Remembers what was trashed and moves it out of the way (into the test's own folder), or
// refuses every item when `refuse` is set.
class RecordingTrash final : public Trash {
  public:
    explicit RecordingTrash(std::filesystem::path bin) : bin_(std::move(bin)) {}
    [[nodiscard]] std::expected<void, std::string> move_to_trash(
        const std::filesystem::path& path) override {
        if (refuse) return std::unexpected("trash refused");
        trashed.push_back(path);
        std::filesystem::create_directories(bin_);
        std::filesystem::rename(path, bin_ / std::to_string(trashed.size()));
        return {};
    }
    bool refuse = false;
    std::vector<std::filesystem::path> trashed;

  private:
    std::filesystem::path bin_;
};

class DriveFixture : public ::testing::Test {
  protected:
    explicit DriveFixture(fakedrive::DriveOptions drive_options = {}) {
        fakedrive::ServerOptions options;
        options.data_dir = temp.mkdir("server");
        options.drive = drive_options;
        auto started = fakedrive::FakeDriveServer::start(options);
        if (!started) throw std::runtime_error(started.error());
        server = std::move(*started);
        server->drive().add_user("ann@example.com", "secret");
        auto token = server->drive().issue_token("ann@example.com", "test");
        if (!token) throw std::runtime_error(token.error().message);
        client = std::make_unique<api::ApiClient>(server->base_url(),
                                                  std::make_unique<FixedCredential>(token->token));
        auto opened = open_store(temp / "sync.db");
        if (!opened) throw std::runtime_error(opened.error().message());
        store.emplace(std::move(*opened));
        if (!store->upsert_workspace(kDriveWorkspace, "Drive", root.string())) {
            throw std::runtime_error("cannot create the workspace row");
        }
    }

    fakedrive::DriveModel& drive() { return server->drive(); }
    SyncEngine engine() { return SyncEngine{.client = *client, .store = *store, .trash = &trash}; }

    // Writes a file below the sync root, creating its folders.
    std::filesystem::path write_local(const std::string& rel, const std::string& content) {
        return temp.write("root/" + rel, content);
    }

    tirva::testing::TempDir temp;
    std::filesystem::path root = temp.mkdir("root");
    std::unique_ptr<fakedrive::FakeDriveServer> server;
    std::unique_ptr<api::ApiClient> client;
    std::optional<Store> store;
    RecordingTrash trash{temp / "trash-bin"};
};

// The whole content of a file, or nullopt when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// "success", or the error's message: shows the failure in an assertion's output.
inline std::string error_text(const std::expected<void, SyncError>& result) {
    return result ? std::string("success") : result.error().message();
}

}  // namespace tirva::sync::testing
