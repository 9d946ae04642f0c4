#include "tirva/sync/local_view/local_view.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "tirva/common/crypto.hpp"
#include "tirva/common/text.hpp"
#include "tirva/common/try.hpp"
#include "tirva/sync/paths.hpp"

namespace tirva::sync {
namespace {

// The node rows indexed the ways the identity rules look them up. Keys are views into the
// rows, which outlive the index, so no path or file identity is copied.
class RowIndex {
  public:
    explicit RowIndex(const std::vector<NodeRow>& rows) {
        std::unordered_map<std::string_view, int> file_id_uses;
        by_path_.reserve(rows.size());
        for (const auto& row : rows) {
            if (row.file_id) ++file_id_uses[*row.file_id];
            by_path_.insert_or_assign(row.rel_path, &row);  // a later row wins
        }
        for (const auto& row : rows) {
            if (row.file_id && file_id_uses[*row.file_id] == 1) by_file_id_[*row.file_id] = &row;
        }
    }

    // The one row carrying `file_id`, if exactly one does.
    const NodeRow* only_row_with_file_id(std::string_view file_id) const {
        const auto found = by_file_id_.find(file_id);
        return found == by_file_id_.end() ? nullptr : found->second;
    }

    const NodeRow* row_at(std::string_view rel_path) const {
        const auto found = by_path_.find(rel_path);
        return found == by_path_.end() ? nullptr : found->second;
    }

  private:
    std::unordered_map<std::string_view, const NodeRow*> by_file_id_;
    std::unordered_map<std::string_view, const NodeRow*> by_path_;
};

// The scan's entries indexed the ways the identity rules look them up; keys are views into
// the scan.
struct EntryIndex {
    explicit EntryIndex(const ScanResult& scan) {
        file_id_uses.reserve(scan.entries.size());
        paths.reserve(scan.entries.size());
        for (const auto& entry : scan.entries) {
            ++file_id_uses[entry.file_id];
            paths.insert(entry.rel_path);
        }
    }

    std::unordered_map<std::string_view, int> file_id_uses;
    std::unordered_set<std::string_view> paths;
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

class LocalViewBuilder {
  public:
    LocalViewBuilder(Store& store, std::string_view workspace_id, const ScanResult& scan,
                     const std::vector<NodeRow>& rows, const DirtyPaths& dirty,
                     const std::filesystem::path& root, const LocalFileSystem& files)
        : store_(store),
          workspace_id_(workspace_id),
          rows_(rows),
          entries_(scan),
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
            auto hash = content_hash(entry, matched);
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
    // The row whose item this entry is: the same file identity (a local rename or move keeps
    // it, see moved_from), else the same path.
    const NodeRow* matched_row(const ScanEntry& entry) const {
        if (entries_.file_id_uses.at(entry.file_id) == 1) {
            const NodeRow* row = rows_.only_row_with_file_id(entry.file_id);
            if (row != nullptr && row->kind == entry.kind &&
                (row->rel_path == entry.rel_path ||
                 (!entries_.paths.contains(row->rel_path) && moved_from(*row, entry)))) {
                return row;
            }
        }
        return rows_.row_at(entry.rel_path);
    }

    // A reported path is always read; an unreported file keeps its row's hash while its size
    // and time are the ones recorded with it.
    std::expected<std::string, std::string> content_hash(const ScanEntry& entry,
                                                         const NodeRow* matched) const {
        if (!dirty_.contains(entry.rel_path) && matched != nullptr &&
            row_still_describes(*matched, entry)) {
            return *matched->content_hash;
        }
        return files_.hash(root_, entry.disk_path);
    }

    Store& store_;
    std::string_view workspace_id_;
    RowIndex rows_;
    EntryIndex entries_;
    const DirtyPaths& dirty_;
    const std::filesystem::path& root_;
    const LocalFileSystem& files_;
    std::unordered_map<const ScanEntry*, ItemId> provisional_ids_;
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
    for (const ScanEntry* entry : by_depth) {
        TIRVA_TRY(builder.add(*entry));
    }
    return builder.take();
}

}  // namespace tirva::sync
