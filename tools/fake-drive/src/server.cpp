#include "tirva/fakedrive/server.hpp"

#include <httplib.h>

#include <thread>

#include "routes.hpp"
#include "tirva/common/try.hpp"

namespace tirva::fakedrive {
namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr std::size_t kWorkerThreads = 32;

}  // namespace

FakeDriveServer::FakeDriveServer(BlobStore blobs, DriveOptions options, std::uint64_t fault_seed)
    : drive_(std::move(blobs), std::move(options)), faults_(fault_seed) {}

std::expected<std::unique_ptr<FakeDriveServer>, std::string> FakeDriveServer::start(
    ServerOptions options) {
    auto blobs = TIRVA_TRY(BlobStore::open(options.data_dir));
    std::unique_ptr<FakeDriveServer> server(
        new FakeDriveServer(std::move(blobs), std::move(options.drive), options.fault_seed));
    if (!options.state_file.empty()) {
        std::error_code error;
        // A missing file is a drive not saved yet; anything else there must load.
        if (std::filesystem::symlink_status(options.state_file, error).type() !=
            std::filesystem::file_type::not_found) {
            TIRVA_TRY(server->drive_.load(options.state_file));
        }
    }
    if (options.tls) {
        server->http_ = std::make_unique<httplib::SSLServer>(options.tls->certificate.c_str(),
                                                             options.tls->private_key.c_str());
        server->tls_ = true;
    } else {
        server->http_ = std::make_unique<httplib::Server>();
    }
    httplib::Server& http = *server->http_;
    if (!http.is_valid()) return std::unexpected("cannot load the TLS certificate or key");
    // Without TCP_NODELAY every keep-alive request waits about 40 ms on delayed ACKs.
    http.set_tcp_nodelay(true);
    http.set_keep_alive_max_count(10000);
    // httplib's default adds SO_REUSEPORT, with which a second server on a port in use starts
    // too and takes part of the first one's requests; SO_REUSEADDR alone refuses it.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    add_drive_routes(http, server->drive_, server->faults_, server->tls_);
    add_control_routes(http, server->drive_, server->faults_);

    int port = options.port == 0 ? http.bind_to_any_port(kHost)
                                 : (http.bind_to_port(kHost, options.port) ? options.port : -1);
    if (port <= 0) {
        return std::unexpected("cannot listen on " + std::string(kHost) + ":" +
                               std::to_string(options.port));
    }
    server->port_ = static_cast<std::uint16_t>(port);
    // The socket already listens after the bind, so clients may connect from here on.
    server->thread_ = std::thread([&http, &ended = server->serving_ended_] {
        http.listen_after_bind();
        ended = true;
    });
    // httplib's stop() does nothing until the serving thread has begun to listen; a stop before
    // that would leave the thread serving for ever, so start returns only once it listens.
    while (!http.is_running() && !server->serving_ended_) std::this_thread::yield();
    return server;
}

FakeDriveServer::~FakeDriveServer() { stop(); }

std::string FakeDriveServer::base_url() const {
    return std::string(tls_ ? "https" : "http") + "://" + kHost + ":" + std::to_string(port_);
}

void FakeDriveServer::stop() {
    faults_.clear();  // a request waiting out a delay would hold the stop up
    if (http_) http_->stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace tirva::fakedrive
