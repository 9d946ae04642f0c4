// The node rows of one workspace as a round holds them: every text in one arena (blocks of
// 1 MiB filled in turn, so that it never moves as it grows), a content hash of 64 lowercase hex
// characters kept as its 32 bytes, one small fixed record per row, and the rows found by remote
// id through one sorted list of row numbers. A round reads 100,000s of
// rows; a NodeRow each would cost several allocations and over 300 bytes before its texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tirva/sync/content_hash.hpp"
#include "tirva/sync/store/rows.hpp"

namespace tirva::sync {

// One row's values, borrowed from wherever they are read (the store's query, a NodeRow).
struct NodeRowText {
    std::string_view remote_id;
    NodeKind kind = NodeKind::File;
    std::optional<std::string_view> parent_remote_id;
    std::string_view name;
    std::string_view rel_path;
    std::optional<std::string_view> content_hash;
    std::string_view etag;
    std::optional<std::string_view> file_id;
    std::optional<std::int64_t> local_size;
    std::optional<UnixNanos> local_mtime_ns;
};

class BaseRows {
  public:
    using Index = std::uint32_t;

    BaseRows() = default;
    explicit BaseRows(std::string workspace_id) : workspace_id_(std::move(workspace_id)) {}
    // The given rows in their order; rows taken whole (by tests and callers that hold them).
    BaseRows(const std::vector<NodeRow>& rows);  // NOLINT(google-explicit-constructor)

    // Makes room for `rows` rows.
    void reserve(std::size_t rows);

    // Appends rows read in bulk; find() sees them once index_by_id() has run.
    void append(const NodeRowText& row);
    void index_by_id();

    // Appends one row whole, or row `row` of `other`; find() sees them once index_by_id() has
    // run.
    void append(const NodeRow& row);
    void append_row_of(const BaseRows& other, Index row);

    // Appends one row and files it at once; a row with the remote id of an earlier one takes
    // its place in find().
    void add(const NodeRow& row);

    std::size_t size() const { return record_count_; }
    bool empty() const { return record_count_ == 0; }

    // The rows' numbers in ascending byte order of their remote ids, one per id (the last filed
    // of each).
    const std::vector<Index>& id_order() const { return by_id_; }

    // The row with this remote id, or none.
    std::optional<Index> find(std::string_view remote_id) const;

    std::string_view remote_id(Index row) const { return text(record_at(row).remote_id); }
    NodeKind kind(Index row) const { return record_at(row).kind; }
    std::optional<std::string_view> parent_remote_id(Index row) const;
    std::string_view name(Index row) const { return text(record_at(row).name); }
    std::string_view rel_path(Index row) const { return text(record_at(row).rel_path); }
    bool has_content_hash(Index row) const { return record_at(row).hash != HashForm::None; }
    // The stored hash, reading back as the text it was given.
    std::optional<ContentHash> content_hash(Index row) const;
    std::string_view etag(Index row) const { return text(record_at(row).etag); }
    std::optional<std::string_view> file_id(Index row) const;
    std::optional<std::int64_t> local_size(Index row) const;
    std::optional<UnixNanos> local_mtime_ns(Index row) const;

    // The row whole, as the store would list it.
    NodeRow node_row(Index row) const;

  private:
    // A text's block (the high bits of `offset`), where it starts in it and its length.
    struct Text {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };
    static constexpr unsigned kBlockBits = 20;
    static constexpr std::size_t kBlockBytes = std::size_t{1} << kBlockBits;
    enum class HashForm : std::uint8_t { None, Bytes, Text };
    struct Record {
        UnixNanos mtime = 0;
        std::int64_t size = 0;
        ContentHash::Bytes hash_bytes{};  // HashForm::Bytes
        Text remote_id, parent, name, rel_path, etag, file_id, hash_text;
        NodeKind kind = NodeKind::File;
        HashForm hash = HashForm::None;
        bool has_parent = false;
        bool has_file_id = false;
        bool has_size = false;
        bool has_mtime = false;
    };

    // Records sit in blocks of a fixed count, so that rows added one by one never move the rows
    // before them (a growing array copies them all and holds both copies meanwhile).
    static constexpr unsigned kRecordBlockBits = 10;
    static constexpr std::size_t kRecordsPerBlock = std::size_t{1} << kRecordBlockBits;
    const Record& record_at(Index row) const {
        return record_blocks_[row >> kRecordBlockBits][row & (kRecordsPerBlock - 1)];
    }
    // A new record at the end, as default-constructed.
    Record& new_record();

    Text keep(std::string_view value);
    std::string_view text(Text at) const {
        return {arena_[at.offset >> kBlockBits].data() + (at.offset & (kBlockBytes - 1)), at.size};
    }
    std::vector<Index>::const_iterator lower_bound(std::string_view remote_id) const;

    std::string workspace_id_;
    // Each block is filled up to kBlockBytes; a longer text has a block of its own.
    std::vector<std::string> arena_;
    std::vector<std::vector<Record>> record_blocks_;  // each reserved for kRecordsPerBlock
    std::size_t record_count_ = 0;
    std::vector<Index> by_id_;  // row numbers in byte order of their remote ids
};

}  // namespace tirva::sync
