// The application under test as a separate process: its own home, data, cache and runtime
// folders, and the test build's control channel through which a test runs script in a window.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tirva/common/json.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::testing {

using Clock = std::chrono::steady_clock;
using tirva::common::Json;

constexpr auto kTimeout = std::chrono::seconds(60);
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// Whether a running process has `entry` (NAME=value) in its environment.
inline bool any_process_has_environment_entry(const std::string& entry) {
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = process.path().filename().string();
        if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::ifstream in(process.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(in, variable, '\0')) {
            if (variable == entry) return true;
        }
    }
    return false;
}

// A process started with posix_spawn; killed if still running when the object goes.
class Process {
  public:
    Process(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    }
    ~Process() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            (void)wait();
        }
    }
    // The exit status, or -1 when it did not end normally.
    int wait() {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
};

// One running application with its own home, data, cache and runtime folders; `extra_env`
// adds to its environment (TIRVA_TEST_PAGES, for one).
class RunningApp {
  public:
    RunningApp(const TempDir& home, std::string web_host, std::vector<std::string> extra_env = {})
        : home_(home),
          web_host_(std::move(web_host)),
          extra_env_(std::move(extra_env)),
          process_({TIRVA_EXECUTABLE}, environment()) {}

    std::vector<std::string> environment() const {
        std::vector<std::string> env{
            "HOME=" + home_.path().string(),
            "XDG_DATA_HOME=" + (home_ / "data").string(),
            "XDG_CACHE_HOME=" + (home_ / "cache").string(),
            "XDG_CONFIG_HOME=" + (home_ / "config").string(),
            "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
            "TIRVA_TEST_CONTROL=" + control_path(),
            "TIRVA_TEST_WEB_APP_HOST=" + web_host_,
        };
        env.insert(env.end(), extra_env_.begin(), extra_env_.end());
        // TSAN_OPTIONS: the thread sanitizer pass's suppressions and halt_on_error apply to the
        // application too.
        for (const char* name :
             {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "TSAN_OPTIONS"}) {
            const auto set = std::ranges::any_of(env, [&](const std::string& entry) {
                return entry.starts_with(std::string(name) + "=");
            });
            if (const char* value = std::getenv(name); value != nullptr && !set)
                env.push_back(std::string(name) + "=" + value);
        }
        return env;
    }
    std::string control_path() const { return (home_ / "run" / "control").string(); }

    // Sends one request and gives its answer; an empty object when the channel is not up.
    Json request(const Json& request) {
        if (fd_ < 0 && !connect()) return Json::object();
        const auto line = tirva::common::write_json(request) + "\n";
        if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return Json::object();
        std::string answer;
        char c;
        while (::read(fd_, &c, 1) == 1 && c != '\n') answer.push_back(c);
        auto parsed = tirva::common::parse_json_strict(answer);
        return parsed ? *parsed : Json::object();
    }
    // Runs `body` as an async function in the window's page and gives its value (null when it
    // failed).
    Json call(const std::string& window, const std::string& body) {
        return request({{"op", "call"}, {"window", window}, {"body", body}}).value("value", Json());
    }
    // Polls `probe` until `ready` accepts its value; gives the last value.
    Json wait_for(const std::function<Json()>& probe,
                  const std::function<bool(const Json&)>& ready) {
        const auto deadline = Clock::now() + kTimeout;
        Json value = probe();
        while (!ready(value) && Clock::now() < deadline) {
            std::this_thread::sleep_for(kPollInterval);
            value = probe();
        }
        return value;
    }
    Json wait_for_value(const std::string& window, const std::string& body) {
        return wait_for([&] { return call(window, body); },
                        [](const Json& v) { return !v.is_null(); });
    }
    // Asks the application to quit and waits until it and its web engine's processes have
    // ended: those outlive it for a moment while they write the pages' storage, which a new
    // instance on the same home would otherwise read before it is written.
    int exit_and_wait() {
        (void)request({{"op", "exit"}});
        const int status = process_.wait();
        const auto marker = "TIRVA_TEST_CONTROL=" + control_path();
        const auto deadline = Clock::now() + kTimeout;
        while (any_process_has_environment_entry(marker) && Clock::now() < deadline) {
            std::this_thread::sleep_for(kPollInterval);
        }
        return status;
    }
    int wait() { return process_.wait(); }

  private:
    bool connect() {
        const auto deadline = Clock::now() + kTimeout;
        const auto path = control_path();
        while (Clock::now() < deadline) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::copy(path.begin(), path.end(), address.sun_path);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                fd_ = fd;
                return true;
            }
            ::close(fd);
            std::this_thread::sleep_for(kPollInterval);
        }
        return false;
    }

    const TempDir& home_;
    std::string web_host_;
    std::vector<std::string> extra_env_;
    Process process_;
    int fd_ = -1;
};

}  // namespace tirva::testing
