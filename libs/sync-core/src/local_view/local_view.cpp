#include "tirva/sync/local_view/local_view.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "hash_files.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/text.hpp"
#include "tirva/common/try.hpp"
#include "tirva/sync/paths.hpp"

namespace tirva::sync {
namespace {

// The node rows indexed the ways the identity rules look them up, with what the scan says
// about each key: how many entries carry a row's file identity, and whether an entry lies at a
// row's path. Keys are views into the rows, so no path or file identity is copied.
class RowIndex {
  public:
    struct FileIdUse {
        const NodeRow* row = nullptr;  // null when several rows carry the identity
        int entries = 0;
    };
    struct PathUse {
        const NodeRow* row = nullptr;
        bool scanned = false;
    };
    // Where one entry's file identity and path were found (null: no row has it).
    struct Lookup {
        const FileIdUse* file_id = nullptr;
        const PathUse* path = nullptr;
    };

    // Indexes `rows` and looks every entry of `scan` up once, in scan order.
    RowIndex(const std::vector<NodeRow>& rows, const ScanResult& scan) {
        by_path_.reserve(rows.size());
        by_file_id_.reserve(rows.size());
        for (const auto& row : rows) {
            by_path_[row.rel_path].row = &row;  // a later row wins
            if (!row.file_id) continue;
            const auto [slot, added] = by_file_id_.try_emplace(*row.file_id, FileIdUse{&row});
            if (!added) slot->second.row = nullptr;
        }
        lookups_.reserve(scan.entries.size());
        for (const auto& entry : scan.entries) {
            Lookup lookup;
            if (const auto found = by_file_id_.find(entry.file_id); found != by_file_id_.end()) {
                ++found->second.entries;
                lookup.file_id = &found->second;
            }
            if (const auto found = by_path_.find(entry.rel_path); found != by_path_.end()) {
                found->second.scanned = true;
                lookup.path = &found->second;
            }
            lookups_.push_back(lookup);
        }
    }

    const Lookup& lookup(std::size_t entry_index) const { return lookups_[entry_index]; }

    bool entry_at(std::string_view rel_path) const {
        const auto found = by_path_.find(rel_path);
        return found != by_path_.end() && found->second.scanned;
    }

  private:
    std::unordered_map<std::string_view, FileIdUse> by_file_id_;
    std::unordered_map<std::string_view, PathUse> by_path_;
    std::vector<Lookup> lookups_;  // by entry index
};

// Whether the entry has the size and modification time recorded in the row.
bool same_size_and_time(const NodeRow& row, const ScanEntry& entry) {
    return row.local_size && *row.local_size >= 0 &&
           static_cast<std::uint64_t>(*row.local_size) == entry.size && row.local_mtime_ns &&
           *row.local_mtime_ns == entry.mtime_ns;
}

bool row_still_describes(const NodeRow& row, const ScanEntry& entry) {
    return row.content_hash && same_size_and_time(row, entry);
}

// Whether an entry of the row's kind, found under the row's file identity at another path, is
// the row's item moved there. The file system hands a freed identity to the next new file, so a
// file must also still have the row's size and time, which a move keeps; otherwise it is a new
// item and the row's item is gone from its place. A folder's time follows its contents, so a
// folder is known by its identity alone.
bool moved_from(const NodeRow& row, const ScanEntry& entry) {
    return entry.kind == NodeKind::Folder || same_size_and_time(row, entry);
}

// For each scan entry, in scan order, the row whose item it is: the same file identity (a local
// rename or move keeps it, see moved_from), else the same path; null for a new item. The index
// is dropped once the matches are known.
std::vector<const NodeRow*> matched_rows(const std::vector<NodeRow>& rows, const ScanResult& scan) {
    const RowIndex index(rows, scan);
    std::vector<const NodeRow*> matched;
    matched.reserve(scan.entries.size());
    for (std::size_t i = 0; i < scan.entries.size(); ++i) {
        const ScanEntry& entry = scan.entries[i];
        const auto& lookup = index.lookup(i);
        const NodeRow* row = lookup.file_id != nullptr && lookup.file_id->entries == 1
                                 ? lookup.file_id->row
                                 : nullptr;
        if (row == nullptr || row->kind != entry.kind ||
            (row->rel_path != entry.rel_path &&
             (index.entry_at(row->rel_path) || !moved_from(*row, entry)))) {
            row = lookup.path != nullptr ? lookup.path->row : nullptr;
        }
        matched.push_back(row);
    }
    return matched;
}

class LocalViewBuilder {
  public:
    LocalViewBuilder(Store& store, std::string_view workspace_id, const ScanResult& scan,
                     const std::vector<NodeRow>& rows, const DirtyPaths& dirty,
                     const std::filesystem::path& root, const LocalFileSystem& files)
        : store_(store),
          workspace_id_(workspace_id),
          scan_(scan),
          matched_(matched_rows(rows, scan)),
          dirty_(dirty),
          root_(root),
          files_(files) {
        view_.tree.reserve(scan.entries.size());
        view_.ids_by_path.reserve(scan.entries.size());
    }

    // Gives every entry that matches no row its provisional id: the one stored for its path,
    // or a new one stored with it. They are read and written in one batch, before any file is
    // hashed; a failure stores none of the new ones.
    std::expected<void, LocalViewError> assign_provisional_ids(
        const std::vector<const ScanEntry*>& entries) {
        std::optional<std::string> no_random_id;
        auto assigned = store_.batch([&](StoreBatch& batch) -> StoreResult<void> {
            for (const ScanEntry* entry : entries) {
                if (matched_row(*entry) != nullptr) continue;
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
        if (!assigned) return std::unexpected(std::move(assigned.error()));
        return {};
    }

    // Reads every file among `entries` whose stored hash cannot be reused, all at once; add()
    // takes the hashes in the same order.
    void read_files(const std::vector<const ScanEntry*>& entries) {
        std::vector<const std::string*> to_read;
        for (const ScanEntry* entry : entries) {
            if (entry->kind == NodeKind::File && !reuses_row_hash(*entry)) {
                to_read.push_back(&scan_.disk_path_of(*entry));
            }
        }
        read_hashes_ = hash_files(files_, root_, to_read);
    }

    // Adds the entries in the order read_files was given them.
    std::expected<void, LocalViewError> add(const ScanEntry& entry) {
        const NodeRow* matched = matched_row(entry);
        ItemId id;
        if (matched != nullptr) {
            id = matched->remote_id;
        } else {
            id = std::move(provisional_ids_.at(&entry));
            view_.provisional.insert(id);
        }

        std::optional<NodeContent> content;
        if (entry.kind == NodeKind::File) {
            auto hash = reuses_row_hash(entry) ? FileHash(*matched->content_hash)
                                               : std::move(read_hashes_.at(next_read_++));
            if (!hash) {
                // The item is missing from the view: neither the path it was read at nor the
                // path its row records may count as a deletion.
                view_.unreadable.push_back(entry.rel_path);
                if (matched != nullptr && matched->rel_path != entry.rel_path) {
                    view_.unreadable.push_back(matched->rel_path);
                }
                return {};
            }
            content = NodeContent{std::move(*hash), entry.size};
        }

        std::optional<ItemId> parent;
        if (const auto found = view_.ids_by_path.find(parent_rel_path(entry.rel_path));
            found != view_.ids_by_path.end()) {
            parent = found->second;
        }
        item_tree_insert(view_.tree, TreeNode{id, std::string(file_name_of(entry.rel_path)),
                                              std::move(parent), std::move(content), entry.kind});
        view_.ids_by_path.insert_or_assign(entry.rel_path, std::move(id));
        return {};
    }

    LocalView take() { return std::move(view_); }

  private:
    const NodeRow* matched_row(const ScanEntry& entry) const {
        return matched_[static_cast<std::size_t>(&entry - scan_.entries.data())];
    }

    // A reported path is always read; an unreported file keeps its row's hash while its size
    // and time are the ones recorded with it.
    bool reuses_row_hash(const ScanEntry& entry) const {
        const NodeRow* matched = matched_row(entry);
        return matched != nullptr && !dirty_.contains(entry.rel_path) &&
               row_still_describes(*matched, entry);
    }

    Store& store_;
    std::string_view workspace_id_;
    const ScanResult& scan_;
    std::vector<const NodeRow*> matched_;  // by entry index
    const DirtyPaths& dirty_;
    const std::filesystem::path& root_;
    const LocalFileSystem& files_;
    std::unordered_map<const ScanEntry*, ItemId> provisional_ids_;
    std::vector<FileHash> read_hashes_;
    std::size_t next_read_ = 0;
    LocalView view_;
};

}  // namespace

std::expected<LocalView, LocalViewError> build_local_view(
    Store& store, std::string_view workspace_id, const ScanResult& scan,
    const std::vector<NodeRow>& rows, const DirtyPaths& dirty, const std::filesystem::path& root,
    const LocalFileSystem& files) {
    // Parents before their children; each depth is counted once, not at every comparison.
    std::vector<std::pair<std::size_t, const ScanEntry*>> depths;
    depths.reserve(scan.entries.size());
    for (const auto& entry : scan.entries) {
        depths.emplace_back(common::path_depth(entry.rel_path), &entry);
    }
    std::ranges::stable_sort(depths, {}, &std::pair<std::size_t, const ScanEntry*>::first);
    std::vector<const ScanEntry*> by_depth;
    by_depth.reserve(depths.size());
    for (const auto& [depth, entry] : depths) by_depth.push_back(entry);

    LocalViewBuilder builder(store, workspace_id, scan, rows, dirty, root, files);
    TIRVA_TRY(builder.assign_provisional_ids(by_depth));
    builder.read_files(by_depth);
    for (const ScanEntry* entry : by_depth) {
        TIRVA_TRY(builder.add(*entry));
    }
    return builder.take();
}

}  // namespace tirva::sync
