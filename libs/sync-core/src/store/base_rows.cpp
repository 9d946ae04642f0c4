/*
 * Holds node rows compactly: records lie in blocks, and their texts are packed into an arena of
 * larger strings and referred to by a 32-bit position and a length. Appending fills records in
 * arrival order and leaves the id index alone; index_by_id() then sorts the row numbers by remote
 * id and keeps the last row of each id. Lookups search that index, so it must be built after a run
 * of appends and before the first lookup. Only add() keeps it up to date by itself.
 */
#include "tirva/sync/store/base_rows.hpp"

#include <algorithm>
#include <stdexcept>

namespace tirva::sync {
namespace {

NodeRowText text_of(const NodeRow& row) {
    return NodeRowText{.remote_id = row.remote_id,
                       .kind = row.kind,
                       .parent_remote_id = row.parent_remote_id,
                       .name = row.name,
                       .rel_path = row.rel_path,
                       .content_hash = row.content_hash,
                       .etag = row.etag,
                       .file_id = row.file_id,
                       .local_size = row.local_size,
                       .local_mtime_ns = row.local_mtime_ns};
}

}  // namespace

BaseRows::BaseRows(const std::vector<NodeRow>& rows) {
    // The workspace id is held once for the whole list and node_row() gives it to every row, so
    // all rows must be of one workspace; append() does not check this.
    if (!rows.empty()) workspace_id_ = rows.front().workspace_id;
    for (const auto& row : rows) append(row);
    index_by_id();
}

void BaseRows::reserve(std::size_t rows) {
    // Rounds up to whole blocks: if a block held 100 records, 250 rows would need (250 + 99) / 100
    // = 3.
    record_blocks_.reserve((rows + kRecordsPerBlock - 1) / kRecordsPerBlock);
    by_id_.reserve(rows);
}

BaseRows::Record& BaseRows::new_record() {
    // True when the last block is full, and also at the very start, when both sides are 0. Each
    // block reserves its full size, so filling it never moves its records.
    if (record_count_ == record_blocks_.size() * kRecordsPerBlock) {
        record_blocks_.emplace_back().reserve(kRecordsPerBlock);
    }
    ++record_count_;
    return record_blocks_.back().emplace_back();
}

BaseRows::Text BaseRows::keep(std::string_view value) {
    // A text is never split between blocks. One longer than kBlockBytes gets a block of its own
    // size, where it starts at offset 0.
    if (arena_.empty() || arena_.back().size() + value.size() > kBlockBytes) {
        // A position has 32 - kBlockBits bits for the block number; one block more would wrap
        // round to the positions of the first.
        if (arena_.size() == std::size_t{1} << (32 - kBlockBits)) {
            throw std::length_error("node rows exceed 4 GiB of text");
        }
        arena_.emplace_back().reserve(std::max(kBlockBytes, value.size()));
    }
    std::string& block = arena_.back();
    // Block number in the high bits, offset in the low ones: if kBlockBits were 20, offset 5 of
    // the third block would be (2 << 20) | 5 = 2097157.
    const Text at{static_cast<std::uint32_t>(((arena_.size() - 1) << kBlockBits) | block.size()),
                  static_cast<std::uint32_t>(value.size())};
    block.append(value);
    return at;
}

void BaseRows::append(const NodeRowText& row) {
    Record& record = new_record();
    record.remote_id = keep(row.remote_id);
    record.kind = row.kind;
    record.has_parent = row.parent_remote_id.has_value();
    if (row.parent_remote_id) record.parent = keep(*row.parent_remote_id);
    record.name = keep(row.name);
    record.rel_path = keep(row.rel_path);
    if (row.content_hash) {
        // A hash that does not convert to bytes is kept as its text, so content_hash() can still
        // return it.
        if (const auto bytes = ContentHash::bytes_of_hex(*row.content_hash)) {
            record.hash = HashForm::Bytes;
            record.hash_bytes = *bytes;
        } else {
            record.hash = HashForm::Text;
            record.hash_text = keep(*row.content_hash);
        }
    }
    record.etag = keep(row.etag);
    record.has_file_id = row.file_id.has_value();
    if (row.file_id) record.file_id = keep(*row.file_id);
    record.has_size = row.local_size.has_value();
    record.size = row.local_size.value_or(0);
    record.has_mtime = row.local_mtime_ns.has_value();
    record.mtime = row.local_mtime_ns.value_or(0);
}

void BaseRows::append(const NodeRow& row) { append(text_of(row)); }

void BaseRows::append_row_of(const BaseRows& other, Index row) {
    const Record& from = other.record_at(row);
    Record& record = new_record();
    // Brings over the flags, numbers and hash bytes. The text positions copied with them point
    // into the other list's arena, so each one in use is replaced below by a copy in this arena.
    record = from;
    const auto copy = [&](Text at) { return keep(other.text(at)); };
    record.remote_id = copy(from.remote_id);
    if (from.has_parent) record.parent = copy(from.parent);
    record.name = copy(from.name);
    record.rel_path = copy(from.rel_path);
    if (from.hash == HashForm::Text) record.hash_text = copy(from.hash_text);
    record.etag = copy(from.etag);
    if (from.has_file_id) record.file_id = copy(from.file_id);
}

void BaseRows::index_by_id() {
    by_id_.resize(record_count_);
    for (Index row = 0; row < record_count_; ++row) by_id_[row] = row;
    // Stable, so that of rows with one id the later is found (as add() files it).
    std::ranges::stable_sort(by_id_, {}, [&](Index row) { return remote_id(row); });
    // Going backwards, unique keeps the last row of each id and gathers the kept ones at the back.
    // For rows 0, 1, 2 with ids a, a, b it sees 2, 1, 0 and keeps 2 and 1; base() then points at
    // row 1, and the erase leaves 1, 2.
    const auto last_of_each =
        std::ranges::unique(by_id_.rbegin(), by_id_.rend(),
                            [&](Index a, Index b) { return remote_id(a) == remote_id(b); });
    by_id_.erase(by_id_.begin(), last_of_each.begin().base());
}

std::vector<BaseRows::Index>::const_iterator BaseRows::lower_bound(
    std::string_view remote_id_text) const {
    return std::ranges::lower_bound(by_id_, remote_id_text, {},
                                    [&](Index row) { return remote_id(row); });
}

void BaseRows::add(const NodeRow& row) {
    append(row);
    const auto added = static_cast<Index>(record_count_ - 1);
    const auto at = lower_bound(row.remote_id);
    if (at != by_id_.end() && remote_id(*at) == row.remote_id) {
        // The index now leads to the new row. The older record and its texts stay where they are,
        // so other row numbers remain valid.
        by_id_[static_cast<std::size_t>(at - by_id_.begin())] = added;
    } else {
        by_id_.insert(at, added);
    }
}

std::optional<BaseRows::Index> BaseRows::find(std::string_view remote_id_text) const {
    const auto at = lower_bound(remote_id_text);
    // The search gives the first id not below the one sought, so it must be compared: looking for
    // "b" among "a" and "c" lands on "c" and finds nothing.
    if (at == by_id_.end() || remote_id(*at) != remote_id_text) return std::nullopt;
    return *at;
}

std::optional<std::string_view> BaseRows::parent_remote_id(Index row) const {
    const Record& record = record_at(row);
    if (!record.has_parent) return std::nullopt;
    return text(record.parent);
}

std::optional<ContentHash> BaseRows::content_hash(Index row) const {
    const Record& record = record_at(row);
    switch (record.hash) {
        case HashForm::None:
            return std::nullopt;
        case HashForm::Text:
            return ContentHash(text(record.hash_text));
        case HashForm::Bytes:
            break;
    }
    return ContentHash(record.hash_bytes);
}

std::optional<std::string_view> BaseRows::file_id(Index row) const {
    const Record& record = record_at(row);
    if (!record.has_file_id) return std::nullopt;
    return text(record.file_id);
}

std::optional<std::int64_t> BaseRows::local_size(Index row) const {
    const Record& record = record_at(row);
    if (!record.has_size) return std::nullopt;
    return record.size;
}

std::optional<UnixNanos> BaseRows::local_mtime_ns(Index row) const {
    const Record& record = record_at(row);
    if (!record.has_mtime) return std::nullopt;
    return record.mtime;
}

NodeRow BaseRows::node_row(Index row) const {
    const auto optional_string = [](std::optional<std::string_view> value) {
        return value ? std::optional<std::string>(*value) : std::nullopt;
    };
    // Every text is copied, so the result does not depend on this list's lifetime.
    return NodeRow{.workspace_id = workspace_id_,
                   .remote_id = std::string(remote_id(row)),
                   .kind = kind(row),
                   .parent_remote_id = optional_string(parent_remote_id(row)),
                   .name = std::string(name(row)),
                   .rel_path = std::string(rel_path(row)),
                   .content_hash = text_of(content_hash(row)),
                   .etag = std::string(etag(row)),
                   .file_id = optional_string(file_id(row)),
                   .local_size = local_size(row),
                   .local_mtime_ns = local_mtime_ns(row)};
}

}  // namespace tirva::sync
