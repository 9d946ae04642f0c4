// The executor against the local drive server, a real store and a temporary sync root. Each
// safety test starts from a situation in which a careless executor loses data.
#include "execute/executor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <ranges>
#include <set>
#include <thread>

#include "execute/download_prefetch.hpp"
#include "execute/upload.hpp"
#include "paths.hpp"
#include "store/upload_op.hpp"
#include "support/appending_during_uploads.hpp"
#include "support/drive_fixture.hpp"
#include "support/forwarding_drive_api.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/text.hpp"
#include "tirva/common/thread_annotations.hpp"
#include "tirva/testing/drive_layout.hpp"

namespace tirva::sync {
namespace {

using namespace reconcile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::read_file;

class ExecutorTest : public testing::DriveFixture {
  protected:
    ItemTree base;
    ItemTree local;
    ItemTree remote;
    BaseRows base_rows;
    Etags remote_etags;
    WatchShared watch;
    // Opened before any row is recorded: the first opening of a root records it anew.
    SyncRoot sync_root = open_sync_root(*store, root, false).value();

    ExecutionContext context(api::DriveApi* api = nullptr,
                             const StableStorage& storage = system_stable_storage()) {
        ExecutionContext made{.client = api != nullptr ? *api : *client,
                              .store = *store,
                              .trash = trash,
                              .root = sync_root,
                              .files = RootFiles(sync_root.dir()),
                              .base_tree = base,
                              .local_tree = local,
                              .remote_tree = remote,
                              .base_rows = base_rows,
                              .remote_etags = remote_etags,
                              .watch = watch,
                              .device_name = "laptop",
                              .date = "2026-12-17",
                              .path_by_id = {},
                              .folder_id_by_path = {},
                              .created_ids = {},
                              .summary = {},
                              .needs_rerun = false,
                              .keep_cursor = false,
                              .server_changes = ChangesSinceView(remote, drive().latest_cursor()),
                              .intents = {},
                              .stable_storage = storage};
        take_stored_paths(made, store->list_nodes(kDriveWorkspace).value());
        return made;
    }

    // The row of a synced file as the last round left it (its size and time from the disk).
    void record_file(const fakedrive::Node& node, const std::string& path) {
        NodeRow row{.workspace_id = std::string(kDriveWorkspace),
                    .remote_id = node.id,
                    .kind = NodeKind::File,
                    .parent_remote_id = node.parent_id,
                    .name = node.name,
                    .rel_path = path,
                    .content_hash = node.content_hash,
                    .etag = node.etag,
                    .file_id = {},
                    .local_size = {},
                    .local_mtime_ns = {}};
        struct stat status {};
        if (::stat((root / path).c_str(), &status) == 0) {
            const auto stat = local_file_stat(status);
            row.file_id = stat.file_id;
            row.local_size = static_cast<std::int64_t>(*stat.size);
            row.local_mtime_ns = stat.mtime_ns;
        }
        ASSERT_TRUE(store->upsert_node(row));
        base_rows.add(row);
    }

    void record_folder(const fakedrive::Node& node, const std::string& path) {
        ASSERT_TRUE(store->upsert_node(NodeRow{.workspace_id = std::string(kDriveWorkspace),
                                               .remote_id = node.id,
                                               .kind = NodeKind::Folder,
                                               .parent_remote_id = node.parent_id,
                                               .name = node.name,
                                               .rel_path = path,
                                               .content_hash = {},
                                               .etag = node.etag,
                                               .file_id = {},
                                               .local_size = {},
                                               .local_mtime_ns = {}}));
    }

    std::vector<std::string> names_in(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename());
        }
        std::ranges::sort(names);
        return names;
    }
    std::vector<std::string> root_names() { return names_in(root); }
    // What the engine's own folder holds besides the root's marker: temporary downloads left.
    std::vector<std::string> temporaries_left() {
        auto names = names_in(root / ".zavik-tmp");
        std::erase(names, "root-marker");
        return names;
    }

    // The content of every file directly under the root.
    std::vector<std::string> root_contents() {
        std::vector<std::string> contents;
        for (const auto& entry : std::filesystem::directory_iterator(root)) {
            if (entry.is_regular_file()) contents.push_back(read_file(entry.path()).value_or(""));
        }
        return contents;
    }

    static Download download_of(const fakedrive::Node& node, std::string path) {
        return Download{.hash = node.content_hash,
                        .size = node.size_bytes,
                        .id = node.id,
                        .path = std::move(path)};
    }
};

using testing::error_text;

TEST_F(ExecutorTest, DownloadCreatesFoldersWritesTheRowAndLeavesAStamp) {
    const auto node = *drive().write_file("a/b/c.txt", "content");
    auto ctx = context();
    ASSERT_EQ(error_text(execute_actions(ctx, download_of(node, "a/b/c.txt"))), "success");

    EXPECT_EQ(read_file(root / "a/b/c.txt"), "content");
    EXPECT_THAT(root_names(), ElementsAre(".zavik-tmp", "a"));
    EXPECT_THAT(temporaries_left(), IsEmpty());
    const auto row = store->get_node(kDriveWorkspace, node.id).value();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->content_hash, common::sha256_hex("content"));
    EXPECT_EQ(row->local_size, 7);
    EXPECT_EQ(row->etag, node.etag);
    EXPECT_TRUE(row->file_id);
    EXPECT_TRUE(watch.take_self_write("a/b/c.txt"));
    EXPECT_EQ(ctx.summary.downloaded, 1u);
}

TEST_F(ExecutorTest, DownloadWithoutAServerHashStoresTheHashOfTheBytesWritten) {
    const auto node = *drive().write_file("a.txt", "bytes");
    auto ctx = context();
    ASSERT_EQ(error_text(execute_actions(
                  ctx, Download{.hash = std::nullopt, .size = 5, .id = node.id, .path = "a.txt"})),
              "success");
    EXPECT_EQ(store->get_node(kDriveWorkspace, node.id).value()->content_hash,
              common::sha256_hex("bytes"));
}

TEST_F(ExecutorTest, DownloadWhoseHashDoesNotMatchWritesNothingAndKeepsTheCursor) {
    const auto node = *drive().write_file("a.txt", "server");
    write_local("a.txt", "mine");
    auto ctx = context();
    auto op = download_of(node, "a.txt");
    op.hash = common::sha256_hex("something else");
    ASSERT_EQ(error_text(execute_actions(ctx, op)), "success");

    EXPECT_EQ(ctx.summary.skipped, 1u);
    EXPECT_TRUE(ctx.keep_cursor);
    EXPECT_EQ(read_file(root / "a.txt"), "mine");
    EXPECT_THAT(temporaries_left(), IsEmpty());
    EXPECT_FALSE(store->get_node(kDriveWorkspace, node.id).value());
}

TEST_F(ExecutorTest, DownloadOfAGoneNodeStopsWithApi) {
    const auto node = *drive().write_file("a.txt", "x");
    ASSERT_TRUE(drive().remove_at("a.txt"));
    auto ctx = context();
    auto done = execute_actions(ctx, download_of(node, "a.txt"));
    ASSERT_FALSE(done);
    const auto* error = std::get_if<api::ApiError>(&done.error().value);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), api::ApiError::Kind::Deleted);
}

// A plan's downloads are placed and recorded in groups; a failure part way through a group still
// leaves every file received before it in place and recorded, and nothing after it.
TEST_F(ExecutorTest, PlanOfDownloadsRecordsEveryFileBeforeAFailure) {
    std::vector<PlanOp> ops;
    std::vector<fakedrive::Node> nodes;
    for (int i = 0; i < 72; ++i) {
        const auto path = "d" + std::to_string(i / 30) + "/f" + std::to_string(i) + ".txt";
        nodes.push_back(*drive().write_file(path, "content " + std::to_string(i)));
        ops.emplace_back(download_of(nodes.back(), path));
    }
    write_local("d2/f65.txt", "mine");  // an unknown occupant, moved aside within the group
    ASSERT_TRUE(drive().remove_at("d2/f70.txt"));
    auto ctx = context();

    auto done = execute_plan(ctx, ops);
    ASSERT_FALSE(done);
    const auto* error = std::get_if<api::ApiError>(&done.error().value);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), api::ApiError::Kind::Deleted);

    EXPECT_EQ(ctx.summary.downloaded, 70u);
    EXPECT_EQ(ctx.summary.conflicts, 1u);
    for (int i = 0; i < 70; ++i) {
        const auto path = "d" + std::to_string(i / 30) + "/f" + std::to_string(i) + ".txt";
        EXPECT_EQ(read_file(root / path), "content " + std::to_string(i)) << path;
        const auto row = store->get_node(kDriveWorkspace, nodes[i].id).value();
        ASSERT_TRUE(row) << path;
        EXPECT_EQ(row->rel_path, path);
        EXPECT_TRUE(row->file_id) << path;
        EXPECT_TRUE(watch.take_self_write(path)) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(root / "d2/f71.txt"));
    EXPECT_FALSE(store->get_node(kDriveWorkspace, nodes[71].id).value());
    EXPECT_THAT(temporaries_left(), IsEmpty());
}

// Receives downloads from several threads at once, at most `kWave`. The first `kWave` downloads
// start together: each waits until all of them are under way (or a few seconds pass, so that a
// one-at-a-time executor fails the check instead of hanging). The download of `failing_id`
// fails once its wave is under way.
class DownloadsInWaves final : public testing::ForwardingDriveApi {
  public:
    static constexpr std::size_t kWave = 4;

    explicit DownloadsInWaves(api::DriveApi& inner, std::string failing_id = {})
        : ForwardingDriveApi(inner), failing_id_(std::move(failing_id)) {}

    std::size_t parallel_downloads() const override { return kWave; }

    [[nodiscard]] api::ApiResult<api::StreamedDownload> download_content_to(
        std::string_view node_id, std::optional<api::ByteRange> range,
        api::DownloadSink& sink) override {
        {
            common::Lock lock(mutex_);
            ++started_;
            most_at_once_ = std::max(most_at_once_, ++under_way_);
            wave_started_.notify_all();
            wave_started_.wait_for(lock.native(), std::chrono::seconds(5),
                                   [&]() TIRVA_REQUIRES(mutex_) { return started_ >= kWave; });
        }
        auto received = node_id == failing_id_
                            ? std::unexpected(api::ApiError::transient("connection reset"))
                            : ForwardingDriveApi::download_content_to(node_id, range, sink);
        const common::Lock lock(mutex_);
        --under_way_;
        return received;
    }

    std::size_t most_at_once() const {
        const common::Lock lock(mutex_);
        return most_at_once_;
    }

  private:
    std::string failing_id_;
    mutable common::Mutex mutex_;
    std::condition_variable wave_started_;
    std::size_t started_ TIRVA_GUARDED_BY(mutex_) = 0;
    std::size_t under_way_ TIRVA_GUARDED_BY(mutex_) = 0;
    std::size_t most_at_once_ TIRVA_GUARDED_BY(mutex_) = 0;
};

// Files of one group, spread over two folders, each with its content "content N".
std::vector<fakedrive::Node> seed_group(fakedrive::DriveModel& drive, int count) {
    std::vector<fakedrive::Node> nodes;
    for (int i = 0; i < count; ++i) {
        nodes.push_back(
            *drive.write_file("d" + std::to_string(i % 2) + "/f" + std::to_string(i) + ".txt",
                              "content " + std::to_string(i)));
    }
    return nodes;
}

std::string group_path(int i) {
    return "d" + std::to_string(i % 2) + "/f" + std::to_string(i) + ".txt";
}

TEST_F(ExecutorTest, AGroupsDownloadsAreReceivedSideBySideAtMostAsManyAsTheClientCarries) {
    const auto nodes = seed_group(drive(), 12);
    std::vector<PlanOp> ops;
    for (int i = 0; i < 12; ++i) ops.emplace_back(download_of(nodes[i], group_path(i)));
    DownloadsInWaves api(*client);
    auto ctx = context(&api);

    ASSERT_EQ(error_text(execute_plan(ctx, ops)), "success");
    EXPECT_EQ(api.most_at_once(), DownloadsInWaves::kWave);
    EXPECT_EQ(ctx.summary.downloaded, 12u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(read_file(root / group_path(i)), "content " + std::to_string(i));
        EXPECT_TRUE(store->get_node(kDriveWorkspace, nodes[i].id).value()) << group_path(i);
    }
    EXPECT_THAT(temporaries_left(), IsEmpty());
}

// A download that fails while later ones of its group are under way: the files before it are
// placed and recorded; it and every file after it (received or not) are neither, as when the
// downloads run one after the other, and no temporary file is left.
TEST_F(ExecutorTest, AFailureAmongDownloadsUnderWayKeepsTheFilesBeforeItOnly) {
    const auto nodes = seed_group(drive(), 10);
    std::vector<PlanOp> ops;
    for (int i = 0; i < 10; ++i) ops.emplace_back(download_of(nodes[i], group_path(i)));
    DownloadsInWaves api(*client, nodes[2].id);
    auto ctx = context(&api);

    auto done = execute_plan(ctx, ops);
    ASSERT_FALSE(done);
    const auto* error = std::get_if<api::ApiError>(&done.error().value);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(*error, api::ApiError::transient("connection reset"));
    EXPECT_EQ(api.most_at_once(), DownloadsInWaves::kWave);

    EXPECT_EQ(ctx.summary.downloaded, 2u);
    for (int i = 0; i < 10; ++i) {
        const bool kept = i < 2;
        EXPECT_EQ(std::filesystem::exists(root / group_path(i)), kept) << group_path(i);
        EXPECT_EQ(store->get_node(kDriveWorkspace, nodes[i].id).value().has_value(), kept)
            << group_path(i);
        EXPECT_EQ(watch.take_self_write(group_path(i)).has_value(), kept) << group_path(i);
    }
    EXPECT_THAT(temporaries_left(), IsEmpty());
}

// The files of a run of downloads are received ahead of their group, so one the plan then leaves
// out (a link stands on its way) may already be under way: its failure stops nothing, nothing of
// it is placed, and the downloads after it are received, placed and recorded.
TEST_F(ExecutorTest, ADownloadLeftOutThatFailsStopsNoneAfterIt) {
    const auto outside = temp.mkdir("outside");
    std::filesystem::create_directory_symlink(outside, root / "link");
    const auto blocked = *drive().write_file("link/f.txt", "server");
    const auto nodes = seed_group(drive(), 10);
    std::vector<PlanOp> ops;
    for (int i = 0; i < 10; ++i) {
        if (i == 3) ops.emplace_back(download_of(blocked, "link/f.txt"));
        ops.emplace_back(download_of(nodes[i], group_path(i)));
    }
    DownloadsInWaves api(*client, blocked.id);
    auto ctx = context(&api);

    ASSERT_EQ(error_text(execute_plan(ctx, ops)), "success");
    EXPECT_EQ(ctx.summary.skipped, 1u);
    EXPECT_EQ(ctx.summary.downloaded, 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(read_file(root / group_path(i)), "content " + std::to_string(i));
        EXPECT_TRUE(store->get_node(kDriveWorkspace, nodes[i].id).value()) << group_path(i);
    }
    EXPECT_FALSE(std::filesystem::exists(outside / "f.txt"));
    EXPECT_FALSE(store->get_node(kDriveWorkspace, blocked.id).value());
    EXPECT_THAT(temporaries_left(), IsEmpty());
}

// Holds the download of one node until released, then fails it; one download at a time.
class HeldThenFailed final : public testing::ForwardingDriveApi {
  public:
    HeldThenFailed(api::DriveApi& inner, std::string held_id)
        : ForwardingDriveApi(inner), held_id_(std::move(held_id)) {}

    [[nodiscard]] api::ApiResult<api::StreamedDownload> download_content_to(
        std::string_view node_id, std::optional<api::ByteRange> range,
        api::DownloadSink& sink) override {
        if (node_id != held_id_)
            return ForwardingDriveApi::download_content_to(node_id, range, sink);
        common::Lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock.native(), [&]() TIRVA_REQUIRES(mutex_) { return released_; });
        return std::unexpected(api::ApiError::transient("connection reset"));
    }

    void wait_until_held() {
        common::Lock lock(mutex_);
        changed_.wait(lock.native(), [&]() TIRVA_REQUIRES(mutex_) { return held_; });
    }

    void release() {
        const common::Lock lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::string held_id_;
    common::Mutex mutex_;
    std::condition_variable changed_;
    bool held_ TIRVA_GUARDED_BY(mutex_) = false;
    bool released_ TIRVA_GUARDED_BY(mutex_) = false;
};

// The executor passes over a download while it is still being received (the plan left it out);
// when that download then fails, the next one must still be received.
TEST_F(ExecutorTest, ADownloadPassedOverWhileReceivedThatThenFailsStopsNoneAfterIt) {
    const auto nodes = seed_group(drive(), 2);
    HeldThenFailed api(*client, nodes[0].id);
    auto ctx = context(&api);
    DownloadPrefetch prefetch(api, ctx.files, {nodes[0].id, nodes[1].id}, 2);
    api.wait_until_held();
    // Lets the failure land once the second download is being waited for.
    std::jthread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        api.release();
    });
    const auto second = prefetch.take(1);
    ASSERT_TRUE(second.streamed.has_value());
    ASSERT_TRUE(second.temporary.has_value());
}

// Syncs as the system does, counting each kind of sync; a test can make the file system sync or
// the sync of one file fail, and act or look around at each sync.
class WatchedStableStorage final : public StableStorage {
  public:
    [[nodiscard]] std::expected<void, int> sync(int fd) const override {
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
            ++folder_syncs;
            if (at_sync) at_sync();
        } else if (file_syncs++ == failing_file) {
            return std::unexpected(EIO);
        }
        return StableStorage::sync(fd);
    }

    [[nodiscard]] std::expected<void, int> sync_file_system(int fd) const override {
        ++file_system_syncs;
        if (at_sync) at_sync();
        if (at_file_system_sync) at_file_system_sync();
        if (file_system_fails) return std::unexpected(EIO);
        return StableStorage::sync_file_system(fd);
    }

    bool file_system_fails = false;
    int failing_file = -1;          // the index of the file sync that fails
    std::function<void()> at_sync;  // at each sync of the file system or of a folder
    std::function<void()> at_file_system_sync;
    mutable int file_system_syncs = 0;
    mutable int file_syncs = 0;
    mutable int folder_syncs = 0;
};

// A run that kept every file succeeds; one that a failed sync stopped gives the sync's error.
void expect_stopped_by_eio_unless(const std::expected<void, SyncError>& done, bool kept_all) {
    if (kept_all) {
        EXPECT_EQ(error_text(done), "success");
        return;
    }
    ASSERT_FALSE(done);
    const auto* io = std::get_if<SyncError::Io>(&done.error().value);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->message, os_error_text(EIO));
}

// A group's files reach stable storage before any of them is placed, and every folder entry
// before any row is written: in one sync of the file system each. When that sync fails, each
// file (then each folder) is synced alone in plan order: the files before one that cannot be
// synced are placed and recorded, it and those after it are not. A file received alone, and a
// folder alone, are synced alone.
TEST_F(ExecutorTest, AGroupsFilesAreDurableBeforeTheyArePlacedAndRecorded) {
    struct Case {
        const char* name;
        int files;
        bool file_system_fails;
        int failing_file;
        int kept;
        int file_system_syncs;
        int file_syncs;
        int folder_syncs;
    };
    const Case cases[] = {
        {"synced together", 12, false, -1, 12, 2, 0, 0},
        {"a failure elsewhere on the file system", 12, true, -1, 12, 2, 12, 2},
        {"the fifth file cannot be synced", 12, true, 4, 4, 2, 5, 2},
        {"the first file cannot be synced", 12, true, 0, 0, 1, 1, 0},
        {"a file alone", 1, true, -1, 1, 0, 1, 1},
        {"a file alone that cannot be synced", 1, false, 0, 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fakedrive::Node> nodes;
        std::vector<PlanOp> ops;
        std::vector<std::string> paths;
        for (int i = 0; i < c.files; ++i) {
            paths.push_back(std::string("c") + std::to_string(&c - cases) + "/" + group_path(i));
            nodes.push_back(*drive().write_file(paths.back(), "content " + std::to_string(i)));
            ops.emplace_back(download_of(nodes.back(), paths.back()));
        }
        const auto count = [&](auto&& holds) {
            return std::ranges::count_if(std::views::iota(0, c.files), holds);
        };
        const auto recorded = [&](int i) {
            return store->get_node(kDriveWorkspace, nodes[i].id).value().has_value();
        };
        const auto placed = [&](int i) { return std::filesystem::exists(root / paths[i]); };
        WatchedStableStorage storage;
        storage.file_system_fails = c.file_system_fails;
        storage.failing_file = c.failing_file;
        long rows_at_a_sync = 0;
        std::vector<long> placed_at_file_system_syncs;
        storage.at_sync = [&] { rows_at_a_sync += count(recorded); };
        storage.at_file_system_sync = [&] { placed_at_file_system_syncs.push_back(count(placed)); };
        auto ctx = context(nullptr, storage);

        auto done = execute_plan(ctx, ops);
        ASSERT_NO_FATAL_FAILURE(expect_stopped_by_eio_unless(done, c.kept == c.files));
        EXPECT_EQ(rows_at_a_sync, 0);
        // Nothing is placed before the files are synced, and all is placed before the folders.
        if (c.file_system_syncs == 2) {
            EXPECT_THAT(placed_at_file_system_syncs, ElementsAre(0, c.kept));
        }
        EXPECT_EQ(storage.file_system_syncs, c.file_system_syncs);
        EXPECT_EQ(storage.file_syncs, c.file_syncs);
        EXPECT_EQ(storage.folder_syncs, c.folder_syncs);
        EXPECT_EQ(ctx.summary.downloaded, static_cast<std::uint64_t>(c.kept));
        for (int i = 0; i < c.files; ++i) {
            const bool kept = i < c.kept;
            EXPECT_EQ(placed(i), kept) << paths[i];
            EXPECT_EQ(recorded(i), kept) << paths[i];
            if (kept) {
                EXPECT_EQ(read_file(root / paths[i]), "content " + std::to_string(i));
            }
        }
        EXPECT_THAT(temporaries_left(), IsEmpty());
    }
}

// In a run of more downloads than a group holds, a full group's folder entries reach stable
// storage in the same sync as the next group's files, and its rows are written only then: at
// every sync, each recorded file was placed before an earlier one. When that sync fails, the
// first group's folders, then the second group's files are synced alone in plan order, so a
// file of the second group that cannot be synced leaves every file before it placed and
// recorded, and none after it.
TEST_F(ExecutorTest, AFullGroupsFolderEntriesAreDurableWithTheNextGroupsFiles) {
    constexpr int kFiles = 140;  // a full group, then 12
    struct Case {
        const char* name;
        bool file_system_fails;
        int failing_file;
        int kept;
        int file_system_syncs;
        int folder_syncs;
    };
    const Case cases[] = {
        {"synced together", false, -1, kFiles, 3, 0},
        {"the second group's fifth file cannot be synced", true, 128 + 4, 128 + 4, 3, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto prefix = "c" + std::to_string(&c - cases) + "/";
        std::vector<fakedrive::Node> nodes;
        std::vector<PlanOp> ops;
        for (int i = 0; i < kFiles; ++i) {
            nodes.push_back(
                *drive().write_file(prefix + group_path(i), "content " + std::to_string(i)));
            ops.emplace_back(download_of(nodes.back(), prefix + group_path(i)));
        }
        const auto indexes_where = [&](auto&& holds) {
            std::set<int> found;
            for (int i = 0; i < kFiles; ++i) {
                if (holds(i)) found.insert(i);
            }
            return found;
        };
        const auto recorded = [&](int i) {
            return store->get_node(kDriveWorkspace, nodes[i].id).value().has_value();
        };
        const auto placed = [&](int i) {
            return std::filesystem::exists(root / (prefix + group_path(i)));
        };
        WatchedStableStorage storage;
        storage.file_system_fails = c.file_system_fails;
        storage.failing_file = c.failing_file;
        std::set<int> placed_before_last_sync;
        int recorded_too_early = 0;
        storage.at_sync = [&] {
            for (const int i : indexes_where(recorded)) {
                if (!placed_before_last_sync.contains(i)) ++recorded_too_early;
            }
            placed_before_last_sync = indexes_where(placed);
        };
        auto ctx = context(nullptr, storage);

        const auto done = execute_plan(ctx, ops);
        ASSERT_NO_FATAL_FAILURE(expect_stopped_by_eio_unless(done, c.kept == kFiles));
        EXPECT_EQ(recorded_too_early, 0);
        EXPECT_EQ(storage.file_system_syncs, c.file_system_syncs);
        EXPECT_EQ(storage.folder_syncs, c.folder_syncs);
        EXPECT_EQ(ctx.summary.downloaded, static_cast<std::uint64_t>(c.kept));
        for (int i = 0; i < kFiles; ++i) {
            const bool kept = i < c.kept;
            EXPECT_EQ(placed(i), kept) << group_path(i);
            EXPECT_EQ(recorded(i), kept) << group_path(i);
        }
        EXPECT_THAT(temporaries_left(), IsEmpty());
    }
}

// A folder moved away while its group is made durable takes the files renamed into it along,
// out of sight: they are not recorded as synced (a deletion of that folder must not take the
// server's versions), the round reads them again, and the other folder's files are recorded.
TEST_F(ExecutorTest, FilesWhoseFolderMovedAwayDuringTheirGroupAreNotRecorded) {
    const auto nodes = seed_group(drive(), 6);
    std::vector<PlanOp> ops;
    for (int i = 0; i < 6; ++i) ops.emplace_back(download_of(nodes[i], group_path(i)));
    WatchedStableStorage storage;
    storage.at_file_system_sync = [&] {
        if (storage.file_system_syncs == 1) std::filesystem::rename(root / "d1", root / "moved");
    };
    auto ctx = context(nullptr, storage);

    ASSERT_EQ(error_text(execute_plan(ctx, ops)), "success");
    EXPECT_EQ(ctx.summary.downloaded, 3u);
    EXPECT_EQ(ctx.summary.skipped, 3u);
    EXPECT_TRUE(ctx.keep_cursor);
    EXPECT_TRUE(ctx.needs_rerun);
    for (int i = 0; i < 6; ++i) {
        const bool in_moved_folder = i % 2 == 1;
        EXPECT_EQ(store->get_node(kDriveWorkspace, nodes[i].id).value().has_value(),
                  !in_moved_folder)
            << group_path(i);
        if (in_moved_folder) {
            EXPECT_EQ(read_file(root / "moved" / file_name_of(group_path(i))),
                      "content " + std::to_string(i));
        }
    }
}

// Other operations keep their place between downloads: a folder made by the plan exists before a
// later download goes into it, and a download before it is recorded first.
TEST_F(ExecutorTest, PlanKeepsTheOrderOfDownloadsAndOtherOperations) {
    const auto first = *drive().write_file("a.txt", "first");
    const auto folder = *drive().create_folder(std::nullopt, "new");
    const auto inner = *drive().write_file("new/b.txt", "inner");
    const std::vector<PlanOp> ops{
        download_of(first, "a.txt"),
        CreateLocalFolder{.parent = std::nullopt, .id = folder.id, .name = "new"},
        download_of(inner, "new/b.txt")};
    auto ctx = context();
    ASSERT_EQ(error_text(execute_plan(ctx, ops)), "success");
    EXPECT_EQ(read_file(root / "a.txt"), "first");
    EXPECT_EQ(read_file(root / "new/b.txt"), "inner");
    EXPECT_TRUE(store->get_node(kDriveWorkspace, first.id).value());
    EXPECT_TRUE(store->get_node(kDriveWorkspace, inner.id).value());
    EXPECT_EQ(ctx.summary.downloaded, 3u);
}

// Folders made by consecutive operations are recorded together, before the downloads after them
// are synced; one that cannot be made among them is left out, and those around it are recorded.
TEST_F(ExecutorTest, FoldersMadeTogetherAreRecordedBeforeTheDownloadsAfterThem) {
    const auto first = *drive().make_folders("a");
    const auto second = *drive().make_folders("b");
    const auto third = *drive().make_folders("c");
    const auto file = *drive().write_file("a/f.txt", "inside");
    const std::string too_long(300, 'n');
    const std::vector<PlanOp> ops{
        CreateLocalFolder{.parent = std::nullopt, .id = first.id, .name = "a"},
        CreateLocalFolder{.parent = std::nullopt, .id = "long", .name = too_long},
        CreateLocalFolder{.parent = std::nullopt, .id = second.id, .name = "b"},
        download_of(file, "a/f.txt"),
        CreateLocalFolder{.parent = std::nullopt, .id = third.id, .name = "c"}};
    const auto recorded = [&](const std::string& id) {
        return store->get_node(kDriveWorkspace, id).value().has_value();
    };
    WatchedStableStorage storage;
    std::vector<int> folder_rows_at_syncs;
    storage.at_sync = [&] {
        folder_rows_at_syncs.push_back(int{recorded(first.id)} + int{recorded(second.id)});
    };
    auto ctx = context(nullptr, storage);

    ASSERT_EQ(error_text(execute_plan(ctx, ops)), "success");
    EXPECT_THAT(ctx.item_failures,
                ElementsAre(ItemFailure{too_long, "File name too long (os error 36)"}));
    EXPECT_THAT(folder_rows_at_syncs, ElementsAre(2));
    EXPECT_EQ(ctx.summary.downloaded, 4u);
    EXPECT_TRUE(recorded(first.id));
    EXPECT_TRUE(recorded(second.id));
    EXPECT_TRUE(recorded(third.id));
    EXPECT_FALSE(recorded("long"));
    EXPECT_EQ(read_file(root / "a/f.txt"), "inside");
    EXPECT_TRUE(recorded(file.id));
    EXPECT_THAT(temporaries_left(), IsEmpty());
}

TEST_F(ExecutorTest, DownloadReplacesOnlyAKnownOrEqualFileAndMovesAnUnknownOneAside) {
    const auto known = *drive().write_file("known.txt", "new version");
    const auto equal = *drive().write_file("equal.txt", "same");
    const auto unknown = *drive().write_file("unknown.txt", "server version");
    write_local("known.txt", "old version");
    record_file(known, "known.txt");
    write_local("equal.txt", "same");
    write_local("unknown.txt", "the user's own file");

    auto ctx = context();
    for (const auto& [node, path] : {std::pair{known, "known.txt"}, std::pair{equal, "equal.txt"},
                                     std::pair{unknown, "unknown.txt"}}) {
        ASSERT_EQ(error_text(execute_actions(ctx, download_of(node, path))), "success") << path;
    }
    EXPECT_EQ(read_file(root / "known.txt"), "new version");
    EXPECT_EQ(read_file(root / "equal.txt"), "same");
    EXPECT_EQ(read_file(root / "unknown.txt"), "server version");
    EXPECT_EQ(read_file(root / "unknown (copie en conflit de laptop 2026-12-17).txt"),
              "the user's own file");
    EXPECT_EQ(ctx.summary.conflicts, 1u);
    EXPECT_TRUE(ctx.needs_rerun);
}

TEST_F(ExecutorTest, ASymlinkedFolderBelowTheRootIsNeverWrittenThrough) {
    const auto outside = temp.mkdir("outside");
    temp.write("outside/victim.txt", "keep me");
    std::filesystem::create_directory_symlink(outside, root / "link");
    const auto node = *drive().write_file("link/victim.txt", "server");
    const auto folder = *drive().node_at("link");
    record_folder(folder, "link");
    record_file(*drive().node_at("link/victim.txt"), "link/victim.txt");

    write_local("x.txt", "x");
    auto ctx = context();
    ASSERT_EQ(error_text(execute_actions(ctx, download_of(node, "link/victim.txt"))), "success");
    ASSERT_EQ(error_text(execute_actions(ctx, MoveLocal{.to_parent = MovedUnder{folder.id},
                                                        .to_name = std::nullopt,
                                                        .id = "x",
                                                        .from_path = "x.txt"})),
              "success");
    ASSERT_EQ(error_text(execute_actions(
                  ctx, CreateLocalFolder{.parent = std::nullopt, .id = folder.id, .name = "link"})),
              "success");
    EXPECT_EQ(ctx.summary.skipped, 3u);  // refused, and read again next round
    EXPECT_TRUE(ctx.keep_cursor);
    EXPECT_EQ(read_file(root / "x.txt"), "x");
    ASSERT_EQ(
        error_text(execute_actions(ctx, DeleteLocal{.id = node.id, .path = "link/victim.txt"})),
        "success");
    ASSERT_EQ(error_text(execute_actions(ctx, DeleteLocal{.id = folder.id, .path = "link"})),
              "success");

    EXPECT_EQ(read_file(outside / "victim.txt"), "keep me");
    EXPECT_TRUE(std::filesystem::is_symlink(root / "link"));  // links are never deleted
    EXPECT_THAT(trash.trashed, IsEmpty());
}

TEST_F(ExecutorTest, AnNfdNamedLocalFileIsReachedByItsNfcPath) {
    const std::string nfd = "cafe\xCC\x81.txt";  // e + combining acute
    const std::string nfc = common::to_nfc(nfd);
    ASSERT_NE(nfd, nfc);
    write_local(nfd, "accent");
    auto ctx = context();
    ASSERT_EQ(error_text(execute_actions(ctx, MoveLocal{.to_parent = ParentUnchanged{},
                                                        .to_name = "plain.txt",
                                                        .id = "p",
                                                        .from_path = nfc})),
              "success");
    EXPECT_EQ(read_file(root / "plain.txt"), "accent");

    write_local(nfd, "again");
    ASSERT_EQ(error_text(execute_actions(ctx, DeleteLocal{.id = "q", .path = nfc})), "success");
    EXPECT_THAT(root_names(), ElementsAre(".zavik-tmp", "plain.txt"));
    ASSERT_EQ(trash.trashed.size(), 1u);
    EXPECT_EQ(trash.trashed[0].filename(), nfd);
}

TEST_F(ExecutorTest, MovesAndConflictRenamesNeverReplaceAnOccupant) {
    write_local("a.txt", "moving");
    write_local("b.txt", "in the way");
    write_local("report.txt", "second conflict");
    write_local("report (copie en conflit de laptop 2026-12-17).txt", "first conflict");
    auto ctx = context();
    ASSERT_EQ(error_text(execute_actions(ctx, MoveLocal{.to_parent = ParentUnchanged{},
                                                        .to_name = "b.txt",
                                                        .id = "a",
                                                        .from_path = "a.txt"})),
              "success");
    ASSERT_EQ(
        error_text(execute_actions(
            ctx, RenameLocal{.id = "r",
                             .copy_id = "copy",
                             .path = "report.txt",
                             .new_name = "report (copie en conflit de laptop 2026-12-17).txt"})),
        "success");

    EXPECT_EQ(read_file(root / "b.txt"), "moving");
    EXPECT_EQ(read_file(root / "b (copie en conflit de laptop 2026-12-17).txt"), "in the way");
    EXPECT_EQ(read_file(root / "report (copie en conflit de laptop 2026-12-17).txt"),
              "second conflict");
    EXPECT_THAT(root_contents(), ::testing::UnorderedElementsAre(
                                     "moving", "in the way", "second conflict", "first conflict"));
    EXPECT_EQ(store
                  ->get_local_pending(kDriveWorkspace,
                                      "report (copie en conflit de laptop 2026-12-17).txt")
                  .value(),
              "copy");
    EXPECT_TRUE(ctx.needs_rerun);
}

TEST_F(ExecutorTest, FolderMoveRewritesTheRowsBelowItOnly) {
    const auto a = *drive().make_folders("a/x");
    write_local("a/x/y", "y");
    write_local("ab/z", "z");
    record_folder(*drive().node_at("a"), "a");
    record_folder(a, "a/x");
    record_file(*drive().write_file("a/x/y", "y"), "a/x/y");
    record_file(*drive().write_file("ab/z", "z"), "ab/z");
    const auto a_id = drive().node_at("a")->id;
    local.insert(
        TreeNode{.id = a_id, .name = "b", .parent = {}, .content = {}, .kind = NodeKind::Folder});

    auto ctx = context();
    ASSERT_EQ(error_text(execute_actions(ctx, MoveLocal{.to_parent = ParentUnchanged{},
                                                        .to_name = "b",
                                                        .id = a_id,
                                                        .from_path = "a"})),
              "success");
    std::vector<std::string> paths;
    const auto rows = store->list_nodes(kDriveWorkspace).value();
    for (const auto& row : rows) paths.push_back(row.rel_path);
    std::ranges::sort(paths);
    EXPECT_THAT(paths, ElementsAre("ab/z", "b", "b/x", "b/x/y"));
    EXPECT_EQ(read_file(root / "b/x/y"), "y");
    EXPECT_EQ(ctx.folder_id_by_path.at("b/x"), a.id);
}

// A local swap goes through a temporary name. Before that first step the executor journals
// where the item is meant to end, and drops it once the item is there; a plan cut between the
// steps leaves it for the next round to settle.
TEST_F(ExecutorTest, ALocalMoveThroughATemporaryNameJournalsItsIntentUntilItArrives) {
    write_local("a.txt", "1");
    write_local("b.txt", "2");
    const auto place = [&](const std::string& a_at, const std::string& b_at) {
        for (const auto& [id, name] : {std::pair{"A", a_at}, std::pair{"B", b_at}}) {
            item_tree_insert(local,
                             TreeNode{.id = id,
                                      .name = name,
                                      .parent = std::nullopt,
                                      .content = NodeContent{.hash = std::nullopt, .size = 1},
                                      .kind = NodeKind::File});
        }
    };
    const std::string aside = "__zavik_sync_tmp_1";
    const auto swap = [&](const std::string& a_at, const std::string& b_at, bool cut) {
        std::vector<PlanOp> plan{
            MoveLocal{
                .to_parent = ParentUnchanged{}, .to_name = aside, .id = "A", .from_path = a_at},
            MoveLocal{
                .to_parent = ParentUnchanged{}, .to_name = a_at, .id = "B", .from_path = b_at},
            MoveLocal{
                .to_parent = ParentUnchanged{}, .to_name = b_at, .id = "A", .from_path = aside}};
        if (cut) {
            plan.insert(plan.begin() + 1,
                        Download{.hash = std::nullopt, .size = 0, .id = "gone", .path = "x.txt"});
        }
        place(a_at, b_at);
        auto ctx = context();
        return execute_plan(ctx, plan);
    };

    ASSERT_EQ(error_text(swap("a.txt", "b.txt", false)), "success");
    EXPECT_EQ(read_file(root / "a.txt"), "2");
    EXPECT_EQ(read_file(root / "b.txt"), "1");
    EXPECT_THAT(store->journal_pending_ops(kDriveWorkspace).value(), IsEmpty());

    EXPECT_NE(error_text(swap("b.txt", "a.txt", true)), "success");
    EXPECT_EQ(read_file(root / aside), "1");
    const auto left = store->journal_pending_ops(kDriveWorkspace).value();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].kind, kMoveOpKind);
    EXPECT_EQ(left[0].item_key, "A");
    EXPECT_EQ(left[0].payload, serialize_move_intent(MoveIntent{.side = MoveIntent::Side::Local,
                                                                .temp_name = aside,
                                                                .from_parent = std::nullopt,
                                                                .from_name = "b.txt",
                                                                .to_parent = std::nullopt,
                                                                .to_name = "a.txt"}));
}

// A rename and a move on the server are two requests: the item passes through whichever place
// between them is free, its new name in its old folder or its old name in its new folder, or
// else a name of its own, with its intended place journaled until it is there.
TEST_F(ExecutorTest, MoveRemoteWithANewNameGoesThroughAFreePlace) {
    const auto into = *drive().make_folders("B");
    const auto first = *drive().write_file("A/first.txt", "1");
    const auto second = *drive().write_file("A/second.txt", "2");
    const auto third = *drive().write_file("A/third.txt", "3");
    ASSERT_TRUE(drive().write_file("A/taken in A.txt", "in A"));
    ASSERT_TRUE(drive().write_file("B/second.txt", "in B"));
    ASSERT_TRUE(drive().write_file("B/third.txt", "in B too"));
    ASSERT_TRUE(drive().write_file("A/taken in A.txt (3)", "in A (3)"));
    auto ctx = context();
    for (const auto& [node, name] :
         {std::pair{first, "taken in A.txt"}, std::pair{second, "new.txt"},
          std::pair{third, "taken in A.txt (3)"}}) {
        ASSERT_EQ(
            error_text(execute_actions(
                ctx, MoveRemote{.to_parent = MovedUnder{into.id}, .to_name = name, .id = node.id})),
            "success");
    }
    EXPECT_EQ(ctx.summary.moved, 3u);
    EXPECT_EQ(ctx.summary.conflicts, 0u);
    const tirva::testing::Layout expected = {{"A", "<dir>"},
                                             {"A/taken in A.txt", "in A"},
                                             {"A/taken in A.txt (3)", "in A (3)"},
                                             {"B", "<dir>"},
                                             {"B/new.txt", "2"},
                                             {"B/second.txt", "in B"},
                                             {"B/taken in A.txt", "1"},
                                             {"B/taken in A.txt (3)", "3"},
                                             {"B/third.txt", "in B too"}};
    EXPECT_EQ(tirva::testing::server_layout(drive()), expected);
    // The intent recorded before the third went through a name of its own went once it arrived.
    EXPECT_TRUE(store->journal_pending_ops(kDriveWorkspace).value().empty());
}

TEST_F(ExecutorTest, DeleteRemoteOfAGoneNodeCountsAConflictWithoutRerunAndA409KeepsTheRow) {
    const auto gone = *drive().write_file("gone.txt", "g");
    const auto kept = *drive().write_file("kept.txt", "k");
    record_file(gone, "gone.txt");
    record_file(kept, "kept.txt");
    ASSERT_TRUE(drive().remove_at("gone.txt"));

    auto ctx = context();
    ASSERT_EQ(error_text(execute_actions(ctx, DeleteRemote{gone.id})), "success");
    EXPECT_FALSE(store->get_node(kDriveWorkspace, gone.id).value());
    EXPECT_EQ(ctx.summary.conflicts, 1u);
    EXPECT_FALSE(ctx.needs_rerun);

    server->faults().add({.operation = "delete_node", .status = 409, .times = 1});
    ASSERT_EQ(error_text(execute_actions(ctx, DeleteRemote{kept.id})), "success");
    EXPECT_TRUE(store->get_node(kDriveWorkspace, kept.id).value());
    EXPECT_EQ(ctx.summary.conflicts, 2u);
    EXPECT_TRUE(ctx.needs_rerun);
    EXPECT_EQ(ctx.summary.deleted, 0u);
}

// A rename on the server after the round's view does not save an item from its deletion; a
// feed that no longer reaches back to the view tells nothing, so nothing is deleted then.
TEST_F(ExecutorTest, DeleteRemoteLooksAtTheFeedSinceTheRoundsView) {
    const auto renamed = *drive().write_file("renamed.txt", "r");
    const auto kept = *drive().write_file("kept.txt", "k");
    for (const auto& node : {renamed, kept}) {
        record_file(node, node.name);
        item_tree_insert(remote,
                         TreeNode{.id = node.id,
                                  .name = node.name,
                                  .parent = {},
                                  .content = NodeContent{node.content_hash, node.size_bytes},
                                  .kind = NodeKind::File});
    }
    auto ctx = context();
    ASSERT_TRUE(drive().rename_at("renamed.txt", "new name.txt"));
    ASSERT_EQ(error_text(execute_actions(ctx, DeleteRemote{renamed.id})), "success");
    EXPECT_EQ(ctx.summary.deleted, 1u);

    ASSERT_TRUE(drive().write_file("later.txt", "l"));
    drive().expire_cursors(std::nullopt);
    ASSERT_EQ(error_text(execute_actions(ctx, DeleteRemote{kept.id})), "success");
    EXPECT_TRUE(drive().node_at("kept.txt"));
    EXPECT_TRUE(store->get_node(kDriveWorkspace, kept.id).value());
    EXPECT_EQ(ctx.summary.conflicts, 1u);
    EXPECT_TRUE(ctx.needs_rerun);
}

// A file edited in place after the round looked at it is not the version the server deleted:
// it stays, with its row, and the next round sends it back to the server.
TEST_F(ExecutorTest, DeleteLocalKeepsAFileEditedSinceTheRoundLooked) {
    const auto node = *drive().write_file("a.txt", "a");
    write_local("a.txt", "a");
    record_file(node, "a.txt");
    {
        std::ofstream edit(root / "a.txt", std::ios::trunc);
        edit << "edited in place";
    }
    auto ctx = context();
    ASSERT_EQ(error_text(execute_actions(ctx, DeleteLocal{.id = node.id, .path = "a.txt"})),
              "success");
    EXPECT_EQ(read_file(root / "a.txt"), "edited in place");
    EXPECT_TRUE(store->get_node(kDriveWorkspace, node.id).value());
    EXPECT_EQ(ctx.summary.deleted, 0u);
    EXPECT_EQ(ctx.summary.skipped, 1u);
    EXPECT_TRUE(trash.trashed.empty());
}

// A folder deleted on the server goes locally only with what the plan deleted in it first: an
// item kept back or made since keeps it; ignored names and links do not.
TEST_F(ExecutorTest, DeleteLocalKeepsAFolderThatStillHoldsAnItem) {
    const auto kept = *drive().make_folders("kept");
    const auto gone = *drive().make_folders("gone");
    record_folder(kept, "kept");
    record_folder(gone, "gone");
    write_local("kept/new.txt", "made since");
    write_local("gone/.DS_Store", "junk");
    std::filesystem::create_symlink("/tmp", root / "gone" / "link");
    auto ctx = context();
    for (const auto& [node, path] : {std::pair{kept, "kept"}, std::pair{gone, "gone"}}) {
        ASSERT_EQ(error_text(execute_actions(ctx, DeleteLocal{.id = node.id, .path = path})),
                  "success");
    }
    EXPECT_EQ(read_file(root / "kept/new.txt"), "made since");
    EXPECT_FALSE(std::filesystem::exists(root / "gone"));
    EXPECT_EQ(ctx.summary.deleted, 1u);
    EXPECT_EQ(ctx.summary.skipped, 1u);
}

TEST_F(ExecutorTest, DeleteLocalFallsBackToTheInternalTrashAndNeverHardDeletes) {
    write_local("a.txt", "a");
    write_local("b.txt", "b");
    trash.refuse = true;
    auto ctx = context();
    ASSERT_EQ(error_text(execute_actions(ctx, DeleteLocal{.id = "a", .path = "a.txt"})), "success");
    ASSERT_TRUE(std::filesystem::exists(root / ".zavik/trash"));
    const auto first = *std::filesystem::directory_iterator(root / ".zavik/trash");
    EXPECT_THAT(first.path().filename().string(), ::testing::EndsWith("-a.txt"));
    EXPECT_EQ(read_file(first.path()), "a");

    std::filesystem::remove_all(root / ".zavik");
    temp.write("root/.zavik", "a file where the trash folder belongs");
    ::testing::internal::CaptureStderr();
    auto failed = execute_actions(ctx, DeleteLocal{.id = "b", .path = "b.txt"});
    const auto said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error_text(failed),
              "io error: could not trash or relocate " + (root / "b.txt").string());
    EXPECT_THAT(said, HasSubstr("zavik-sync-core: internal trash fallback ALSO failed for " +
                                (root / "b.txt").string()));
    EXPECT_EQ(read_file(root / "b.txt"), "b");
}

TEST_F(ExecutorTest, UploadOfANewFileSettlesItsJournalOpAndProvisionalId) {
    write_local("docs/new.txt", "fresh");
    const auto docs = *drive().make_folders("docs");
    record_folder(docs, "docs");
    ASSERT_TRUE(store->upsert_local_pending(kDriveWorkspace, "docs/new.txt", "prov-1"));
    auto ctx = context();
    ASSERT_EQ(
        error_text(execute_actions(
            ctx,
            Upload{
                .new_item = true, .hash = {}, .size = 5, .id = "prov-1", .path = "docs/new.txt"})),
        "success");

    const auto node = drive().node_at("docs/new.txt");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->content_hash, common::sha256_hex("fresh"));
    EXPECT_EQ(ctx.created_ids.at("prov-1"), node->id);
    const auto row = store->get_node(kDriveWorkspace, node->id).value();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->rel_path, "docs/new.txt");
    EXPECT_EQ(row->local_size, 5);
    EXPECT_FALSE(store->get_local_pending(kDriveWorkspace, "docs/new.txt").value());
    EXPECT_THAT(store->journal_pending_ops(kDriveWorkspace).value(), IsEmpty());
    EXPECT_EQ(ctx.summary.uploaded, 1u);
}

TEST_F(ExecutorTest, UploadIntoAFolderTheServerDoesNotHaveIsSkippedNotSentToTheRoot) {
    write_local("missing/new.txt", "x");
    auto ctx = context();
    ASSERT_EQ(
        error_text(execute_actions(
            ctx,
            Upload{.new_item = true, .hash = {}, .size = 1, .id = "p", .path = "missing/new.txt"})),
        "success");
    EXPECT_EQ(ctx.summary.skipped, 1u);
    EXPECT_TRUE(ctx.needs_rerun);
    EXPECT_EQ(server->faults().request_count("upload"), 0u);
}

TEST_F(ExecutorTest, UploadMeetingAnExistingNameDropsItsOpAndCountsAConflict) {
    ASSERT_TRUE(drive().write_file("same.txt", "theirs"));
    write_local("same.txt", "mine");
    auto ctx = context();
    ASSERT_EQ(
        error_text(execute_actions(
            ctx, Upload{.new_item = true, .hash = {}, .size = 4, .id = "p", .path = "same.txt"})),
        "success");
    EXPECT_EQ(ctx.summary.conflicts, 1u);
    EXPECT_TRUE(ctx.needs_rerun);
    EXPECT_THAT(store->journal_pending_ops(kDriveWorkspace).value(), IsEmpty());
}

// The local drive server reads the body of an upload it refuses: left unread, its bytes were
// taken for the next request on the connection, and every later upload was answered 414.
TEST_F(ExecutorTest, AnUploadAfterARefusedOneIsAnsweredForItself) {
    const auto node = *drive().write_file("big.bin", "old");
    write_local("big.bin", std::string(200 * 1024, 'x'));
    record_file(node, "big.bin");
    server->faults().add({.operation = "overwrite", .status = 500, .times = 1});
    auto ctx = context();
    const Upload upload{
        .new_item = false, .hash = {}, .size = 200 * 1024, .id = node.id, .path = "big.bin"};
    EXPECT_EQ(error_text(execute_actions(ctx, upload)),
              "transient error: 500 Internal Server Error: injected fault");
    ASSERT_EQ(error_text(execute_actions(ctx, upload)), "success");
    EXPECT_EQ(ctx.summary.uploaded, 1u);
}

TEST_F(ExecutorTest, ATransientUploadFailureStopsThePlanAndKeepsTheOp) {
    write_local("a.txt", "a");
    server->faults().add({.operation = "upload", .status = 503});
    auto ctx = context();
    auto done = execute_actions(
        ctx, Upload{.new_item = true, .hash = {}, .size = 1, .id = "p", .path = "a.txt"});
    ASSERT_FALSE(done);
    EXPECT_EQ(std::get<api::ApiError>(done.error().value).kind(), api::ApiError::Kind::Transient);
    EXPECT_EQ(store->journal_pending_ops(kDriveWorkspace).value().size(), 1u);
}

TEST_F(ExecutorTest, ARestoredItemReplacesTheRowOfItsOldId) {
    const auto old_file = *drive().write_file("r.txt", "old");
    const auto old_folder = *drive().make_folders("f");
    write_local("r.txt", "restored");
    record_file(old_file, "r.txt");
    record_folder(old_folder, "f");
    ASSERT_TRUE(drive().remove_at("r.txt"));
    ASSERT_TRUE(drive().remove_at("f"));
    local.insert(TreeNode{
        .id = old_folder.id, .name = "f", .parent = {}, .content = {}, .kind = NodeKind::Folder});

    auto ctx = context();
    ASSERT_EQ(
        error_text(execute_actions(
            ctx, CreateRemoteFolder{.parent = std::nullopt, .id = old_folder.id, .name = "f"})),
        "success");
    ASSERT_EQ(
        error_text(execute_actions(
            ctx,
            Upload{.new_item = true, .hash = {}, .size = 8, .id = old_file.id, .path = "r.txt"})),
        "success");
    std::vector<std::string> rows;
    const auto stored = store->list_nodes(kDriveWorkspace).value();
    for (const auto& row : stored) {
        rows.push_back(
            row.rel_path +
            (row.remote_id == old_file.id || row.remote_id == old_folder.id ? " (old id)" : ""));
    }
    std::ranges::sort(rows);
    EXPECT_THAT(rows, ElementsAre("f", "r.txt"));
}

// A folder restored on the server under a new id and then renamed locally receives its files
// under that new id.
TEST_F(ExecutorTest, ARestoredFolderRenamedLocallyTakesItsNewFiles) {
    const auto old_folder = *drive().make_folders("f");
    write_local("f/new.txt", "new");
    record_folder(old_folder, "f");
    ASSERT_TRUE(drive().remove_at("f"));
    local.insert(TreeNode{
        .id = old_folder.id, .name = "f", .parent = {}, .content = {}, .kind = NodeKind::Folder});
    auto ctx = context();
    for (const PlanOp& op :
         {PlanOp{CreateRemoteFolder{.parent = std::nullopt, .id = old_folder.id, .name = "g"}},
          PlanOp{MoveLocal{.to_parent = ParentUnchanged{},
          .to_name = "g",
          .id = old_folder.id,
          .from_path = "f"}},
          PlanOp{
              Upload{.new_item = true, .hash = {}, .size = 3, .id = "p", .path = "g/new.txt"}}}) {
        ASSERT_EQ(error_text(execute_actions(ctx, op)), "success");
    }
    EXPECT_EQ(ctx.summary.conflicts, 0u);
    EXPECT_EQ(tirva::testing::server_layout(drive()),
              (tirva::testing::Layout{{"g", "<dir>"}, {"g/new.txt", "new"}}));
}

// A new local folder created on the server and then given another name locally in the same
// plan (moved aside from a place the server's item takes) keeps its row at its final path.
TEST_F(ExecutorTest, AFolderCreatedOnTheServerAndRenamedLocallyIsRecordedWhereItEnds) {
    write_local("f/x.txt", "x");
    local.insert(
        TreeNode{.id = "p", .name = "f", .parent = {}, .content = {}, .kind = NodeKind::Folder});
    auto ctx = context();
    ASSERT_EQ(error_text(execute_actions(
                  ctx, CreateRemoteFolder{.parent = std::nullopt, .id = "p", .name = "g"})),
              "success");
    ASSERT_EQ(error_text(execute_actions(ctx, MoveLocal{.to_parent = ParentUnchanged{},
                                                        .to_name = "g",
                                                        .id = "p",
                                                        .from_path = "f"})),
              "success");
    const auto row = store->get_node(kDriveWorkspace, ctx.created_ids.at("p")).value();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->rel_path, "g");
    EXPECT_EQ(row->name, "g");
}

// A name given on both sides: the local move runs first, and the server's rename that follows
// keeps the row at the item's new local path, not at the one the round found.
TEST_F(ExecutorTest, ARenameOnBothSidesLeavesTheRowAtTheNewLocalPath) {
    const auto node = *drive().write_file("a.txt", "a");
    write_local("a.txt", "a");
    record_file(node, "a.txt");
    local.insert(TreeNode{.id = node.id,
                          .name = "a.txt",
                          .parent = {},
                          .content = NodeContent{node.content_hash, node.size_bytes},
                          .kind = NodeKind::File});
    auto ctx = context();
    ASSERT_EQ(error_text(execute_actions(ctx, MoveLocal{.to_parent = ParentUnchanged{},
                                                        .to_name = "b.txt",
                                                        .id = node.id,
                                                        .from_path = "a.txt"})),
              "success");
    ASSERT_EQ(
        error_text(execute_actions(
            ctx, MoveRemote{.to_parent = ParentUnchanged{}, .to_name = "b.txt", .id = node.id})),
        "success");
    const auto row = store->get_node(kDriveWorkspace, node.id).value();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->rel_path, "b.txt");
    EXPECT_EQ(row->name, "b.txt");
}

// A new local folder makes way for a server folder of its name: it moves to a temporary name,
// is created on the server (its subfolder too) under a conflict-copy name, then takes that name
// locally. The folders are recorded where they are at each step, so the files uploaded
// afterwards find their server folder.
TEST_F(ExecutorTest, ANewFolderSentAsideKeepsItsSubfoldersReachable) {
    write_local("x/q/f.txt", "f");
    local.insert(
        TreeNode{.id = "p", .name = "x", .parent = {}, .content = {}, .kind = NodeKind::Folder});
    local.insert(
        TreeNode{.id = "q", .name = "q", .parent = "p", .content = {}, .kind = NodeKind::Folder});
    auto ctx = context();
    for (const PlanOp& op :
         {PlanOp{MoveLocal{
              .to_parent = ParentUnchanged{}, .to_name = "tmp", .id = "p", .from_path = "x"}},
          PlanOp{CreateRemoteFolder{.parent = std::nullopt, .id = "p", .name = "x (copy)"}},
          PlanOp{CreateRemoteFolder{.parent = "p", .id = "q", .name = "q"}},
          PlanOp{MoveLocal{.to_parent = ParentUnchanged{},
          .to_name = "x (copy)",
          .id = "p",
          .from_path = "tmp"}},
          PlanOp{Upload{
              .new_item = true, .hash = {}, .size = 1, .id = "f", .path = "x (copy)/q/f.txt"}}}) {
        ASSERT_EQ(error_text(execute_actions(ctx, op)), "success");
    }
    EXPECT_EQ(ctx.summary.skipped, 0u);
    EXPECT_EQ(tirva::testing::server_layout(drive()),
              (tirva::testing::Layout{
                  {"x (copy)", "<dir>"}, {"x (copy)/q", "<dir>"}, {"x (copy)/q/f.txt", "f"}}));
}

// The server refusing to take a deleted file back leaves no row of its old node: the store
// would otherwise believe the server still holds it.
TEST_F(ExecutorTest, ARestoreTheServerRefusesKeepsNoRowOfTheOldNode) {
    const auto old_file = *drive().write_file("r.txt", "old");
    write_local("r.txt", "restored");
    record_file(old_file, "r.txt");
    ASSERT_TRUE(drive().remove_at("r.txt"));
    server->faults().add({.operation = "upload", .status = 409, .times = 1});
    auto ctx = context();
    ASSERT_EQ(
        error_text(execute_actions(
            ctx,
            Upload{.new_item = true, .hash = {}, .size = 8, .id = old_file.id, .path = "r.txt"})),
        "success");
    EXPECT_EQ(ctx.summary.conflicts, 1u);
    EXPECT_FALSE(store->get_node(kDriveWorkspace, old_file.id).value());
    EXPECT_THAT(store->journal_pending_ops(kDriveWorkspace).value(), IsEmpty());
}

TEST_F(ExecutorTest, LargeFilesGoThroughASessionInPartsOfTheServersSize) {
    struct Case {
        std::uint64_t size;
        std::uint64_t single_requests;
        std::uint64_t parts;
    };
    for (const auto& [size, single_requests, parts] :
         {Case{SINGLE_UPLOAD_MAX, 1, 0}, Case{SINGLE_UPLOAD_MAX + 1, 0, 2},
          Case{20 * 1024 * 1024, 0, 3}}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>(i * 7 % 251);
        const auto name = std::to_string(size) + ".bin";
        write_local(name, content);
        server->faults().reset_counts();
        auto ctx = context();
        ASSERT_EQ(
            error_text(execute_actions(
                ctx, Upload{.new_item = true, .hash = {}, .size = size, .id = name, .path = name})),
            "success");
        const auto node = drive().node_at(name);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->content_hash, common::sha256_hex(content)) << size;
        EXPECT_EQ(server->faults().request_count("upload"), single_requests) << size;
        EXPECT_EQ(server->faults().request_count("upload_part"), parts) << size;
    }
}

// Cuts the local file short once the upload session is open, so that a later part cannot be
// read whole.
class ShrinkingAfterSessionOpens final : public testing::ForwardingDriveApi {
  public:
    ShrinkingAfterSessionOpens(api::DriveApi& inner, std::filesystem::path file)
        : ForwardingDriveApi(inner), file_(std::move(file)) {}
    [[nodiscard]] api::ApiResult<api::UploadSession> create_upload_session(
        std::string_view name, const std::optional<std::string>& parent_id, std::uint64_t size,
        const std::optional<std::string>& mime_type, bool overwrite) override {
        std::filesystem::resize_file(file_, SINGLE_UPLOAD_MAX + 1);
        return ForwardingDriveApi::create_upload_session(name, parent_id, size, mime_type,
                                                         overwrite);
    }

  private:
    std::filesystem::path file_;
};

// Each part is read while the one before it is sent: a failure of either stops the upload
// there, sends no later part and aborts the session.
TEST_F(ExecutorTest, ASessionUploadStoppedByAFailureSendsNoLaterPartAndAbortsTheSession) {
    constexpr std::uint64_t kSize = 20 * 1024 * 1024;  // three parts
    const auto file = write_local("big.bin", std::string(kSize, 'b'));
    ShrinkingAfterSessionOpens shrinking(*client, file);
    struct Case {
        std::string what;
        api::DriveApi* api;
        bool refuse_parts;
        std::string error;
    };
    for (const auto& [what, api, refuse_parts, error] :
         {Case{"the server refuses part 1", client.get(), true,
               "api: 400 Bad Request: injected fault"},
          Case{"the file is cut short before part 2", &shrinking, false, "io: early eof"}}) {
        std::filesystem::resize_file(file, kSize);
        server->faults().clear();
        server->faults().reset_counts();
        if (refuse_parts) server->faults().add({.operation = "upload_part", .status = 400});
        auto uploaded = upload_file(*api, RootFiles(sync_root.dir()), "big.bin", "big.bin",
                                    std::nullopt, std::nullopt, std::nullopt);
        ASSERT_FALSE(uploaded) << what;
        const auto* io = std::get_if<UploadIoError>(&uploaded.error());
        EXPECT_EQ(io ? "io: " + io->message
                     : "api: " + std::get<api::ApiError>(uploaded.error()).message(),
                  error)
            << what;
        EXPECT_EQ(server->faults().request_count("upload_part"), 1u) << what;
        EXPECT_EQ(server->faults().request_count("complete_upload"), 0u) << what;
        EXPECT_EQ(server->faults().request_count("abort_upload"), 1u) << what;
        EXPECT_FALSE(drive().node_at("big.bin")) << what;
    }
}

// The row agrees with the server about the content it took, and has no time, so that the
// next round hashes the file again and finds the edit.
TEST_F(ExecutorTest, AFileChangedDuringItsUploadIsStoredWithTheSentSizeAndNoTime) {
    const auto file = write_local("a.txt", "first");
    testing::AppendingDuringUploads editing(*client, file);
    auto ctx = context(&editing);
    ASSERT_EQ(
        error_text(execute_actions(
            ctx, Upload{.new_item = true, .hash = {}, .size = 5, .id = "p", .path = "a.txt"})),
        "success");
    const auto row = store->get_node(kDriveWorkspace, drive().node_at("a.txt")->id).value();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->content_hash, common::sha256_hex("first"));
    EXPECT_EQ(row->local_size, 5);
    EXPECT_FALSE(row->local_mtime_ns);
    EXPECT_EQ(read_file(file), "first more");
}

// A name too long for the file system belongs to its item alone: that operation is left out
// with every later one that acts on the item, below it, or on a place it was to leave or take
// (its folder's deletion would take the file along); the rest of the plan runs.
TEST_F(ExecutorTest, AnOperationItsItemRefusesIsLeftOutWithWhatDependsOnIt) {
    const auto folder = *drive().make_folders("d");
    const auto file = *drive().write_file("d/f.txt", "kept");
    write_local("d/f.txt", "kept");
    record_folder(folder, "d");
    record_file(file, "d/f.txt");
    const auto other = *drive().write_file("other.txt", "other");
    const std::string too_long(300, 'm');
    const std::string too_long_too(300, 'u');
    const std::vector<PlanOp> ops{
        MoveLocal{ParentUnchanged{}, too_long, file.id, "d/f.txt"},
        Upload{.new_item = false, .hash = {}, .size = 4, .id = file.id, .path = "d/f.txt"},
        DeleteLocal{folder.id, "d"}, download_of(other, "other.txt"),
        Upload{.new_item = true, .hash = {}, .size = 1, .id = "new", .path = too_long_too}};
    auto ctx = context();

    ASSERT_EQ(error_text(execute_plan(ctx, ops)), "success");
    EXPECT_THAT(ctx.item_failures,
                ElementsAre(ItemFailure{"d/f.txt", "File name too long (os error 36)"},
                            ItemFailure{too_long_too, "File name too long (os error 36)"}));
    EXPECT_EQ(ctx.summary.skipped, 4u);
    EXPECT_EQ(ctx.summary.downloaded, 1u);
    EXPECT_TRUE(ctx.needs_rerun);
    EXPECT_TRUE(ctx.keep_cursor);  // the local move was the server's
    EXPECT_EQ(read_file(root / "d/f.txt"), "kept");
    EXPECT_EQ(read_file(root / "other.txt"), "other");
    EXPECT_TRUE(trash.trashed.empty());
    EXPECT_TRUE(store->get_node(kDriveWorkspace, folder.id).value());
    // The upload that could not open its file leaves no op to hold up later passes.
    EXPECT_THAT(store->journal_pending_ops(kDriveWorkspace).value(), IsEmpty());

    // A local change left out alone reads no server change again.
    auto upload_only = context();
    ASSERT_EQ(error_text(execute_plan(upload_only, std::span(ops).subspan(4))), "success");
    EXPECT_EQ(upload_only.item_failures.size(), 1u);
    EXPECT_FALSE(upload_only.keep_cursor);
}

}  // namespace
}  // namespace tirva::sync
