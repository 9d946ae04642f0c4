// The local drive server: serves a DriveModel over HTTP (or HTTPS) on a loopback port, with
// the drive's API, its sign-in pages and a control API under /__control/ for tests and
// benchmarks. Tests start it in-process; the tirva-fake-drive executable wraps it.
//
// Operation names, as used for request counts and faults: get_snapshot, get_changes,
// download_content, upload, overwrite, create_folder, rename_node, move_node, delete_node,
// create_upload_session, upload_part, complete_upload, abort_upload, sign_in, device_token,
// exchange_code, authorize.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tirva/fakedrive/drive_model.hpp"
#include "tirva/fakedrive/fault_plan.hpp"

namespace httplib {
class Server;
}

namespace tirva::fakedrive {

struct TlsFiles {
    std::filesystem::path certificate;  // PEM
    std::filesystem::path private_key;  // PEM
};

struct ServerOptions {
    std::filesystem::path data_dir;  // file contents and upload parts live here
    // A drive saved by DriveModel::save, loaded at start when the file exists; empty for none.
    std::filesystem::path state_file;
    std::uint16_t port = 0;  // 0 picks a free port
    std::optional<TlsFiles> tls;
    DriveOptions drive;
    std::uint64_t fault_seed = 1;  // makes rate-based faults repeatable
};

class FakeDriveServer {
  public:
    // Loads the saved drive, binds 127.0.0.1 and serves on a thread of its own until stopped or
    // destroyed.
    [[nodiscard]] static std::expected<std::unique_ptr<FakeDriveServer>, std::string> start(
        ServerOptions options);
    ~FakeDriveServer();
    FakeDriveServer(const FakeDriveServer&) = delete;
    FakeDriveServer& operator=(const FakeDriveServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" (https with TLS), without a trailing '/'.
    std::string base_url() const;
    DriveModel& drive() { return drive_; }
    FaultPlan& faults() { return faults_; }

    // Clears the faults, so that no delay holds it up, and waits for the serving thread.
    void stop();

  private:
    FakeDriveServer(BlobStore blobs, DriveOptions options, std::uint64_t fault_seed);

    DriveModel drive_;
    FaultPlan faults_;
    std::unique_ptr<httplib::Server> http_;
    bool tls_ = false;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> serving_ended_ = false;  // set by the serving thread as it ends
};

}  // namespace tirva::fakedrive
