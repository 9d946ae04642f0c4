// How long the scan of 101,000 entries takes, with the folders at the root and with them all
// under one top folder, against `find -printf` reading the same records.
#include <benchmark/benchmark.h>

#include "bench_tree.hpp"
#include "tirva/sync/scan/scan.hpp"

namespace tirva::sync {
namespace {

const tirva::testing::TempDir& tree() { return bench::tree_of_101000_entries(); }

void scan(benchmark::State& state, const std::filesystem::path& root) {
    std::size_t entries = 0;
    for (auto _ : state) {
        const auto result = scan_local_tree(root);
        entries = result.entries.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["entries"] = static_cast<double>(entries);
}

// The trees are made before the clock starts.
void ScanOf101000Entries(benchmark::State& state) { scan(state, tree().path()); }
BENCHMARK(ScanOf101000Entries)->Unit(benchmark::kMillisecond)->UseRealTime();

void ScanOf101000EntriesInOneTopFolder(benchmark::State& state) {
    scan(state, bench::tree_of_101000_entries_in_one_folder().path());
}
BENCHMARK(ScanOf101000EntriesInOneTopFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same per-entry records (type, size, time, device and inode) from find.
void FindPrintfOf101000Entries(benchmark::State& state) {
    bench::time_command(
        state, "find '" + tree().path().string() + "' -printf '%y %s %T@ %D:%i %P\\n' > /dev/null");
}
BENCHMARK(FindPrintfOf101000Entries)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tirva::sync
