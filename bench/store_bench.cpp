// How long the store takes to write and list 100,000 node rows, against SQLite itself writing
// the same rows with one prepared statement in one transaction; and how much memory listing
// them holds at its peak, against the size of the rows it returns.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "alloc_meter.hpp"
#include "tirva/sync/store/store.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::sync {
namespace {

constexpr int kRows = 100'000;
// A fiftieth of kRows, because each of these rows costs a commit; compare this benchmark with the
// others by time per row.
constexpr int kRowsOneByOne = 2'000;

// `prefix` and `number` with zeros between them, `width` characters in all.
std::string padded(std::string prefix, int number, std::size_t width) {
    // For "node-", 42 and 36 the prefix grows to 34 characters, "node-" and 29 zeros, and the two
    // digits follow. `width` must hold the prefix and the digits together, since a smaller one
    // would cut the prefix.
    const auto digits = std::to_string(number);
    prefix.resize(width - digits.size(), '0');
    return prefix + digits;
}

// Builds the same rows on every call, so that all contenders write equal data. Each folder has 100
// files: row 250 is "folder 2/file 250.txt", and its parent id ends in 2. Only files get rows, and
// every optional field is filled, which the SQLite benchmark relies on when it dereferences them.
std::vector<NodeRow> node_rows(int count) {
    std::vector<NodeRow> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string name = "file " + std::to_string(i) + ".txt";
        rows.push_back(NodeRow{.workspace_id = "drive",
                               .remote_id = padded("node-", i, 36),
                               .kind = NodeKind::File,
                               .parent_remote_id = padded("folder-", i / 100, 36),
                               .name = name,
                               .rel_path = "folder " + std::to_string(i / 100) + "/" + name,
                               .content_hash = padded("", i, 64),
                               .etag = padded("etag-", i, 20),
                               .file_id = "64769:" + std::to_string(1'000'000 + i),
                               .local_size = i,
                               .local_mtime_ns = UnixNanos{1'700'000'000'000'000'000} + i});
    }
    return rows;
}

// Counts characters only, not the numbers or the strings' own overhead, and an absent field counts
// as 0. Row 250 of node_rows gives 207: 161 for the five fields of fixed length, 12 for the name,
// 21 for the path and 13 for the file id.
std::size_t text_bytes(const std::vector<NodeRow>& rows) {
    std::size_t bytes = 0;
    for (const auto& row : rows) {
        bytes += row.workspace_id.size() + row.remote_id.size() + row.name.size() +
                 row.rel_path.size() + row.etag.size() + row.parent_remote_id.value_or("").size() +
                 row.content_hash.value_or("").size() + row.file_id.value_or("").size();
    }
    return bytes;
}

Store fresh_store(const tirva::testing::TempDir& dir) {
    auto store = open_store(dir / "sync.db");
    if (!store) throw std::runtime_error(store.error().message());
    return std::move(*store);
}

// Times `write` (called with a new, empty store) once per iteration.
template <typename Write>
void time_writes_into_fresh_stores(benchmark::State& state, Write write) {
    for (auto _ : state) {
        state.PauseTiming();
        // Declared before the store, so the store is destroyed first and its folder after it.
        tirva::testing::TempDir dir;
        auto store = fresh_store(dir);
        state.ResumeTiming();
        if (auto written = write(store); !written) {
            state.SkipWithError(written.error().message().c_str());
        }
    }
}

void UpsertNodesOf100000Rows(benchmark::State& state) {
    // Built once outside the loop and passed by reference, so making the rows is not part of the
    // time.
    const auto rows = node_rows(kRows);
    time_writes_into_fresh_stores(state, [&](Store& store) { return store.upsert_nodes(rows); });
}
BENCHMARK(UpsertNodesOf100000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

// Row writes that are not batched: each upsert_node commits on its own.
void UpsertNodeOneByOneOf2000Rows(benchmark::State& state) {
    const auto rows = node_rows(kRowsOneByOne);
    // The return type is spelled out because the lambda also returns `{}`, from which none can be
    // deduced. The first row that fails ends the writes and is reported as the iteration's error.
    time_writes_into_fresh_stores(state, [&](Store& store) -> StoreResult<void> {
        for (const auto& row : rows) {
            if (auto written = store.upsert_node(row); !written) return written;
        }
        return {};
    });
}
BENCHMARK(UpsertNodeOneByOneOf2000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: SQLite's C interface, one statement prepared once, one transaction.
void SqliteOneTransactionOf100000Rows(benchmark::State& state) {
    const auto rows = node_rows(kRows);
    for (auto _ : state) {
        state.PauseTiming();
        tirva::testing::TempDir dir;
        { auto schema = fresh_store(dir); }
        // The store opened just above has created the tables and is closed again, so this
        // connection inserts into the same schema that the store writes to.
        sqlite3* db = nullptr;
        sqlite3_open((dir / "sync.db").c_str(), &db);
        state.ResumeTiming();
        // Without an explicit transaction SQLite would commit after every insert, and the commits
        // would dominate the time.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        // The kind is a literal, as all rows are files, so eleven columns need only ten
        // parameters. Preparing is timed, but happens once per iteration.
        sqlite3_prepare_v2(db,
                           "INSERT INTO nodes (workspace_id, remote_id, kind, parent_remote_id, "
                           "name, rel_path, content_hash, etag, file_id, local_size, "
                           "local_mtime_ns) VALUES (?1, ?2, 'file', ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                           "?10)",
                           -1, &insert, nullptr);
        for (const auto& row : rows) {
            // The time is bound as decimal text, so row 5 gives "1700000000000000005".
            const auto mtime = std::to_string(static_cast<long long>(*row.local_mtime_ns));
            // A length of -1 lets SQLite read up to the terminating zero, and SQLITE_TRANSIENT
            // makes it take its own copy, so `mtime` may go at the end of each pass.
            sqlite3_bind_text(insert, 1, row.workspace_id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, row.remote_id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, row.parent_remote_id->c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, row.name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 5, row.rel_path.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 6, row.content_hash->c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 7, row.etag.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 8, row.file_id->c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 9, *row.local_size);
            sqlite3_bind_text(insert, 10, mtime.c_str(), -1, SQLITE_TRANSIENT);
            // An insert returns no rows, so one step must finish it. Anything else stops the
            // entire program, since a reference with missing rows would be worthless.
            if (sqlite3_step(insert) != SQLITE_DONE) {
                std::fprintf(stderr, "insert failed: %s\n", sqlite3_errmsg(db));
                std::abort();
            }
            // A statement that has been stepped must be reset before new values can be bound for
            // the next row.
            sqlite3_reset(insert);
        }
        // The statement has to be finalized before the connection closes, because sqlite3_close
        // refuses while one is still open.
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        // The commit above is timed, but closing the connection is not. The clock must run again
        // afterwards, because the next iteration begins by pausing it.
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
}
BENCHMARK(SqliteOneTransactionOf100000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times `list` (called with a store of 100,000 rows) and gives the peak memory it held, and the
// text the rows carry as `data_of` counts it.
template <typename List, typename DataOf>
void measure_listing(benchmark::State& state, List list, DataOf data_of) {
    tirva::testing::TempDir dir;
    auto store = fresh_store(dir);
    // The vector passed in is a temporary that is freed before the loop, so it does not add to the
    // measured peak.
    if (auto written = store.upsert_nodes(node_rows(kRows)); !written) {
        state.SkipWithError(written.error().message().c_str());
        return;
    }
    std::size_t peak = 0;
    std::size_t data = 0;
    for (auto _ : state) {
        bench::reset_peak();
        const auto before = bench::bytes_held();
        // The result is still alive when the peak is read, so the peak covers the returned rows
        // and whatever else the listing held beside them.
        auto rows = list(store);
        peak = bench::peak_bytes_held() - before;
        if (!rows) state.SkipWithError(rows.error().message().c_str());
        // Counting the text can itself allocate a lot, as the compact form is expanded for it, so
        // it runs with the clock stopped and after the peak has been read.
        state.PauseTiming();
        data = rows ? data_of(*rows) : 0;
        state.ResumeTiming();
    }
    // Both figures are from the last iteration, in units of 1,000,000 bytes; their ratio shows how
    // much memory the listing needs for each byte of text.
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["text_MB"] = static_cast<double>(data) / 1e6;
}

// Peak memory held while listing, against the text the rows carry.
void ListNodesOf100000Rows(benchmark::State& state) {
    measure_listing(
        state, [](Store& store) { return store.list_nodes("drive"); },
        [](const std::vector<NodeRow>& rows) { return text_bytes(rows); });
}
BENCHMARK(ListNodesOf100000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rows read into the compact form a round holds.
void ListBaseRowsOf100000Rows(benchmark::State& state) {
    // The compact rows are expanded to NodeRows before counting, so text_MB means the same here as
    // for list_nodes and the two peaks can be compared directly.
    measure_listing(
        state, [](Store& store) { return store.list_base_rows("drive"); },
        [](const std::shared_ptr<const BaseRows>& rows) {
            std::vector<NodeRow> whole;
            for (BaseRows::Index row = 0; row < rows->size(); ++row) {
                whole.push_back(rows->node_row(row));
            }
            return text_bytes(whole);
        });
}
BENCHMARK(ListBaseRowsOf100000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tirva::sync
