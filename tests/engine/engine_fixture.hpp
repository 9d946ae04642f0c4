// What the end-to-end tests share: the local drive server in-process with one user, a sync
// root and a store folder on disk, and the two trees compared as path -> content maps.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "tirva/fakedrive/server.hpp"
#include "tirva/sync/execute/trash.hpp"
#include "tirva/testing/drive_layout.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::engine_tests {

using tirva::testing::Layout;
using tirva::testing::read_all;

// Deletions go into the test's own folder, never into the user's trash.
class FolderTrash final : public sync::Trash {
  public:
    explicit FolderTrash(std::filesystem::path bin) : bin_(std::move(bin)) {}
    [[nodiscard]] std::expected<void, std::string> move_to_trash(
        const std::filesystem::path& path) override {
        std::filesystem::create_directories(bin_);
        std::filesystem::rename(path, bin_ / std::to_string(++count_));
        return {};
    }

  private:
    std::filesystem::path bin_;
    int count_ = 0;
};

class EngineFixture : public ::testing::Test {
  protected:
    static constexpr const char* kEmail = "ann@example.com";
    static constexpr const char* kPassword = "secret";

    EngineFixture() {
        fakedrive::ServerOptions options;
        options.data_dir = temp.mkdir("server");
        auto started = fakedrive::FakeDriveServer::start(options);
        if (!started) throw std::runtime_error(started.error());
        server = std::move(*started);
        server->drive().add_user(kEmail, kPassword);
    }

    fakedrive::DriveModel& drive() { return server->drive(); }

    // Writes a file below the sync root, creating its folders.
    void write_local(const std::string& rel, const std::string& content) {
        temp.write("root/" + rel, content);
    }

    Layout local_layout() const { return tirva::testing::local_layout(root); }
    Layout server_layout() { return tirva::testing::server_layout(drive()); }

    tirva::testing::TempDir temp;
    std::filesystem::path root = temp / "root";
    std::filesystem::path db = temp / "state" / "sync.db";
    std::unique_ptr<fakedrive::FakeDriveServer> server;
};

}  // namespace tirva::engine_tests
