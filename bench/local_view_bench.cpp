// How long the local phase of a round (scan, then local view) takes over 100,000 files: the
// first time, when every file is new and hashed and gets a provisional id, against find piping
// every file to `openssl dgst`; and when nothing changed since the rows were written, against
// find -printf reading the same records.
#include <benchmark/benchmark.h>

#include <vector>

#include "alloc_meter.hpp"
#include "bench_tree.hpp"
#include "tirva/sync/local_view/local_view.hpp"
#include "tirva/sync/scan/scan.hpp"
#include "tirva/sync/store/store.hpp"

namespace tirva::sync {
namespace {

const tirva::testing::TempDir& tree() { return bench::tree_of_101000_entries(); }

Store fresh_store(const std::filesystem::path& file) {
    // SQLite can keep a -wal and a -shm file beside the database, and a new database must not meet
    // those of an old one. Removing a file that does not exist is no error, so the first call
    // works too.
    std::filesystem::remove(file);
    std::filesystem::remove(file.string() + "-wal");
    std::filesystem::remove(file.string() + "-shm");
    auto store = open_store(file);
    if (!store) throw std::runtime_error(store.error().message());
    return std::move(*store);
}

OpenDirectory open_tree() {
    auto root = RealLocalFileSystem().open_root(tree().path());
    if (!root) throw std::runtime_error(root.error());
    return std::move(*root);
}

// The scan is made in here, so its time and memory count in both benchmarks. `rows` decides the
// case: empty rows make every file new, rows that describe the tree make it unchanged.
[[nodiscard]] std::expected<LocalView, LocalViewError> local_phase(Store& store,
                                                                   const BaseRows& rows) {
    const auto scan = scan_local_tree(tree().path());
    return build_local_view(store, "drive", scan, rows, {}, open_tree());
}

void FirstLocalViewOf100000Files(benchmark::State& state) {
    (void)tree();  // made before the clock starts
    tirva::testing::TempDir dir;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration gets an empty store, so nothing recorded by the one before can spare it
        // work. The previous store is destroyed at the end of its iteration, before its files are
        // removed here.
        auto store = fresh_store(dir / "sync.db");
        state.ResumeTiming();
        auto view = local_phase(store, {});
        if (!view) {
            state.SkipWithError("local view failed");
            break;
        }
    }
}
BENCHMARK(FirstLocalViewOf100000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

void FindPipedToOpensslDgstOf100000Files(benchmark::State& state) {
    // The names contain spaces, as in "folder 3/file 7.txt", so find and xargs separate them with
    // zero bytes. tree() is called while the command is put together, before the timed loop, so
    // making the files is not timed even when this benchmark runs alone.
    bench::time_command(state, "find '" + tree().path().string() +
                                   "' -type f -print0 | xargs -0 openssl dgst -sha256 > /dev/null");
}
BENCHMARK(FindPipedToOpensslDgstOf100000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rows a round leaves behind for the tree as it is now.
std::vector<NodeRow> rows_describing_the_tree(Store& store) {
    // A first view over no rows supplies the ids and hashes, which are then joined to the scan's
    // entries by path.
    const auto scan = scan_local_tree(tree().path());
    auto view = build_local_view(store, "drive", scan, {}, {}, open_tree());
    if (!view) throw std::runtime_error("local view failed");
    std::vector<NodeRow> rows;
    rows.reserve(scan.entries.size());
    for (const auto& entry : scan.entries) {
        const auto& id = view->ids_by_path.at(entry.rel_path);
        const TreeNode& node = view->tree.at(id);
        // File id and time are copied from the scan, and the size below as well, so a later scan
        // of the untouched tree finds the same values. A node without a parent gives a row without
        // one.
        NodeRow row{.workspace_id = "drive",
                    .remote_id = id.str(),
                    .kind = entry.kind,
                    .parent_remote_id = std::optional<std::string>(node.parent),
                    .name = node.name,
                    .rel_path = entry.rel_path,
                    .content_hash = std::nullopt,
                    .etag = "e",
                    .file_id = entry.file_id,
                    .local_size = std::nullopt,
                    .local_mtime_ns = entry.mtime_ns};
        // Nodes without content, such as folders, keep a null hash and size.
        if (node.content) {
            row.content_hash = text_of(node.content->hash);
            row.local_size = static_cast<std::int64_t>(entry.size);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void NoChangeLocalViewOf100000Files(benchmark::State& state) {
    tirva::testing::TempDir dir;
    auto store = fresh_store(dir / "sync.db");
    // The rows are made before the loop, so they are already part of `before` and do not count
    // towards the peak.
    const BaseRows rows(rows_describing_the_tree(store));
    std::size_t peak = 0;
    for (auto _ : state) {
        // The peak restarts at what is held now, so the difference below is what the phase itself
        // added: 50 MB held before and a peak of 80 MB give 30 MB.
        bench::reset_peak();
        const auto before = bench::bytes_held();
        auto view = local_phase(store, rows);
        peak = bench::peak_bytes_held() - before;
        // A provisional id means that some file did not match its row, and the run would then no
        // longer measure the unchanged case.
        if (!view || !view->provisional.empty()) {
            state.SkipWithError("local view failed or found new files");
            break;
        }
    }
    // Each folder is an entry besides its 100 files, which makes 1,000 * 101 = 101,000. The peak
    // is the last iteration's.
    state.counters["peak_bytes_per_entry"] =
        static_cast<double>(peak) / (bench::kTreeFolders * (bench::kTreeFilesPerFolder + 1));
}
BENCHMARK(NoChangeLocalViewOf100000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

void FindPrintfOf100000Files(benchmark::State& state) {
    bench::time_command(
        state, "find '" + tree().path().string() + "' -printf '%y %s %T@ %D:%i %P\\n' > /dev/null");
}
BENCHMARK(FindPrintfOf100000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tirva::sync
