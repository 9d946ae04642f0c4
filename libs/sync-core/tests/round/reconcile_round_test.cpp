// Whole rounds against the local drive server, a real store and a temporary sync root. Most
// tests start from a situation in which a careless round loses data on one side.
#include "round/reconcile_round.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include "../scan/failing_file_system.hpp"
#include "execute/journal_replay.hpp"
#include "store/upload_op.hpp"
#include "support/appending_during_uploads.hpp"
#include "support/drive_fixture.hpp"
#include "support/forwarding_drive_api.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/text.hpp"
#include "tirva/common/try.hpp"
#include "tirva/testing/drive_layout.hpp"

namespace tirva::sync {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::read_file;
using ::testing::UnorderedElementsAre;

using tirva::testing::Layout;

class RoundTest : public testing::DriveFixture {
  protected:
    WatchShared shared;
    api::DriveApi* api = nullptr;  // replaces the client when set
    const LocalFileSystem* files = nullptr;

    bool chosen = false;  // the next round's root was chosen by the user

    // Opens the root as a pass does, then runs one round on it.
    [[nodiscard]] std::expected<RoundOutcome, SyncError> round() {
        const SyncEngine with{.client = api != nullptr ? *api : *client,
                              .store = *store,
                              .trash = &trash,
                              .files = files};
        const auto opened = TIRVA_TRY(open_sync_root(*store, root, std::exchange(chosen, false)));
        return reconcile_and_execute(with, opened, "laptop", shared);
    }

    // Runs rounds as a pass does: up to three, the next only when asked for.
    SyncSummary pass() {
        SyncSummary total;
        for (int i = 0; i < 3; ++i) {
            auto outcome = round();
            EXPECT_TRUE(outcome) << outcome.error().message();
            if (!outcome) break;
            total += outcome->summary;
            if (!outcome->needs_rerun) break;
        }
        return total;
    }

    Layout local_layout() { return tirva::testing::local_layout(root); }
    Layout server_layout() { return tirva::testing::server_layout(drive()); }

    // Both sides hold `expected`, and one more round finds nothing left to do.
    void expect_settled_at(const Layout& expected) {
        EXPECT_EQ(server_layout(), expected);
        EXPECT_EQ(local_layout(), expected);
        auto settled = round();
        ASSERT_TRUE(settled) << settled.error().message();
        EXPECT_EQ(settled->summary, SyncSummary{});
    }

    // Puts `layout` on the server and in the folder, as a copy made outside the engine would.
    void place_on_both_sides(const Layout& layout) {
        for (const auto& [path, content] : layout) {
            if (content == "<dir>") {
                ASSERT_TRUE(drive().make_folders(path));
                std::filesystem::create_directories(root / path);
            } else {
                ASSERT_TRUE(drive().write_file(path, content));
                write_local(path, content);
            }
        }
    }

    std::optional<std::string> stored_cursor() {
        return store->get_workspace(kDriveWorkspace).value()->cursor;
    }
};

std::vector<std::string> contents(const Layout& layout) {
    std::vector<std::string> result;
    for (const auto& [path, content] : layout) result.push_back(content);
    return result;
}

TEST_F(RoundTest, FirstRunSyncsBothWaysAndAnUnchangedRoundDoesNothing) {
    ASSERT_TRUE(drive().write_file("Server/s.txt", "from the server"));
    write_local("Local/l.txt", "from here");
    write_local("top.txt", "top");
    pass();
    const Layout expected = {{"Local", "<dir>"},
                             {"Local/l.txt", "from here"},
                             {"Server", "<dir>"},
                             {"Server/s.txt", "from the server"},
                             {"top.txt", "top"}};
    EXPECT_EQ(local_layout(), expected);
    EXPECT_EQ(server_layout(), expected);

    // The next round reads its own changes back from the feed and records the identities of
    // the folders it made; from then on an unchanged folder costs no write and no download.
    ASSERT_TRUE(round());
    EXPECT_EQ(stored_cursor(), std::to_string(drive().latest_cursor()));
    const auto rows = store->list_nodes(kDriveWorkspace).value();
    server->faults().reset_counts();
    auto again = round();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->summary, SyncSummary{});
    EXPECT_FALSE(again->needs_rerun);
    EXPECT_EQ(store->list_nodes(kDriveWorkspace).value(), rows);
    EXPECT_EQ(server->faults().request_count("download_content"), 0u);
}

TEST_F(RoundTest, TheSameNewNameOnBothSidesKeepsBothVersions) {
    ASSERT_TRUE(drive().write_file("a.txt", "theirs"));
    write_local("a.txt", "mine");
    pass();
    pass();
    EXPECT_THAT(contents(local_layout()), UnorderedElementsAre("theirs", "mine"));
    EXPECT_EQ(local_layout(), server_layout());
}

// A first sync onto a folder that already holds a copy of the drive (a reinstall, a restore, a
// second computer set up by copying) keeps one copy of each item; what only one side holds,
// deep inside the shared folders, still goes across.
TEST_F(RoundTest, AFirstSyncOntoAnIdenticalCopyKeepsOneCopyAndTransfersNothing) {
    const Layout copy = {{"A", "<dir>"},           {"A/B", "<dir>"},  {"A/B/c.txt", "c"},
                         {"A/B/deep", "<dir>"},    {"A/d.txt", "d"},  {"empty", "<dir>"},
                         {"caf\xC3\xA9.txt", "e"}, {"top.txt", "top"}};
    place_on_both_sides(copy);
    write_local("A/B/only-here.txt", "mine");
    ASSERT_TRUE(drive().write_file("A/B/deep/only-there.txt", "theirs"));
    server->faults().reset_counts();

    const auto done = pass();
    EXPECT_EQ(done.conflicts, 0u);
    EXPECT_EQ(done.uploaded, 1u);
    EXPECT_EQ(done.downloaded, 1u);
    EXPECT_EQ(server->faults().request_count("upload"), 1u);
    EXPECT_EQ(server->faults().request_count("create_folder"), 0u);
    EXPECT_EQ(server->faults().request_count("download_content"), 1u);
    Layout expected = copy;
    expected["A/B/only-here.txt"] = "mine";
    expected["A/B/deep/only-there.txt"] = "theirs";
    expect_settled_at(expected);
    for (const auto& [path, content] : copy) {
        EXPECT_FALSE(store->get_local_pending(kDriveWorkspace, path).value()) << path;
        EXPECT_TRUE(store->get_node(kDriveWorkspace, drive().node_at(path)->id).value()) << path;
    }
}

// Folders of one name made on both sides between two rounds are one folder, and files of the
// same content in them are one file; a file of other content there still keeps both versions.
TEST_F(RoundTest, FoldersOfOneNameNewOnBothSidesMerge) {
    write_local("seed.txt", "s");
    pass();
    write_local("New/mine.txt", "mine");
    write_local("New/same.txt", "same");
    write_local("New/clash.txt", "local clash");
    ASSERT_TRUE(drive().write_file("New/theirs.txt", "theirs"));
    ASSERT_TRUE(drive().write_file("New/same.txt", "same"));
    ASSERT_TRUE(drive().write_file("New/clash.txt", "server clash"));
    pass();
    EXPECT_EQ(server->faults().request_count("create_folder"), 0u);
    const auto merged = local_layout();
    EXPECT_EQ(merged.size(), 7u);  // seed, the folder, mine, theirs, same and both clashes
    EXPECT_THAT(contents(merged), Contains("local clash"));
    EXPECT_THAT(contents(merged), Contains("server clash"));
    EXPECT_EQ(merged.at("New/same.txt"), "same");
    EXPECT_EQ(merged.at("New/theirs.txt"), "theirs");
    expect_settled_at(merged);
}

// Passes each upload on to the server and then reports the connection lost, as a crash right
// after the server accepted the file would leave it: the server has the file, the store does
// not know.
class LosingUploadAnswers final : public testing::ForwardingDriveApi {
  public:
    using ForwardingDriveApi::ForwardingDriveApi;
    [[nodiscard]] api::ApiResult<api::UploadEnvelope> upload(
        const std::optional<std::string>& parent_id, std::string_view name, std::string_view hash,
        api::Bytes bytes, bool create_only) override {
        auto sent =
            ForwardingDriveApi::upload(parent_id, name, hash, std::move(bytes), create_only);
        if (!sent) return sent;
        return std::unexpected(api::ApiError::transient("connection reset"));
    }
};

// Whether the next pass's replay meets the server's copy first or the round does, one copy of
// the file stays on each side, and no journal op is left of it.
TEST_F(RoundTest, AnUploadTheServerAcceptedUnrecordedEndsWithOneCopy) {
    for (const bool replay_first : {true, false}) {
        SCOPED_TRACE(replay_first ? "replay first" : "round first");
        const std::string name = replay_first ? "a.txt" : "b.txt";
        write_local("docs/" + name, "content");
        LosingUploadAnswers losing(*client);
        api = &losing;
        ASSERT_FALSE(round());
        api = nullptr;
        ASSERT_THAT(store->journal_pending_ops(kDriveWorkspace).value(), ::testing::SizeIs(1));

        if (replay_first) {
            const auto opened = open_sync_root(*store, root, false);
            ASSERT_TRUE(opened) << opened.error().message();
            ASSERT_TRUE(replay_journal(engine(), *opened));
        }
        const auto done = pass();
        EXPECT_EQ(done.conflicts, 0u);
        EXPECT_EQ(done.uploaded, 0u);
        EXPECT_THAT(store->journal_pending_ops(kDriveWorkspace).value(), IsEmpty());
        EXPECT_EQ(local_layout(), server_layout());
        EXPECT_EQ(server_layout()["docs/" + name], "content");
    }
    expect_settled_at({{"docs", "<dir>"}, {"docs/a.txt", "content"}, {"docs/b.txt", "content"}});
}

// A file written to while it is sent (a log kept open) is sent again with the edit, as a change
// of this side only: it never comes back as the server's version with the edit in a copy, and
// never gathers conflict-copy suffixes.
TEST_F(RoundTest, AFileThatGrowsDuringItsUploadsIsSentAgainWithoutAConflict) {
    write_local("logs/app.log", "start");
    testing::AppendingDuringUploads appending(*client, root / "logs/app.log");
    api = &appending;
    for (int round_number = 0; round_number < 4; ++round_number) {
        auto outcome = round();
        ASSERT_TRUE(outcome) << outcome.error().message();
        EXPECT_EQ(outcome->summary.conflicts, 0u) << round_number;
        EXPECT_EQ(outcome->summary.downloaded, 0u) << round_number;
        EXPECT_EQ(outcome->summary.uploaded, round_number == 0 ? 2u : 1u) << round_number;
    }
    appending.growing = false;
    pass();
    const auto written = read_file(root / "logs/app.log");
    EXPECT_EQ(written, "start more more more more");
    expect_settled_at({{"logs", "<dir>"}, {"logs/app.log", *written}});
}

TEST_F(RoundTest, TheServerDeletingBThenRenamingAToBLosesNothing) {
    ASSERT_TRUE(drive().write_file("a.txt", "a"));
    ASSERT_TRUE(drive().write_file("b.txt", "b"));
    pass();
    ASSERT_TRUE(drive().remove_at("b.txt"));
    ASSERT_TRUE(drive().rename_at("a.txt", "b.txt"));
    pass();
    EXPECT_EQ(local_layout(), (Layout{{"b.txt", "a"}}));
    EXPECT_EQ(server_layout(), (Layout{{"b.txt", "a"}}));
}

std::string marker_text(const std::filesystem::path& root) {
    return read_file(root / ".zavik-tmp/root-marker").value_or("");
}

// A folder at the root's path that is not the synced one (a disk not mounted, a folder swapped
// for an empty one, a lost marker) deletes nothing anywhere: the round fails, naming the
// folder, until the folder is back or the user chooses it again.
TEST_F(RoundTest, ARootThatIsNotTheSyncedFolderDeletesNothingUntilChosenAgain) {
    ASSERT_TRUE(drive().write_file("doc.txt", "doc"));
    write_local("mine.txt", "mine");
    pass();
    const Layout synced = {{"doc.txt", "doc"}, {"mine.txt", "mine"}};
    ASSERT_EQ(server_layout(), synced);
    const auto kept = temp / "kept-root";
    const auto lost_marker = fmt::format(
        "io error: sync folder {} has lost its identity marker "
        ".zavik-tmp/root-marker: it is not the folder synced so far, or the disk "
        "that holds it is not mounted; nothing is synced or deleted until it is "
        "back, or until the folder is chosen again in the settings",
        root.string());
    const struct {
        const char* name;
        std::function<void()> away;
        std::function<void()> back;
        std::string error;
    } cases[] = {
        {"swapped for an empty folder",
         [&] {
             std::filesystem::rename(root, kept);
             std::filesystem::create_directory(root);
         },
         [&] {
             std::filesystem::remove(root);
             std::filesystem::rename(kept, root);
         },
         lost_marker},
        {"gone", [&] { std::filesystem::rename(root, kept); },
         [&] { std::filesystem::rename(kept, root); },
         fmt::format("io error: sync folder {} cannot be opened (No such file or directory (os "
                     "error 2)); nothing is synced or deleted until it is back",
                     root.string())},
        {"its marker removed",
         [&] { std::filesystem::rename(root / ".zavik-tmp/root-marker", temp / "marker"); },
         [&] { std::filesystem::rename(temp / "marker", root / ".zavik-tmp/root-marker"); },
         lost_marker},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.away();
        for (int attempt = 0; attempt < 2; ++attempt) {  // every later pass fails alike
            auto refused = round();
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().message(), c.error);
        }
        EXPECT_EQ(server_layout(), synced);
        c.back();
        auto again = round();
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_EQ(again->summary, SyncSummary{});
    }
    EXPECT_EQ(server->faults().request_count("delete_node"), 0u);

    // Chosen again while empty: synced anew, as on a first run.
    std::filesystem::rename(root, kept);
    std::filesystem::create_directory(root);
    ASSERT_FALSE(round());
    chosen = true;
    pass();
    EXPECT_EQ(local_layout(), synced);
    EXPECT_EQ(server_layout(), synced);
    EXPECT_NE(marker_text(root), marker_text(kept));
    EXPECT_EQ(server->faults().request_count("delete_node"), 0u);
}

// A folder with a marker of its own (synced before by another store, or chosen in the
// settings) is another folder: the state is reset and both sides keep everything.
TEST_F(RoundTest, AnotherFolderWithItsOwnMarkerSyncsAsOnAFirstRun) {
    ASSERT_TRUE(drive().write_file("doc.txt", "doc"));
    pass();
    const auto other = temp.mkdir("other");
    temp.write("other/.zavik-tmp/root-marker", "another-marker\n");
    temp.write("other/theirs.txt", "theirs");
    std::filesystem::rename(root, temp / "kept-root");
    std::filesystem::rename(other, root);
    pass();
    const Layout both = {{"doc.txt", "doc"}, {"theirs.txt", "theirs"}};
    EXPECT_EQ(server_layout(), both);
    EXPECT_EQ(local_layout(), both);
    EXPECT_EQ(store->get_workspace(kDriveWorkspace).value()->root_marker, "another-marker");
    EXPECT_EQ(marker_text(root), "another-marker\n") << "the folder's own marker is kept";
    EXPECT_EQ(server->faults().request_count("delete_node"), 0u);
}

// Runs `meanwhile` once, during the change-feed request numbered `at`: 1 is the round's read of
// the feed, 2 the read just before the first deletion is sent.
class ActingDuringTheFeed final : public testing::ForwardingDriveApi {
  public:
    using ForwardingDriveApi::ForwardingDriveApi;
    int at = 1;
    std::function<void()> meanwhile;

    [[nodiscard]] api::ApiResult<api::ChangesPage> get_changes(std::uint64_t cursor,
                                                               std::uint32_t limit) override {
        if (++calls_ == at && meanwhile) std::exchange(meanwhile, nullptr)();
        return ForwardingDriveApi::get_changes(cursor, limit);
    }

  private:
    int calls_ = 0;
};

// The root is renamed away (and perhaps replaced by an empty folder) while the round is under
// way: the round works on the folder it opened, finds the swap after the scan or before its
// first deletion, and stops there; the server keeps all of its items.
TEST_F(RoundTest, ARootSwappedDuringTheRoundDeletesNothingOnTheServer) {
    for (const auto* folder : {"a", "b", "c"}) {
        for (const auto* file : {"1.txt", "2.txt", "3.txt"}) {
            write_local(std::string(folder) + "/" + file, file);
        }
    }
    write_local("gone.txt", "deleted here");
    pass();
    const Layout synced = server_layout();
    ASSERT_EQ(synced.size(), 13u);
    std::filesystem::remove(root / "gone.txt");  // one deletion the round has to send
    const auto kept = temp / "kept-root";
    const auto swapped = fmt::format(
        "io error: sync folder {} was replaced, moved or unmounted during the sync; the pass "
        "stops before deleting anything",
        root.string());
    const struct {
        const char* name;
        int at;
        bool replaced;
    } cases[] = {{"replaced during the feed request", 1, true},
                 {"moved away during the feed request", 1, false},
                 {"replaced before the deletion", 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ActingDuringTheFeed swapping(*client);
        swapping.at = c.at;
        swapping.meanwhile = [&] {
            std::filesystem::rename(root, kept);
            if (c.replaced) std::filesystem::create_directory(root);
        };
        api = &swapping;
        auto cut = round();
        api = nullptr;
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error().message(), swapped);
        EXPECT_EQ(server_layout(), synced);
        EXPECT_EQ(server->faults().request_count("delete_node"), 0u);
        std::filesystem::remove_all(root);
        std::filesystem::rename(kept, root);
    }
    pass();  // the folder is back: the user's deletion goes through
    auto expected = synced;
    expected.erase("gone.txt");
    EXPECT_EQ(server_layout(), expected);
    EXPECT_EQ(local_layout(), expected);
}

// A fresh file system mounted at the root's place has the same directory identity as the last
// one (a tmpfs root is always inode 1 of a device number that is handed out again); only the
// marker tells them apart.
TEST_F(RoundTest, AFreshFileSystemMountedAtTheRootDeletesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root; skipped";
    if (::mount("tmpfs", root.c_str(), "tmpfs", 0, nullptr) != 0) {
        GTEST_SKIP() << "mounting a tmpfs failed (" << std::strerror(errno) << "); skipped";
    }
    struct Unmount {
        const std::filesystem::path& at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{root};
    write_local("mine.txt", "mine");
    pass();
    ASSERT_EQ(server_layout(), (Layout{{"mine.txt", "mine"}}));
    ASSERT_EQ(::umount2(root.c_str(), MNT_DETACH), 0);
    ASSERT_EQ(::mount("tmpfs", root.c_str(), "tmpfs", 0, nullptr), 0);
    auto refused = round();
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message(), HasSubstr("has lost its identity marker"));
    EXPECT_EQ(server_layout(), (Layout{{"mine.txt", "mine"}}));
    EXPECT_EQ(server->faults().request_count("delete_node"), 0u);
}

TEST_F(RoundTest, NamesTheFolderCannotHoldAndLinksAreLeftAloneOnBothSides) {
    const auto outside = temp.mkdir("outside");
    temp.write("outside/target.txt", "outside");
    std::filesystem::create_directory_symlink(outside, root / "link");
    ASSERT_TRUE(drive().write_file("x.tmp", "server temp"));
    write_local("y.tmp", "local temp");
    ASSERT_TRUE(drive().write_file("keep.txt", "keep"));
    pass();

    ASSERT_TRUE(drive().write_file("link/new.txt", "into the link"));
    ASSERT_TRUE(drive().rename_at("keep.txt", "back\\slash"));
    auto outcome = round();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_GE(outcome->summary.skipped, 2u);  // the link's content and the renamed file

    EXPECT_EQ(read_file(outside / "target.txt"), "outside");
    EXPECT_FALSE(std::filesystem::exists(outside / "new.txt"));
    EXPECT_EQ(local_layout(),
              (Layout{{"keep.txt", "keep"}, {"link", "<link>"}, {"y.tmp", "local temp"}}));
    EXPECT_EQ(server_layout(), (Layout{{"back\\slash", "keep"},
                                       {"link", "<dir>"},
                                       {"link/new.txt", "into the link"},
                                       {"x.tmp", "server temp"}}));
}

TEST_F(RoundTest, AnNfdNamedLocalFileSyncsOnceUnderItsNfcName) {
    const std::string nfd = "cafe\xCC\x81.txt";
    write_local(nfd, "accent");
    pass();
    EXPECT_EQ(server_layout(), (Layout{{common::to_nfc(nfd), "accent"}}));
    server->faults().reset_counts();
    auto again = round();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->summary, SyncSummary{});
    EXPECT_EQ(local_layout(), (Layout{{nfd, "accent"}}));
}

TEST_F(RoundTest, TwoConflictsOfOneFileOnOneDayKeepEveryVersion) {
    ASSERT_TRUE(drive().write_file("r.txt", "v0"));
    pass();
    for (const auto* round_name : {"1", "2"}) {
        ASSERT_TRUE(drive().write_file("r.txt", std::string("server ") + round_name));
        write_local("r.txt", std::string("local ") + round_name);
        pass();
    }
    EXPECT_THAT(contents(local_layout()), UnorderedElementsAre("server 2", "local 1", "local 2"));
    EXPECT_EQ(local_layout(), server_layout());
}

// Corrupts the bytes of the next `bad` downloads.
class CorruptingDownloads final : public testing::ForwardingDriveApi {
  public:
    using ForwardingDriveApi::ForwardingDriveApi;
    int bad = 0;

    [[nodiscard]] api::ApiResult<api::StreamedDownload> download_content_to(
        std::string_view node_id, std::optional<api::ByteRange> range,
        api::DownloadSink& sink) override {
        if (bad == 0) return ForwardingDriveApi::download_content_to(node_id, range, sink);
        --bad;
        struct Corrupt final : api::DownloadSink {
            api::DownloadSink& inner;
            common::Sha256 hash;
            explicit Corrupt(api::DownloadSink& to) : inner(to) {}
            [[nodiscard]] std::expected<void, std::string> write(
                std::span<const std::byte> chunk) override {
                std::vector<std::byte> changed(chunk.begin(), chunk.end());
                for (auto& byte : changed) byte = ~byte;
                hash.update(std::span<const std::byte>(changed));
                return inner.write(changed);
            }
        } corrupt(sink);
        auto done = ForwardingDriveApi::download_content_to(node_id, range, corrupt);
        if (done) done->sha256_hex = corrupt.hash.finish_hex();
        return done;
    }
};

TEST_F(RoundTest, ADownloadWhoseHashDoesNotMatchIsSkippedUntilTheFaultIsGone) {
    write_local("seed.txt", "s");
    pass();
    const auto cursor = stored_cursor();
    ASSERT_TRUE(drive().write_file("a.txt", "server content"));
    CorruptingDownloads corrupting(*client);
    corrupting.bad = 1;
    api = &corrupting;
    auto skipped = round();
    ASSERT_TRUE(skipped) << skipped.error().message();
    EXPECT_EQ(skipped->summary.skipped, 1u);
    EXPECT_FALSE(std::filesystem::exists(root / "a.txt"));
    EXPECT_EQ(stored_cursor(), cursor);

    pass();
    EXPECT_EQ(read_file(root / "a.txt"), "server content");
    EXPECT_EQ(stored_cursor(), std::to_string(drive().latest_cursor()));
}

// Fails the third download with a passing server failure.
class FailingThirdDownload final : public testing::ForwardingDriveApi {
  public:
    using ForwardingDriveApi::ForwardingDriveApi;
    int seen = 0;
    [[nodiscard]] api::ApiResult<api::StreamedDownload> download_content_to(
        std::string_view node_id, std::optional<api::ByteRange> range,
        api::DownloadSink& sink) override {
        if (++seen == 3) return std::unexpected(api::ApiError::transient("connection reset"));
        return ForwardingDriveApi::download_content_to(node_id, range, sink);
    }
};

TEST_F(RoundTest, AFailedThirdOperationKeepsTheFirstTwoAndTheCursor) {
    for (const auto* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        ASSERT_TRUE(drive().write_file(name, name));
    }
    FailingThirdDownload failing(*client);
    api = &failing;
    auto failed = round();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "transient error: connection reset");
    EXPECT_EQ(local_layout().size(), 2u);
    EXPECT_FALSE(stored_cursor());

    api = nullptr;
    pass();
    EXPECT_EQ(local_layout(), server_layout());
    EXPECT_EQ(local_layout().size(), 4u);
    EXPECT_EQ(stored_cursor(), std::to_string(drive().latest_cursor()));
}

TEST_F(RoundTest, AnUnreadableFolderDeletesNothingAndSaysSoOnce) {
    write_local("locked/inside.txt", "i");
    write_local("open.txt", "o");
    pass();
    testing::FailingFileSystem failing;
    failing.unlistable.insert(root / "locked");
    files = &failing;
    ::testing::internal::CaptureStderr();
    auto outcome = round();
    const auto said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->summary.skipped, 1u);
    EXPECT_EQ(outcome->summary.deleted, 0u);
    EXPECT_EQ(said,
              "zavik-sync-core: suppressing local delete of locked/inside.txt — its subtree was "
              "not fully scanned this pass\n");
    EXPECT_EQ(server_layout(),
              (Layout{{"locked", "<dir>"}, {"locked/inside.txt", "i"}, {"open.txt", "o"}}));
}

TEST_F(RoundTest, AServerEditInsideAnUnreadableFolderWaitsWithoutARerun) {
    write_local("locked/inside.txt", "i");
    pass();
    const auto cursor_before = stored_cursor();
    ASSERT_TRUE(drive().write_file("locked/inside.txt", "edited on the server"));
    testing::FailingFileSystem failing;
    failing.unlistable.insert(root / "locked");
    files = &failing;
    ::testing::internal::CaptureStderr();
    auto outcome = round();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->summary.downloaded, 0u);
    EXPECT_GE(outcome->summary.skipped, 1u);
    EXPECT_FALSE(outcome->needs_rerun);
    EXPECT_EQ(stored_cursor(), cursor_before);

    files = nullptr;
    pass();
    EXPECT_EQ(local_layout(), server_layout());
}

// The file system hands a deleted file's inode to the next new file. The new file is a new
// item; the deleted one is gone from its place, and a server edit to its folder brings that back.
TEST_F(RoundTest, ANewFileOnADeletedFilesReusedIdentityIsANewItem) {
    write_local("y/a.txt", "a");
    write_local("y/b.txt", "b");
    pass();
    const auto rows = store->list_nodes(kDriveWorkspace).value();
    const auto b_row = std::ranges::find(rows, "y/b.txt", &NodeRow::rel_path);
    ASSERT_NE(b_row, rows.end());
    std::filesystem::remove_all(root / "y");
    ASSERT_TRUE(drive().write_file("y/a.txt", "edited on the server"));
    write_local("a.txt", "new here");
    testing::FailingFileSystem reusing;
    reusing.reported_file_ids[root / "a.txt"] = b_row->file_id.value();
    files = &reusing;
    pass();

    const Layout expected = {
        {"a.txt", "new here"}, {"y", "<dir>"}, {"y/a.txt", "edited on the server"}};
    expect_settled_at(expected);
}

TEST_F(RoundTest, ItemsBothSidesSettledAlikeForgetOrRecordTheAgreement) {
    ASSERT_TRUE(drive().write_file("gone.txt", "g"));
    ASSERT_TRUE(drive().write_file("old.txt", "o"));
    pass();
    const auto renamed_id = drive().node_at("old.txt")->id;
    const auto gone_id = drive().node_at("gone.txt")->id;
    ASSERT_TRUE(drive().remove_at("gone.txt"));
    std::filesystem::remove(root / "gone.txt");
    ASSERT_TRUE(drive().rename_at("old.txt", "new.txt"));
    std::filesystem::rename(root / "old.txt", root / "new.txt");
    pass();
    EXPECT_FALSE(store->get_node(kDriveWorkspace, gone_id).value());
    const auto row = store->get_node(kDriveWorkspace, renamed_id).value();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name, "new.txt");
    EXPECT_EQ(row->rel_path, "new.txt");
    EXPECT_EQ(row->etag, drive().node_at("new.txt")->etag);
    EXPECT_EQ(server->faults().request_count("rename_node"), 0u);
}

// Changes the server once, right after the round has read the change feed: the round then
// works from a view that misses that change.
class ChangingAfterTheFeed final : public testing::ForwardingDriveApi {
  public:
    using ForwardingDriveApi::ForwardingDriveApi;
    std::function<void()> change;

    [[nodiscard]] api::ApiResult<api::ChangesPage> get_changes(std::uint64_t cursor,
                                                               std::uint32_t limit) override {
        auto page = ForwardingDriveApi::get_changes(cursor, limit);
        if (change) std::exchange(change, nullptr)();
        return page;
    }
};

// Local deletions meet server changes that the round's view of the server does not hold yet:
// what the server changed is kept there and comes back to the folder.
TEST_F(RoundTest, ServerChangesMadeDuringTheRoundSurviveLocalDeletions) {
    write_local("edited.txt", "e");
    write_local("edited-inside/b.txt", "b");
    write_local("added-inside/b.txt", "b");
    write_local("edited-deeper/y/c.txt", "c");
    pass();
    for (const auto* deleted : {"edited.txt", "edited-inside", "added-inside", "edited-deeper"}) {
        std::filesystem::remove_all(root / deleted);
    }
    const std::vector<std::string> changed = {"edited.txt", "edited-inside/b.txt",
                                              "added-inside/new.txt", "edited-deeper/y/c.txt"};
    ChangingAfterTheFeed changing(*client);
    changing.change = [&] {
        for (const auto& path : changed) ASSERT_TRUE(drive().write_file(path, "meanwhile"));
    };
    api = &changing;
    pass();
    api = nullptr;
    pass();
    for (const auto& path : changed) EXPECT_EQ(server_layout()[path], "meanwhile") << path;
    EXPECT_EQ(local_layout(), server_layout());
}

// Runs `meanwhile` once, while the next download is on its way.
class ActingDuringADownload final : public testing::ForwardingDriveApi {
  public:
    using ForwardingDriveApi::ForwardingDriveApi;
    std::function<void()> meanwhile;

    [[nodiscard]] api::ApiResult<api::StreamedDownload> download_content_to(
        std::string_view node_id, std::optional<api::ByteRange> range,
        api::DownloadSink& sink) override {
        if (meanwhile) std::exchange(meanwhile, nullptr)();
        return ForwardingDriveApi::download_content_to(node_id, range, sink);
    }
};

// The user moves the folder that a new server file is being written into to the trash. The
// file lands in the trash with it, never in the folder the user saw, so the deletion cannot
// have meant it: the server keeps it and the folder comes back with it.
TEST_F(RoundTest, AFileDownloadedIntoAFolderTrashedMeanwhileIsKept) {
    write_local("y/x/old.txt", "old");
    pass();
    ASSERT_TRUE(drive().write_file("y/x/new.txt", "new on the server"));
    ActingDuringADownload deleting(*client);
    deleting.meanwhile = [&] {
        std::filesystem::rename(root / "y", temp.mkdir("user-trash") / "y");
    };
    api = &deleting;
    pass();
    api = nullptr;
    pass();
    const Layout expected = {
        {"y", "<dir>"}, {"y/x", "<dir>"}, {"y/x/new.txt", "new on the server"}};
    EXPECT_EQ(server_layout(), expected);
    EXPECT_EQ(local_layout(), expected);
}

// After a folder is renamed locally, the items below it are found at their new paths: a new
// file in one of its subfolders reaches the server in the same pass.
TEST_F(RoundTest, ANewFileBelowALocallyRenamedFolderIsUploaded) {
    write_local("P/Q/old.txt", "old");
    pass();
    pass();  // records the folders' identities
    std::filesystem::rename(root / "P", root / "P2");
    write_local("P2/Q/new.txt", "new");
    pass();
    const Layout expected = {
        {"P2", "<dir>"}, {"P2/Q", "<dir>"}, {"P2/Q/new.txt", "new"}, {"P2/Q/old.txt", "old"}};
    expect_settled_at(expected);
}

// A synced folder renamed on both sides, then a folder of its old name made anew on both sides
// with the same file inside: the new folders are one new folder, the file ends in it once, and
// nothing appears inside the renamed folder.
TEST_F(RoundTest, AFolderMadeAtTheOldPathOfAFolderRenamedOnBothSidesIsANewFolder) {
    write_local("Docs/a.txt", "a");
    pass();
    pass();  // records the folders' identities
    std::filesystem::rename(root / "Docs", root / "Mine");
    ASSERT_TRUE(drive().rename_at("Docs", "photos"));
    write_local("Docs/Mine/c.txt", "same");
    ASSERT_TRUE(drive().write_file("Docs/Mine/c.txt", "same"));
    pass();
    const auto renamed = local_layout().contains("photos") ? "photos" : "Mine";
    const Layout expected = {{"Docs", "<dir>"},
                             {"Docs/Mine", "<dir>"},
                             {"Docs/Mine/c.txt", "same"},
                             {renamed, "<dir>"},
                             {std::string(renamed) + "/a.txt", "a"}};
    expect_settled_at(expected);
}

// A file moved into a folder where the server has just put another of that name is renamed
// on both sides to a conflict-copy name. The server refusing that rename for a while must not
// leave the store believing the server has it: once the server answers, both sides meet.
TEST_F(RoundTest, ANameGivenToSettleAClashReachesTheServerAfterARefusal) {
    write_local("b.txt", "mine");
    write_local("x/keep.txt", "k");
    pass();
    std::filesystem::rename(root / "b.txt", root / "x/b.txt");
    ASSERT_TRUE(drive().write_file("x/b.txt", "theirs"));
    server->faults().add({.operation = "rename_node", .status = 409, .times = 2});
    pass();
    pass();
    EXPECT_THAT(contents(server_layout()), Contains("mine"));
    EXPECT_THAT(contents(server_layout()), Contains("theirs"));
    EXPECT_EQ(local_layout(), server_layout());
}

// ---- One item the file system refuses stops nothing else ----

std::string repeated(std::string_view unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += unit;
    return text;
}

TEST_F(RoundTest, TheSameLongNewNameOnBothSidesKeepsBothAndEverythingElseSyncs) {
    const std::string name = repeated("n", 246) + ".txt";  // 250 bytes: its copy name is shortened
    ASSERT_TRUE(drive().write_file(name, "theirs"));
    write_local(name, "mine");
    pass();
    ASSERT_TRUE(drive().write_file("later.txt", "later"));
    write_local("mine-too.txt", "mine too");
    pass();
    EXPECT_THAT(contents(local_layout()),
                UnorderedElementsAre("theirs", "mine", "later", "mine too"));
    EXPECT_EQ(local_layout(), server_layout());
    for (const auto& [path, content] : local_layout()) EXPECT_LE(path.size(), 255u) << path;
}

// U+0958 is 3 bytes, and 6 in NFC: 85 of them are a name the server takes (255 bytes) and the
// local file system cannot (510 bytes once composed).
TEST_F(RoundTest, AServerNameTooLongForTheFolderIsLeftOutAndReportedAndTheRestSyncs) {
    const std::string too_long = repeated("\xe0\xa5\x98", 85);
    const std::string local_name = common::to_nfc(too_long);
    ASSERT_TRUE(drive().write_file(too_long, "unplaceable"));
    ASSERT_TRUE(drive().write_file("ok.txt", "ok"));
    write_local("mine.txt", "mine");

    auto outcome = round();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_THAT(outcome->failures,
                ElementsAre(ItemFailure{local_name, "File name too long (os error 36)"}));
    EXPECT_TRUE(outcome->needs_rerun);
    EXPECT_EQ(outcome->summary.skipped, 1u);
    EXPECT_EQ(local_layout(), (Layout{{"mine.txt", "mine"}, {"ok.txt", "ok"}}));
    EXPECT_THAT(contents(server_layout()), Contains("mine"));
    // The server change it could not apply is read again.
    EXPECT_FALSE(stored_cursor());

    // Every later round reports it again and syncs what else changed.
    ASSERT_TRUE(drive().write_file("new.txt", "new"));
    outcome = round();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->failures.size(), 1u);
    EXPECT_EQ(read_file(root / "new.txt"), "new");
}

// Root passes every permission check through its capabilities. Dropped from the effective set
// of this thread (and of the threads it starts), a folder's mode bites as for any user; the
// permitted set keeps them, so they come back at the end.
class PermissionsBite {
  public:
    PermissionsBite() {
        if (::geteuid() != 0) {
            active_ = true;
            return;
        }
        if (!caps(false)) return;
        saved_ = data_;
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
            data_[static_cast<std::size_t>(cap / 32)].effective &= ~(1u << (cap % 32));
        }
        active_ = caps(true);
    }
    ~PermissionsBite() {
        if (::geteuid() != 0 || !active_) return;
        data_ = saved_;
        caps(true);
    }
    PermissionsBite(const PermissionsBite&) = delete;
    PermissionsBite& operator=(const PermissionsBite&) = delete;

    bool active() const { return active_; }

  private:
    bool caps(bool set) {
        __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
        return ::syscall(set ? SYS_capset : SYS_capget, &header, data_.data()) == 0;
    }

    std::array<__user_cap_data_struct, 2> data_{};
    std::array<__user_cap_data_struct, 2> saved_{};
    bool active_ = false;
};

TEST_F(RoundTest, AFolderThatRefusesWritesHoldsBackOnlyWhatGoesInIt) {
    ASSERT_TRUE(drive().write_file("locked/old.txt", "old"));
    pass();
    ASSERT_TRUE(drive().write_file("locked/new.txt", "new"));
    ASSERT_TRUE(drive().write_file("locked/sub/deep.txt", "deep"));
    ASSERT_TRUE(drive().write_file("free.txt", "free"));
    write_local("mine.txt", "mine");
    const auto cursor = stored_cursor();

    using std::filesystem::perms;
    std::filesystem::permissions(root / "locked", perms(0555));
    std::expected<RoundOutcome, SyncError> outcome;
    {
        const PermissionsBite bite;
        if (!bite.active()) {
            std::filesystem::permissions(root / "locked", perms(0755));
            GTEST_SKIP() << "running as root without a way to drop the capabilities that "
                            "bypass file permissions: a read-only folder refuses nothing";
        }
        if (::mkdirat(AT_FDCWD, (root / "locked/probe").c_str(), 0777) == 0) {
            std::filesystem::remove(root / "locked/probe");
            std::filesystem::permissions(root / "locked", perms(0755));
            GTEST_SKIP() << "file permissions do not bite here";
        }
        outcome = round();
    }
    std::filesystem::permissions(root / "locked", perms(0755));
    ASSERT_TRUE(outcome) << outcome.error().message();
    // One failure per refused operation; what goes below the folder it could not make waits
    // with it instead of failing again.
    EXPECT_THAT(
        outcome->failures,
        UnorderedElementsAre(ItemFailure{"locked/new.txt", "Permission denied (os error 13)"},
                             ItemFailure{"locked/sub", "Permission denied (os error 13)"}));
    EXPECT_EQ(outcome->summary.skipped, 3u);
    EXPECT_TRUE(outcome->needs_rerun);
    EXPECT_EQ(stored_cursor(), cursor);
    EXPECT_EQ(read_file(root / "free.txt"), "free");
    EXPECT_THAT(contents(server_layout()), Contains("mine"));

    // Once the folder takes writes again, what waited arrives.
    pass();
    expect_settled_at({{"free.txt", "free"},
                       {"locked", "<dir>"},
                       {"locked/new.txt", "new"},
                       {"locked/old.txt", "old"},
                       {"locked/sub", "<dir>"},
                       {"locked/sub/deep.txt", "deep"},
                       {"mine.txt", "mine"}});
}

constexpr std::string_view kTemporaryPrefix = "__zavik_sync_tmp_";

bool holds_a_temporary_name(const Layout& layout) {
    return std::ranges::any_of(layout, [](const auto& entry) {
        return entry.first.find(kTemporaryPrefix) != std::string::npos;
    });
}

// Cuts the connection on the rename that ends a move through a temporary name, once.
class CutAfterTheTemporaryName final : public testing::ForwardingDriveApi {
  public:
    using ForwardingDriveApi::ForwardingDriveApi;
    [[nodiscard]] api::ApiResult<api::NodeDto> rename_node(std::string_view node_id,
                                                           std::string_view new_name) override {
        if (new_name.starts_with(kTemporaryPrefix)) {
            through_temporary = true;
        } else if (through_temporary && !cut) {
            cut = true;
            return std::unexpected(api::ApiError::transient("connection reset"));
        }
        return ForwardingDriveApi::rename_node(node_id, new_name);
    }
    bool through_temporary = false;
    bool cut = false;
};

// A file moved and renamed here whose new name is held in its old folder and whose old name is
// held in its new one goes through a temporary name on the server. A pass cut before the last
// request must not leave that name to the item: the next pass puts it where it was meant to go,
// or, when that place was taken meanwhile, back where it was, and nothing is lost.
TEST_F(RoundTest, AServerMoveCutAfterItsTemporaryNameIsFinishedOrUndoneNextPass) {
    for (const bool taken_meanwhile : {false, true}) {
        SCOPED_TRACE(taken_meanwhile ? "intended place taken meanwhile" : "intended place free");
        std::filesystem::remove_all(root / "a");
        std::filesystem::remove_all(root / "b");
        pass();
        write_local("a/c.txt", "moved");
        write_local("a/d.txt", "stays in a");
        write_local("b/c.txt", "stays in b");
        pass();
        std::filesystem::rename(root / "a/c.txt", root / "b/d.txt");
        CutAfterTheTemporaryName cutting(*client);
        api = &cutting;
        EXPECT_FALSE(round());
        api = nullptr;
        ASSERT_TRUE(cutting.cut);
        ASSERT_TRUE(holds_a_temporary_name(server_layout()));

        if (!taken_meanwhile) {
            pass();
            expect_settled_at({{"a", "<dir>"},
                               {"a/d.txt", "stays in a"},
                               {"b", "<dir>"},
                               {"b/c.txt", "stays in b"},
                               {"b/d.txt", "moved"}});
            continue;
        }
        ASSERT_TRUE(drive().write_file("b/d.txt", "theirs"));
        auto undone = round();
        ASSERT_TRUE(undone) << undone.error().message();
        EXPECT_EQ(server_layout().at("a/c.txt"), "moved");
        pass();
        pass();
        EXPECT_FALSE(holds_a_temporary_name(server_layout()));
        EXPECT_EQ(local_layout(), server_layout());
        EXPECT_THAT(contents(server_layout()),
                    ::testing::IsSupersetOf({"moved", "theirs", "stays in a", "stays in b"}));
    }
}

class ReplacedFolderTest : public RoundTest, public ::testing::WithParamInterface<bool> {
  protected:
    // Whether a file was put into the old x, at its temporary name, while no pass ran.
    bool file_added_meanwhile() const { return GetParam(); }

    // The server replaces folder x by a new x and moves k.txt into it (editing it when asked).
    void replace_x_on_the_server(bool edit_k) {
        write_local("x/k.txt", "k");
        pass();
        pass();  // records the identity of the folder it made
        ASSERT_TRUE(drive().move_at("x/k.txt", ""));
        ASSERT_TRUE(drive().remove_at("x"));
        ASSERT_TRUE(drive().make_folders("x"));
        ASSERT_TRUE(drive().move_at("k.txt", "x"));
        if (edit_k) {
            ASSERT_TRUE(drive().write_file("x/k.txt", "k edited"));
        }
    }

    void add_a_file_to_the_temporary_folder() {
        if (file_added_meanwhile()) write_local(std::string(kTemporaryPrefix) + "1/new.txt", "new");
    }

    // Without the added file, the server's layout; with it, the old x is kept (it holds
    // something new) beside the new one under a name of its own. Never a temporary name.
    void expect_settled_as_the_server_meant(const std::string& k) {
        if (!file_added_meanwhile()) {
            expect_settled_at({{"x", "<dir>"}, {"x/k.txt", k}});
            return;
        }
        const Layout on_server = server_layout();
        EXPECT_FALSE(holds_a_temporary_name(on_server));
        EXPECT_EQ(local_layout(), on_server);
        EXPECT_THAT(contents(on_server), ::testing::IsSupersetOf({k, std::string("new")}));
        EXPECT_EQ(std::ranges::count(contents(on_server), "<dir>"), 2);
    }
};

// The local x goes to a temporary name, the new x is made, k.txt moves into it, and the pass is
// cut at the download, before the old x is deleted.
TEST_P(ReplacedFolderTest, CutAfterItsTemporaryNameEndsAsTheServerMeant) {
    replace_x_on_the_server(true);
    server->faults().add({.operation = "download_content", .status = 503, .times = 1});
    EXPECT_FALSE(round());
    ASSERT_TRUE(holds_a_temporary_name(local_layout()));
    add_a_file_to_the_temporary_folder();

    pass();
    pass();
    expect_settled_as_the_server_meant("k edited");
}

// Killed right after the local x went to its temporary name, before the new x was made: the
// next pass puts x back first, then replaces it as the server did.
TEST_P(ReplacedFolderTest, KilledRightAfterItsTemporaryNameIsPutBackFirst) {
    replace_x_on_the_server(false);
    std::string old_id;  // the server's x is the new one: the old id is the store's
    const auto rows = store->list_nodes(kDriveWorkspace).value();
    for (const auto& row : rows) {
        if (row.rel_path == "x") old_id = row.remote_id;
    }
    ASSERT_FALSE(old_id.empty());
    // What the executor leaves: the intent recorded, the folder renamed, its rows following.
    const std::string aside = std::string(kTemporaryPrefix) + "1";
    ASSERT_TRUE(
        store->journal_op_enqueue(kDriveWorkspace, kMoveOpKind, old_id,
                                  serialize_move_intent(MoveIntent{.side = MoveIntent::Side::Local,
                                                                   .temp_name = aside,
                                                                   .from_parent = std::nullopt,
                                                                   .from_name = "x",
                                                                   .to_parent = std::nullopt,
                                                                   .to_name = std::nullopt})));
    std::filesystem::rename(root / "x", root / aside);
    std::vector<NodeRow> moved;
    for (auto row : rows) {
        if (row.rel_path == "x" || row.rel_path.starts_with("x/")) {
            row.rel_path = aside + row.rel_path.substr(1);
            moved.push_back(row);
        }
    }
    ASSERT_TRUE(store->upsert_nodes(moved));
    add_a_file_to_the_temporary_folder();

    auto settled = round();
    ASSERT_TRUE(settled) << settled.error().message();
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "x/k.txt"));
    EXPECT_THAT(store->journal_pending_ops(kDriveWorkspace).value(), IsEmpty());
    pass();
    pass();
    expect_settled_as_the_server_meant("k");
}

INSTANTIATE_TEST_SUITE_P(RoundTest, ReplacedFolderTest, ::testing::Bool(),
                         [](const auto& param_info) {
                             return param_info.param ? "FileAddedMeanwhile" : "Untouched";
                         });

}  // namespace
}  // namespace tirva::sync
