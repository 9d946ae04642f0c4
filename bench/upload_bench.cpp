// How long the engine takes to send a large file through an upload session (read, hash and send
// every part, then complete it), against curl sending the same parts to the same server over
// one connection; and the most memory the client holds meanwhile, which must stay flat whatever
// the file's size. The local drive server runs as a process of its own, so that the memory
// figures are the client's alone: `peak_heap_MiB` is the most the upload held through operator
// new at once, `peak_rss_MiB` the process's resident high-water mark during it. The engine also
// sends a file of an eighth of the size, to show that its memory does not grow with the file.
// TIRVA_UPLOAD_BENCH_MIB sets the size (default 1024 MiB, at least 128).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alloc_meter.hpp"
#include "tirva/api/api_client.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/json.hpp"
#include "tirva/sync/execute/upload_new_file.hpp"
#include "tirva/testing/fixed_credential.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::sync {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr const char* kEmail = "bench@example.com";

std::int64_t bench_mib() {
    const char* text = std::getenv("TIRVA_UPLOAD_BENCH_MIB");
    const long mib = text ? std::strtol(text, nullptr, 10) : 1024;
    return mib >= 128 ? mib : 128;  // an eighth still goes through a session
}

// What `command` prints on its standard output; a failure throws.
std::string shell_output(const std::string& command) {
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) throw std::runtime_error("cannot run: " + command);
    std::string output;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe.get())) {
        output.append(buffer, got);
    }
    return output;
}

// The local drive server as a child process, stopped when this goes.
class DriveProcess {
  public:
    explicit DriveProcess(const std::filesystem::path& data_dir) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const std::string data = data_dir.string();
        const std::string user = std::string(kEmail) + ":bench-secret";
        std::vector<const char*> argv{
            TIRVA_FAKE_DRIVE_PROGRAM, "--data", data.c_str(), "--user", user.c_str(), "--org",
            "org-bench:Bench",        nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr,
                                          const_cast<char* const*>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start " + std::string(argv[0]));
        }
        // The first line is "listening on URL".
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        const std::string prefix = "listening on ";
        if (!line.starts_with(prefix)) throw std::runtime_error("the drive server did not start");
        base_url_ = line.substr(prefix.size());
    }
    DriveProcess(const DriveProcess&) = delete;
    DriveProcess& operator=(const DriveProcess&) = delete;
    ~DriveProcess() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

    const std::string& base_url() const { return base_url_; }

  private:
    pid_t pid_ = 0;
    std::string base_url_;
};

// `size` bytes of pseudo-random content at `path`.
void write_random_file(const std::filesystem::path& path, std::uint64_t size) {
    std::mt19937_64 random(size);
    std::vector<std::uint64_t> block(kMiB / sizeof(std::uint64_t));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint64_t written = 0; written < size; written += kMiB) {
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min(kMiB, size - written)));
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The server, a token for it and the files to send, made once for the whole run.
struct Bench {
    tirva::testing::TempDir dir;
    DriveProcess server{dir.mkdir("server")};
    std::string token;
    std::filesystem::path root = dir.mkdir("root");
    std::map<std::int64_t, std::string> files_by_mib;  // file name below `root` by size
    int uploads_started = 0;                           // gives every upload a name of its own

    Bench() {
        const auto answer = shell_output(
            "curl -sf -H 'Content-Type: application/json' --data-binary '{\"email\":\"" +
            std::string(kEmail) + "\"}' '" + server.base_url() + "/__control/tokens'");
        token = common::Json::parse(answer).at("token").get<std::string>();
    }

    api::ApiClient client() const {
        return api::ApiClient(server.base_url(),
                              std::make_unique<tirva::testing::FixedCredential>(token));
    }

    const std::string& file_of(std::int64_t mib) {
        auto& name = files_by_mib[mib];
        if (name.empty()) {
            name = std::to_string(mib) + "-mib.bin";
            write_random_file(root / name, static_cast<std::uint64_t>(mib) * kMiB);
        }
        return name;
    }
};

Bench& bench() {
    static Bench made;
    return made;
}

// The resident set's high-water mark restarts at what is resident now.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A line "Name:   N kB" of /proc/self/status, in bytes.
std::int64_t status_bytes(std::string_view name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(name) && line[name.size()] == ':') {
            return std::strtoll(line.c_str() + name.size() + 1, nullptr, 10) * 1024;
        }
    }
    return 0;
}

// Reads every byte of `path` once, so that each contender reads it from the page cache.
void warm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(kMiB);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
}

void EngineSessionUpload(benchmark::State& state) {
    auto& b = bench();
    const auto& file = b.file_of(state.range(0));
    warm(b.root / file);
    auto client = b.client();
    const auto root = RealLocalFileSystem().open_root(b.root);
    if (!root) {
        state.SkipWithError(root.error().c_str());
        return;
    }
    double peak_heap = 0;
    double peak_rss = 0;
    for (auto _ : state) {
        const std::string name = "engine-" + std::to_string(++b.uploads_started) + ".bin";
        state.PauseTiming();
        const auto heap_before = tirva::bench::bytes_held();
        tirva::bench::reset_peak();
        reset_peak_rss();
        state.ResumeTiming();
        auto uploaded = upload_new_file(client, *root, file, name);
        if (!uploaded) {
            state.SkipWithError(uploaded.error().c_str());
            break;
        }
        peak_heap =
            std::max(peak_heap, static_cast<double>(tirva::bench::peak_bytes_held() - heap_before));
        peak_rss = std::max(peak_rss, static_cast<double>(status_bytes("VmHWM")));
    }
    state.counters["peak_heap_MiB"] = peak_heap / static_cast<double>(kMiB);
    state.counters["peak_rss_MiB"] = peak_rss / static_cast<double>(kMiB);
    state.SetBytesProcessed(state.iterations() * state.range(0) * static_cast<std::int64_t>(kMiB));
}
BENCHMARK(EngineSessionUpload)
    ->Arg(bench_mib() / 8)
    ->Arg(bench_mib())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The parts of `file` as separate files in `dir`, for curl to send as they are.
std::vector<std::filesystem::path> split_into_parts(const std::filesystem::path& file,
                                                    const std::filesystem::path& dir,
                                                    std::uint64_t part_size) {
    std::vector<std::filesystem::path> parts;
    std::ifstream in(file, std::ios::binary);
    std::vector<char> part(part_size);
    while (in.read(part.data(), static_cast<std::streamsize>(part.size())) || in.gcount() > 0) {
        parts.push_back(dir / ("part-" + std::to_string(parts.size() + 1)));
        std::ofstream(parts.back(), std::ios::binary)
            .write(part.data(), static_cast<std::streamsize>(in.gcount()));
    }
    return parts;
}

std::string sha256_of_file(const std::filesystem::path& path) {
    common::Sha256 hasher;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(kMiB);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        hasher.update(
            std::as_bytes(std::span(block.data(), static_cast<std::size_t>(in.gcount()))));
    }
    return hasher.finish_hex();
}

// The reference: curl opens a session, sends every part over one connection and completes the
// session with the content's hash, which is worked out beforehand and not timed.
void CurlSessionUpload(benchmark::State& state) {
    auto& b = bench();
    const std::int64_t mib = state.range(0);
    const auto file = b.root / b.file_of(mib);
    auto client = b.client();
    auto probe = client.create_upload_session("probe.bin", std::nullopt, kMiB, std::nullopt, false);
    if (!probe || !client.abort_upload(probe->upload_id)) {
        state.SkipWithError("cannot learn the part size");
        return;
    }
    const auto parts = split_into_parts(file, b.dir.mkdir("curl-parts"), probe->part_size);
    const std::string hash = sha256_of_file(file);
    for (const auto& part : parts) warm(part);

    const std::string auth = "-H 'Authorization: Bearer " + b.token + "' -H 'Expect:'";
    const std::string uploads = b.server.base_url() + "/api/drive/uploads";
    std::string send_parts;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        send_parts += " -T '" + parts[i].string() + "' \"" + uploads + "/$id/parts/" +
                      std::to_string(i + 1) + "\"";
    }
    for (auto _ : state) {
        const std::string session = "{\"name\":\"curl-" + std::to_string(++b.uploads_started) +
                                    ".bin\",\"parentId\":null,\"sizeBytes\":" +
                                    std::to_string(mib * static_cast<std::int64_t>(kMiB)) +
                                    ",\"mimeType\":null,\"overwrite\":false}";
        const std::string command =
            "id=$(curl -sf " + auth + " -H 'Content-Type: application/json' --data-binary '" +
            session + "' '" + uploads + "' | sed -n 's/.*\"uploadId\":\"\\([^\"]*\\)\".*/\\1/p')" +
            " && [ -n \"$id\" ] && curl -sf " + auth +
            " -H 'Content-Type: application/octet-stream'" + send_parts + " >/dev/null" +
            " && curl -sf " + auth + " -H 'X-Zavik-Content-Hash: " + hash +
            "' --data-binary '' \"" + uploads + "/$id/complete\" >/dev/null";
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl's upload failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * mib * static_cast<std::int64_t>(kMiB));
}
BENCHMARK(CurlSessionUpload)->Arg(bench_mib())->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tirva::sync
