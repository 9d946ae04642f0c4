#include "tirva/sync/local_view/local_view.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "file_hasher.hpp"
#include "paths.hpp"
#include "row_text_index.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/text.hpp"
#include "tirva/common/try.hpp"

namespace tirva::sync {
namespace {

using Row = BaseRows::Index;
constexpr Row kNoRow = std::numeric_limits<Row>::max();

// Whether the entry has the size and modification time recorded in the row.
bool same_size_and_time(const BaseRows& rows, Row row, const ScanEntry& entry) {
    const auto size = rows.local_size(row);
    const auto mtime = rows.local_mtime_ns(row);
    return size && *size >= 0 && static_cast<std::uint64_t>(*size) == entry.size && mtime &&
           *mtime == entry.mtime_ns;
}

bool row_still_describes(const BaseRows& rows, Row row, const ScanEntry& entry) {
    return rows.has_content_hash(row) && same_size_and_time(rows, row, entry);
}

// Whether an entry of the row's kind, found under the row's file identity at another path, is
// the row's item moved there. The file system hands a freed identity to the next new file, so a
// file must also still have the row's size and time, which a move keeps, and its old path must
// be empty: a file written at the old path after the rename (an editor saving through a
// backup) is still the row's item.
// A folder's time follows its contents, so a folder is known by its identity alone; its
// children moved with it, so a new folder at its old path is a new item.
bool moved_from(const BaseRows& rows, Row row, const ScanEntry& entry, bool old_path_scanned) {
    return entry.kind == NodeKind::Folder ||
           (!old_path_scanned && same_size_and_time(rows, row, entry));
}

// What the scan says about one row: whether another row carries its file identity, how many
// entries carry it (counted up to 2), and whether an entry lies at its path.
struct RowUse {
    bool file_id_shared = false;
    std::uint8_t entries_with_file_id = 0;
    bool path_scanned = false;
};

// For each scan entry, in scan order, the row whose item it is: the same file identity (a local
// rename or move keeps it, see moved_from), else the same path; kNoRow for a new item. The
// indexes are dropped once the matches are known.
std::vector<Row> matched_rows(const BaseRows& rows, const ScanResult& scan) {
    const auto path_of = [&](Row row) { return rows.rel_path(row); };
    const auto file_id_of = [&](Row row) { return *rows.file_id(row); };
    RowTextIndex by_path(rows.size(), path_of);
    RowTextIndex by_file_id(rows.size(), file_id_of);
    constexpr auto kNone = RowTextIndex<decltype(path_of)>::kNone;
    std::vector<RowUse> uses(rows.size());
    for (std::uint32_t row = 0; row < rows.size(); ++row) {
        by_path.insert(row, /*replace=*/true);  // a later row wins
        if (!rows.file_id(row)) continue;
        if (const auto first = by_file_id.insert(row, /*replace=*/false); first != kNone) {
            uses[first].file_id_shared = true;
        }
    }

    // Each entry's row by file identity and by path, looked up once.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    found.reserve(scan.entries.size());
    for (const auto& entry : scan.entries) {
        const auto by_id = by_file_id.find(entry.file_id);
        if (by_id != kNone && uses[by_id].entries_with_file_id < 2) {
            ++uses[by_id].entries_with_file_id;
        }
        const auto at_path = by_path.find(entry.rel_path);
        if (at_path != kNone) uses[at_path].path_scanned = true;
        found.emplace_back(by_id, at_path);
    }

    // A row found by identity is the entry's item; the others are matched by path after, so a
    // row never describes two entries.
    std::vector<Row> matched(scan.entries.size(), kNoRow);
    std::vector<bool> moved(rows.size(), false);
    for (std::size_t i = 0; i < scan.entries.size(); ++i) {
        const ScanEntry& entry = scan.entries[i];
        const auto by_id = found[i].first;
        if (by_id == kNone || uses[by_id].file_id_shared || uses[by_id].entries_with_file_id != 1) {
            continue;
        }
        if (rows.kind(by_id) != entry.kind) continue;
        if (rows.rel_path(by_id) != entry.rel_path) {
            const auto old_path = by_path.find(rows.rel_path(by_id));
            if (!moved_from(rows, by_id, entry, old_path != kNone && uses[old_path].path_scanned)) {
                continue;
            }
            moved[by_id] = true;
        }
        matched[i] = by_id;
    }
    for (std::size_t i = 0; i < scan.entries.size(); ++i) {
        const auto at_path = found[i].second;
        if (matched[i] == kNoRow && at_path != kNone && !moved[at_path]) matched[i] = at_path;
    }
    return matched;
}

class LocalViewBuilder {
  public:
    LocalViewBuilder(Store& store, std::string_view workspace_id, const ScanResult& scan,
                     const BaseRows& rows, const ItemTree& base, const DirtyPaths& dirty,
                     const LocalFileSystem& files)
        : store_(store),
          workspace_id_(workspace_id),
          scan_(scan),
          rows_(rows),
          base_(base),
          matched_(matched_rows(rows, scan)),
          dirty_(dirty),
          files_(files) {
        view_.tree.reserve(scan.entries.size());
        view_.ids_by_path.reserve(scan.entries.size());
    }

    // Gives every entry that matches no row its provisional id: the one stored for its path,
    // or a new one stored with it. They are read and written in one batch, which never waits
    // for a file; a failure stores none of the new ones.
    [[nodiscard]] std::expected<void, LocalViewError> assign_provisional_ids(
        const std::vector<const ScanEntry*>& entries) {
        std::optional<std::string> no_random_id;
        auto assigned = store_.batch([&](StoreBatch& batch) -> StoreResult<void> {
            for (const ScanEntry* entry : entries) {
                if (matched_row(*entry) != kNoRow) continue;
                auto id = TIRVA_TRY(batch.get_local_pending(workspace_id_, entry->rel_path));
                if (!id) {
                    auto minted = common::uuid_v4();
                    if (!minted) {
                        // Ends the batch; the missing randomness is what gets reported.
                        no_random_id = std::move(minted.error());
                        return std::unexpected(StoreError::join(*no_random_id));
                    }
                    TIRVA_TRY(batch.upsert_local_pending(workspace_id_, entry->rel_path, *minted));
                    id = std::move(*minted);
                }
                provisional_ids_.emplace(entry, std::move(*id));
            }
            return {};
        });
        if (no_random_id) return std::unexpected(LocalIoError{std::move(*no_random_id)});
        TIRVA_TRY(std::move(assigned));
        return {};
    }

    // Where on disk each file among `entries` is whose stored hash cannot be reused, in order.
    std::vector<const std::string*> files_to_read(
        const std::vector<const ScanEntry*>& entries) const {
        std::vector<const std::string*> to_read;
        for (const ScanEntry* entry : entries) {
            if (entry->kind == NodeKind::File && !reuses_row_hash(*entry)) {
                to_read.push_back(&scan_.disk_path_of(*entry));
            }
        }
        return to_read;
    }

    // Adds `entries`, given in the order files_to_read had them, with the hashes read.
    void add_all(const std::vector<const ScanEntry*>& entries, std::vector<FileHash> hashes) {
        read_hashes_ = std::move(hashes);
        for (const ScanEntry* entry : entries) add(*entry);
    }

    LocalView take() { return std::move(view_); }

  private:
    void add(const ScanEntry& entry) {
        const Row matched = matched_row(entry);
        ItemId id;
        const TreeNode* base_node = nullptr;
        if (matched != kNoRow) {
            const std::string_view remote_id = rows_.remote_id(matched);
            base_node = base_.find(remote_id);
            id = base_node != nullptr ? base_node->id : ItemId(remote_id);
        } else {
            id = std::move(provisional_ids_.at(&entry));
            view_.provisional.insert(id);
        }

        std::optional<NodeContent> content;
        if (entry.kind == NodeKind::File) {
            auto hash = reuses_row_hash(entry) ? FileHash(*rows_.content_hash(matched))
                                               : std::move(read_hashes_.at(next_read_++));
            if (!hash) {
                // The item is missing from the view: neither the path it was read at nor the
                // path its row records may count as a deletion.
                view_.unreadable.push_back(entry.rel_path);
                if (matched != kNoRow && rows_.rel_path(matched) != entry.rel_path) {
                    view_.unreadable.emplace_back(rows_.rel_path(matched));
                }
                return;
            }
            content = NodeContent{std::move(*hash), entry.size};
        }

        std::optional<ItemId> parent;
        if (const auto found = view_.ids_by_path.find(parent_rel_path(entry.rel_path));
            found != view_.ids_by_path.end()) {
            parent = found->second;
        }
        // The base node's name unless the item was renamed, like its id: no text is copied.
        const std::string_view name = file_name_of(entry.rel_path);
        NodeName node_name =
            base_node != nullptr && base_node->name == name ? base_node->name : NodeName(name);
        item_tree_insert(view_.tree, TreeNode{id, std::move(node_name), std::move(parent),
                                              std::move(content), entry.kind});
        view_.ids_by_path.insert_or_assign(entry.rel_path, std::move(id));
    }

    Row matched_row(const ScanEntry& entry) const {
        return matched_[static_cast<std::size_t>(&entry - scan_.entries.data())];
    }

    // A reported path is always read; an unreported file keeps its row's hash while its size
    // and time are the ones recorded with it.
    bool reuses_row_hash(const ScanEntry& entry) const {
        const Row matched = matched_row(entry);
        return matched != kNoRow && !dirty_.contains(entry.rel_path) &&
               row_still_describes(rows_, matched, entry);
    }

    Store& store_;
    std::string_view workspace_id_;
    const ScanResult& scan_;
    const BaseRows& rows_;
    const ItemTree& base_;
    std::vector<Row> matched_;  // by entry index
    const DirtyPaths& dirty_;
    const LocalFileSystem& files_;
    std::unordered_map<const ScanEntry*, ItemId> provisional_ids_;
    std::vector<FileHash> read_hashes_;
    std::size_t next_read_ = 0;
    LocalView view_;
};

// The scan's entries, parents before their children; each depth is counted once, not at every
// comparison.
std::vector<const ScanEntry*> parents_first(const ScanResult& scan) {
    std::vector<std::pair<std::size_t, const ScanEntry*>> depths;
    depths.reserve(scan.entries.size());
    for (const auto& entry : scan.entries) {
        depths.emplace_back(common::path_depth(entry.rel_path), &entry);
    }
    std::ranges::stable_sort(depths, {}, &std::pair<std::size_t, const ScanEntry*>::first);
    std::vector<const ScanEntry*> ordered;
    ordered.reserve(depths.size());
    for (const auto& [depth, entry] : depths) ordered.push_back(entry);
    return ordered;
}

}  // namespace

std::expected<LocalView, LocalViewError> build_local_view(
    Store& store, std::string_view workspace_id, const ScanResult& scan, const BaseRows& rows,
    const DirtyPaths& dirty, const OpenDirectory& root, const LocalFileSystem& files,
    const ItemTree& base) {
    const auto entries = parents_first(scan);
    LocalViewBuilder builder(store, workspace_id, scan, rows, base, dirty, files);
    // The files are read while the store gives the new items their ids.
    FileHasher reading(files, root, builder.files_to_read(entries));
    TIRVA_TRY(builder.assign_provisional_ids(entries));
    builder.add_all(entries, reading.take());
    return builder.take();
}

}  // namespace tirva::sync
