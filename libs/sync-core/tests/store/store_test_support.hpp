// Helpers of the store tests: the shared temporary directory, and a second raw connection to the
// store's file for writing fixtures and reading back exactly what is stored.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/sqlite.hpp"
#include "tirva/sync/store/store.hpp"
#include "tirva/testing/temp_dir.hpp"

namespace tirva::sync::testing {

using tirva::testing::TempDir;

// A raw connection to a database file, for fixtures.
class RawDb {
  public:
    explicit RawDb(const std::filesystem::path& file) : connection_(open(file)) {}

    // Runs one statement; a failure fails the test.
    void exec(std::string_view sql) {
        auto done = connection_.execute(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error().message();
    }

    // The rows of a query, each column rendered as text ("NULL" for null).
    std::vector<std::vector<std::string>> rows(std::string_view sql) {
        std::vector<std::vector<std::string>> result;
        auto query = connection_.prepare(sql);
        EXPECT_TRUE(query) << sql;
        if (!query) return result;
        while (query->step().value_or(false)) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(query->handle()); ++i) {
                const auto* text = sqlite3_column_text(query->handle(), i);
                row.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
            }
            result.push_back(std::move(row));
        }
        return result;
    }

    // The single value of a one-row, one-column query.
    std::string value(std::string_view sql) {
        auto result = rows(sql);
        return result.size() == 1 && result[0].size() == 1 ? result[0][0] : "<no single value>";
    }

  private:
    static SqliteConnection open(const std::filesystem::path& file) {
        auto connection =
            SqliteConnection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (!connection) throw std::runtime_error(connection.error().message());
        sqlite3_busy_timeout(connection->handle(), 5000);
        return std::move(*connection);
    }

    SqliteConnection connection_;
};

// A store on a fresh file in its own temporary directory.
struct StoreFixture : ::testing::Test {
    TempDir dir;
    std::filesystem::path file = dir.path() / "sync.db";
    Store store = open_or_throw(file);

    static Store open_or_throw(const std::filesystem::path& path) {
        auto opened = open_store(path);
        if (!opened) throw std::runtime_error(opened.error().message());
        return std::move(*opened);
    }
};

inline NodeRow sample_node(std::string workspace_id, std::string remote_id) {
    NodeRow row;
    row.workspace_id = std::move(workspace_id);
    row.remote_id = std::move(remote_id);
    row.kind = NodeKind::File;
    row.parent_remote_id = "parent-1";
    row.name = "report.txt";
    row.rel_path = "docs/report.txt";
    row.content_hash = std::string(64, 'a');
    row.etag = "\"v1\"";
    row.file_id = "2049:1234";
    row.local_size = 42;
    row.local_mtime_ns = UnixNanos{1'700'000'000} * 1'000'000'000 + 5;
    return row;
}

}  // namespace tirva::sync::testing
