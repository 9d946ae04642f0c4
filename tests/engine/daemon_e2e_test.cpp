// Daemons started with spawn_daemon against the local drive server: first sync, edits, renames,
// conflicts and deletions on both sides, the watcher's wake-ups and changes of the sync root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "engine_fixture.hpp"
#include "tirva/api/api_client.hpp"
#include "tirva/sync/daemon.hpp"
#include "tirva/sync/event_json.hpp"
#include "tirva/testing/fixed_credential.hpp"

namespace tirva::engine_tests {
namespace {

using namespace std::chrono_literals;
using sync::SyncEvent;
using sync::SyncSummary;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Key;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

const sync::WatchTimings kQuickWatch{
    .debounce_timeout = 20ms, .flush_tick = 5ms, .settle_interval = 10ms, .settle_max_rounds = 5};

bool changed_anything(const SyncSummary& s) {
    return s.uploaded + s.downloaded + s.moved + s.deleted + s.conflicts > 0;
}

class DaemonE2E : public EngineFixture {
  protected:
    DaemonE2E() {
        const auto token = drive().issue_token(kEmail, "laptop");
        if (!token) throw std::runtime_error(token.error().message);
        client = std::make_shared<api::ApiClient>(
            server->base_url(), std::make_unique<tirva::testing::FixedCredential>(token->token));
        std::filesystem::create_directories(db.parent_path());
    }
    ~DaemonE2E() override {
        if (daemon) daemon->stop_daemon();
    }

    void start() {
        daemon.emplace(sync::spawn_daemon({.client = client,
                                           .local_root = root,
                                           .db_path = db,
                                           .device_name = "laptop",
                                           .poll_interval = 1h},
                                          {.watch_timings = kQuickWatch, .trash = trash}));
        events.emplace(daemon->subscribe());
    }

    // Drops the events of passes that have ended.
    void settle_events() {
        while (true) {
            auto got = events->receive_until(std::chrono::steady_clock::time_point{});
            if (std::holds_alternative<common::TimedOut>(got)) break;
        }
    }

    // How the next pass ends: its summary, or its error's message.
    [[nodiscard]] std::expected<SyncSummary, std::string> next_pass_outcome() {
        for (;;) {
            auto got = events->receive_until(std::chrono::steady_clock::now() + 30s);
            if (std::holds_alternative<common::Lagged>(got)) continue;
            const auto* event = std::get_if<SyncEvent>(&got);
            if (event == nullptr) return std::unexpected("no pass ended");
            if (const auto* synced = std::get_if<SyncEvent::WorkspaceSynced>(&event->value)) {
                return synced->summary;
            }
            if (const auto* error = std::get_if<SyncEvent::Error>(&event->value)) {
                return std::unexpected(error->message);
            }
        }
    }

    // The next pass's end: its summary, or nullopt (and a test failure) for an error.
    std::optional<SyncSummary> next_pass_end() {
        auto outcome = next_pass_outcome();
        if (outcome) return *outcome;
        ADD_FAILURE() << outcome.error();
        return std::nullopt;
    }

    // Asks for passes until two in a row change nothing; gives the counters of the passes it
    // saw (a pass the watcher started before the call is not among them).
    // A pass that was already running (woken by the watcher) may have scanned before the test's
    // latest changes, so one quiet pass is not enough; ended passes' events are dropped first.
    SyncSummary settle() {
        settle_events();
        SyncSummary total;
        int quiet = 0;
        for (int pass = 0; pass < 12 && quiet < 2; ++pass) {
            daemon->sync_now();
            const auto summary = next_pass_end();
            if (!summary) return total;
            total += *summary;
            quiet = changed_anything(*summary) ? 0 : quiet + 1;
        }
        EXPECT_EQ(quiet, 2) << "the engine did not settle";
        return total;
    }

    void expect_both_sides(const Layout& expected) {
        EXPECT_EQ(local_layout(), expected);
        EXPECT_EQ(server_layout(), expected);
    }

    std::shared_ptr<api::ApiClient> client;
    std::shared_ptr<FolderTrash> trash = std::make_shared<FolderTrash>(temp / "trash");
    std::optional<sync::DaemonHandle> daemon;
    std::optional<common::BroadcastReceiver<SyncEvent>> events;
};

TEST_F(DaemonE2E, FirstSyncJoinsBothSides) {
    ASSERT_TRUE(drive().write_file("Server/s.txt", "from the server"));
    write_local("Local/l.txt", "from here");
    start();
    const auto summary = settle();
    EXPECT_EQ(summary.conflicts, 0u);
    expect_both_sides({{"Local", "<dir>"},
                       {"Local/l.txt", "from here"},
                       {"Server", "<dir>"},
                       {"Server/s.txt", "from the server"}});
}

TEST_F(DaemonE2E, EditsAndRenamesOnBothSidesMeet) {
    for (const auto& [path, content] : Layout{{"docs/a.txt", "a1"},
                                              {"docs/b.txt", "b1"},
                                              {"c.txt", "c1"},
                                              {"d.txt", "d1"},
                                              {"old/x.txt", "x"}}) {
        ASSERT_TRUE(drive().write_file(path, content));
    }
    start();
    settle();
    const auto b_id = drive().node_at("docs/b.txt").value().id;
    const auto d_id = drive().node_at("d.txt").value().id;

    write_local("docs/a.txt", "a2, edited here");
    std::filesystem::rename(root / "docs/b.txt", root / "docs/b-renamed.txt");
    ASSERT_TRUE(drive().write_file("c.txt", "c2, edited on the server"));
    ASSERT_TRUE(drive().rename_at("d.txt", "d-renamed.txt"));
    ASSERT_TRUE(drive().rename_at("old", "new"));
    const auto summary = settle();

    expect_both_sides({{"c.txt", "c2, edited on the server"},
                       {"d-renamed.txt", "d1"},
                       {"docs", "<dir>"},
                       {"docs/a.txt", "a2, edited here"},
                       {"docs/b-renamed.txt", "b1"},
                       {"new", "<dir>"},
                       {"new/x.txt", "x"}});
    EXPECT_EQ(drive().node_at("docs/b-renamed.txt").value().id, b_id) << "renamed, not replaced";
    EXPECT_EQ(drive().node_at("d-renamed.txt").value().id, d_id);
    EXPECT_EQ(summary.conflicts, 0u);
    EXPECT_EQ(summary.deleted, 0u);
}

TEST_F(DaemonE2E, AFileChangedOnBothSidesKeepsBothVersions) {
    ASSERT_TRUE(drive().write_file("report.txt", "v1"));
    start();
    settle();
    // The server's edit first: a pass that the local edit wakes sees both.
    ASSERT_TRUE(drive().write_file("report.txt", "edited on the server"));
    write_local("report.txt", "edited here");
    settle();

    const auto local = local_layout();
    EXPECT_EQ(server_layout(), local);
    ASSERT_EQ(local.size(), 2u);
    std::vector<std::string> contents;
    for (const auto& [path, content] : local) contents.push_back(content);
    EXPECT_THAT(contents, UnorderedElementsAre("edited here", "edited on the server"));
    EXPECT_THAT(local, Contains(Key(HasSubstr("laptop"))))
        << "the conflict copy is named for the device";
}

TEST_F(DaemonE2E, DeletionsOnEitherSideReachTheOtherAndLocalOnesGoToTheTrash) {
    for (const auto& [path, content] : Layout{{"keep.txt", "kept"},
                                              {"gone-here.txt", "deleted here"},
                                              {"gone-there.txt", "deleted on the server"},
                                              {"dir/inner.txt", "in a folder deleted here"}}) {
        ASSERT_TRUE(drive().write_file(path, content));
    }
    start();
    settle();
    std::filesystem::remove(root / "gone-here.txt");
    std::filesystem::remove_all(root / "dir");
    ASSERT_TRUE(drive().remove_at("gone-there.txt"));
    settle();

    expect_both_sides({{"keep.txt", "kept"}});
    std::vector<std::string> trashed;
    for (const auto& entry : std::filesystem::directory_iterator(temp / "trash")) {
        trashed.push_back(read_all(entry.path()));
    }
    EXPECT_THAT(trashed, UnorderedElementsAre("deleted on the server"));
}

TEST_F(DaemonE2E, ALocalEditWakesTheDaemonWithoutATickOrACommand) {
    start();
    settle();
    write_local("fresh.txt", "written while the daemon waits");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!drive().node_at("fresh.txt") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(drive().node_at("fresh.txt")) << "the watcher did not wake the daemon";
    EXPECT_EQ(server_layout(), (Layout{{"fresh.txt", "written while the daemon waits"}}));
}

// Another folder chosen is a first sync; the folder gone from under the daemon (a disk that went
// away) is refused, pass after pass, until the user chooses it again. The server loses nothing.
TEST_F(DaemonE2E, ANewRootIsSyncedAnewAndAVanishedOneIsRefusedUntilChosenAgain) {
    const Layout files = {{"a.txt", "a"}, {"sub", "<dir>"}, {"sub/b.txt", "b"}};
    write_local("a.txt", "a");
    write_local("sub/b.txt", "b");
    start();
    settle();
    ASSERT_EQ(server_layout(), files);
    server->faults().reset_counts();

    const auto elsewhere = temp / "elsewhere";
    daemon->set_root(elsewhere);
    settle();
    EXPECT_EQ(server_layout(), files);
    root = elsewhere;
    EXPECT_EQ(local_layout(), files);

    std::filesystem::rename(root, temp / "moved-away");  // as if the disk went away
    settle_events();
    // Every pass is refused; one the watcher started before the move finds it mid-round.
    for (int pass = 0; pass < 2; ++pass) {
        daemon->sync_now();
        const auto refused = next_pass_outcome();
        ASSERT_FALSE(refused);
        EXPECT_THAT(refused.error(),
                    ::testing::AnyOf(::testing::HasSubstr("has lost its identity marker"),
                                     ::testing::HasSubstr("was replaced, moved or unmounted")));
    }
    EXPECT_EQ(server_layout(), files);
    EXPECT_EQ(local_layout(), Layout{});

    daemon->set_root(elsewhere);  // chosen again in the settings
    // A pass the watcher woke before the choice may still be refused; the next one syncs.
    std::expected<SyncSummary, std::string> synced = std::unexpected("no pass asked for");
    for (int pass = 0; pass < 3 && !synced; ++pass) {
        daemon->sync_now();
        synced = next_pass_outcome();
    }
    ASSERT_TRUE(synced) << synced.error();
    settle();
    EXPECT_EQ(server_layout(), files);
    EXPECT_EQ(local_layout(), files);
    EXPECT_EQ(server->faults().request_count("delete_node"), 0u);
}

}  // namespace
}  // namespace tirva::engine_tests
