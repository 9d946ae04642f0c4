// tirva-sync-once: signs in with a password, runs one sync daemon on a folder and prints every
// event it broadcasts as one JSON line. By default it asks for passes until one changes
// nothing (at most ten), or exactly --passes N; with --watch it keeps the daemon running until
// SIGINT or SIGTERM. Exit status: 0 done, 1 a pass (or the sign-in) failed, 2 bad arguments.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "options.hpp"
#include "tirva/api/api_client.hpp"
#include "tirva/api/sign_in.hpp"
#include "tirva/sync/daemon.hpp"
#include "tirva/sync/event_json.hpp"

namespace tirva::sync_once {
namespace {

using Events = common::BroadcastReceiver<sync::SyncEvent>;

// The token lives in this process only.
class MemoryCredential final : public api::KeychainCredential {
  public:
    explicit MemoryCredential(std::string token) : token_(std::move(token)) {}
    [[nodiscard]] std::expected<std::string, std::string> read_secret() const override {
        return token_;
    }

  private:
    std::string token_;
};

void print_event(const sync::SyncEvent& event) {
    const auto line = sync::sync_event_json(event) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

int fail(const std::string& message) {
    std::fprintf(stderr, "tirva-sync-once: %s\n", message.c_str());
    return 1;
}

// Prints events until the stream ends (the daemon stopped and its handle is gone).
void print_until_closed(Events& events) {
    for (;;) {
        auto received = events.receive();
        if (std::holds_alternative<common::Closed>(received)) return;
        if (auto* event = std::get_if<sync::SyncEvent>(&received)) print_event(*event);
    }
}

struct PassSucceeded {
    sync::SyncSummary summary;
};
struct PassFailed {
    std::string message;
};
using PassEnd = std::variant<PassSucceeded, PassFailed>;

// Prints events until a pass ends: its summary, or the error it (or the store) reported.
PassEnd print_until_pass_ends(Events& events) {
    for (;;) {
        auto received = events.receive();
        if (std::holds_alternative<common::Closed>(received)) {
            return PassFailed{"the sync daemon ended unexpectedly"};
        }
        const auto* event = std::get_if<sync::SyncEvent>(&received);
        if (event == nullptr) continue;  // lagged: the events missed are gone
        print_event(*event);
        if (const auto* synced = std::get_if<sync::SyncEvent::WorkspaceSynced>(&event->value)) {
            return PassSucceeded{synced->summary};
        }
        if (const auto* error = std::get_if<sync::SyncEvent::Error>(&event->value)) {
            return PassFailed{error->message};
        }
    }
}

bool changed_anything(const sync::SyncSummary& s) {
    return s.uploaded + s.downloaded + s.moved + s.deleted + s.conflicts > 0;
}

// Stops the daemon and prints what it still sent.
void finish(std::optional<sync::DaemonHandle>& daemon, Events& events) {
    daemon->stop_daemon();
    daemon.reset();
    print_until_closed(events);
}

int run_passes(const Options& options, std::optional<sync::DaemonHandle>& daemon, Events& events) {
    const auto limit = options.passes.value_or(kMaxSettlePasses);
    for (std::uint32_t pass = 0; pass < limit; ++pass) {
        daemon->sync_now();
        const auto end = print_until_pass_ends(events);
        if (const auto* failed = std::get_if<PassFailed>(&end)) {
            finish(daemon, events);
            return fail(failed->message);
        }
        if (!options.passes && !changed_anything(std::get<PassSucceeded>(end).summary)) break;
    }
    finish(daemon, events);
    return 0;
}

int run_watch(std::optional<sync::DaemonHandle>& daemon, Events& events,
              const sigset_t& stop_signals) {
    daemon->sync_now();
    std::jthread printer([&events] { print_until_closed(events); });
    int received = 0;
    sigwait(&stop_signals, &received);
    daemon->stop_daemon();
    daemon.reset();  // the printer ends once it has printed the last event
    return 0;
}

int run(const Options& options) {
    // The stop signals of --watch are taken by sigwait; every thread must have them blocked.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    if (options.watch) pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    const auto token =
        api::login_with_password(options.server, options.email, options.password, options.device);
    if (!token) return fail("sign-in failed: " + api::display_api_error(token.error()));

    const auto db = std::filesystem::absolute(options.db);
    std::error_code error;
    std::filesystem::create_directories(db.parent_path(), error);
    if (error) return fail("cannot create the folder of " + db.string() + ": " + error.message());

    sync::DaemonConfig config{.client = std::make_shared<api::ApiClient>(
                                  options.server, std::make_unique<MemoryCredential>(token->token)),
                              .local_root = std::filesystem::absolute(options.root),
                              .db_path = db,
                              .device_name = options.device,
                              .poll_interval = options.poll};
    // Only --watch needs the watcher: the other modes end after their passes, which scan the
    // whole root anyway, and a watcher would only cost time and hold events of their own writes.
    std::optional<sync::DaemonHandle> daemon = sync::spawn_daemon(
        std::move(config),
        sync::DaemonOptions{.watch_timings = {}, .trash = nullptr, .watch = options.watch});
    auto events = daemon->subscribe();
    if (options.watch) return run_watch(daemon, events, stop_signals);
    return run_passes(options, daemon, events);
}

}  // namespace
}  // namespace tirva::sync_once

int main(int argc, char** argv) {
    using namespace tirva::sync_once;
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "tirva-sync-once: %s\n%s\n", options.error().c_str(), kUsage.data());
        return 2;
    }
    return run(*options);
}
