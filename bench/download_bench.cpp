// How long the client takes to download 1 GiB from the local drive server into a file while
// hashing it, against curl writing the same content to a file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "bench_tree.hpp"
#include "tirva/api/api_client.hpp"
#include "tirva/fakedrive/server.hpp"

namespace tirva::api {
namespace {

constexpr std::uint64_t kSize = std::uint64_t{1} << 30;

// Hands the client the token that Drive was issued, unchanged on every read, so that no keychain
// takes part in the run.
class FixedCredential final : public KeychainCredential {
  public:
    explicit FixedCredential(std::string token) : token_(std::move(token)) {}
    [[nodiscard]] std::expected<std::string, std::string> read_secret() const override {
        return token_;
    }

  private:
    std::string token_;
};

// The server with one 1 GiB file, started once for the whole run.
struct Drive {
    // Members are destroyed in reverse order, so the server goes before the folder that holds its
    // data.
    tirva::testing::TempDir dir;
    std::unique_ptr<fakedrive::FakeDriveServer> server;
    std::string token;
    std::string node_id;

    // The steps build on each other: the token is issued to the user just added, and the node id
    // comes from the file just written. A failure in any of them throws, so a Drive that exists is
    // ready to serve.
    Drive() {
        fakedrive::ServerOptions options;
        options.data_dir = dir.mkdir("server");
        auto started = fakedrive::FakeDriveServer::start(options);
        if (!started) throw std::runtime_error(started.error());
        server = std::move(*started);
        server->drive().add_user("ann@example.com", "secret");
        auto issued = server->drive().issue_token("ann@example.com", "bench");
        if (!issued) throw std::runtime_error(issued.error().message);
        token = issued->token;
        auto written = server->drive().put_generated_file("big.bin", kSize);
        if (!written) throw std::runtime_error(written.error().message);
        node_id = written->node.id;
    }
};

// Made on the first call, which both benchmarks make before their loops, so starting the server
// and generating the file are not timed.
Drive& drive() {
    static Drive made;
    return made;
}

// Writes the download into a file, as the engine's temporary download does.
class FileSink final : public DownloadSink {
  public:
    // O_TRUNC empties what an earlier iteration left, so every download starts from an empty file
    // at the same path.
    explicit FileSink(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    ~FileSink() override { ::close(fd_); }

    [[nodiscard]] std::expected<void, std::string> write(
        std::span<const std::byte> chunk) override {
        // write may take fewer bytes than it was given, so the chunk is cut by what was written
        // until nothing is left: 40,000 of 65,536 bytes leave 25,536 for the next call. An empty
        // chunk succeeds without a call.
        while (!chunk.empty()) {
            const ssize_t written = ::write(fd_, chunk.data(), chunk.size());
            if (written < 0) return std::unexpected("write failed");
            chunk = chunk.subspan(static_cast<std::size_t>(written));
        }
        return {};
    }

  private:
    int fd_;
};

void ClientDownloadOf1GiBWithItsHash(benchmark::State& state) {
    auto& d = drive();
    ApiClient client(d.server->base_url(), std::make_unique<FixedCredential>(d.token));
    const auto target = d.dir / "client.bin";
    for (auto _ : state) {
        // Opened and closed inside the loop, since curl too opens its output file within the time
        // measured for it.
        FileSink sink(target);
        auto done = client.download_content_to(d.node_id, std::nullopt, sink);
        if (!done) {
            state.SkipWithError(done.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(done->sha256_hex);
    }
    // Turns the time into a throughput: 3 iterations count as 3,221,225,472 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(ClientDownloadOf1GiBWithItsHash)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: curl writing the same answer to a file.
void CurlDownloadOf1GiB(benchmark::State& state) {
    auto& d = drive();
    // With -f curl exits with an error on an HTTP error status, which ends the benchmark; without
    // it the error's body would be timed as if it were the download.
    bench::time_command(state, "curl -sf -o '" + (d.dir / "curl.bin").string() +
                                   "' -H 'Authorization: Bearer " + d.token + "' '" +
                                   d.server->base_url() + "/api/drive/nodes/" + d.node_id +
                                   "/content'");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
// Wall time is needed here because curl works in a child process, whose CPU time is not part of
// this thread's.
BENCHMARK(CurlDownloadOf1GiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tirva::api
