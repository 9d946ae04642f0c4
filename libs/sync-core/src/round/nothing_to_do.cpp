#include "round/nothing_to_do.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tirva::sync {
namespace {

// Walks the node rows in path order beside the scanned entries sorted the same way, and stops
// at the first difference the full round would act on.
class StampComparison {
  public:
    explicit StampComparison(const ScanResult& scan) {
        sorted_.reserve(scan.entries.size());
        for (const auto& entry : scan.entries) sorted_.push_back(&entry);
        std::ranges::sort(sorted_, [](const ScanEntry* a, const ScanEntry* b) {
            return a->rel_path < b->rel_path;
        });
    }

    // False at the first row that differs from its entry, or that has none.
    bool take(const NodeStamp& row) {
        if (next_ == sorted_.size()) return false;  // a recorded item is gone
        const ScanEntry& entry = *sorted_[next_++];
        if (!same_item(entry, row) || !placed(row)) return false;
        if (entry.kind == NodeKind::Folder) folder_ids_.emplace(row.rel_path, row.remote_id);
        return true;
    }

    // Whether every entry met its row.
    bool all_taken() const { return next_ == sorted_.size(); }

  private:
    static bool same_item(const ScanEntry& entry, const NodeStamp& row) {
        if (row.rel_path != entry.rel_path || row.kind != entry.kind) return false;
        if (!row.file_id || *row.file_id != entry.file_id) return false;
        if (entry.kind == NodeKind::Folder) return true;
        // A file whose recorded hash, size or time is missing or differs is read again.
        return row.has_hash && row.local_size == static_cast<std::int64_t>(entry.size) &&
               row.local_mtime_ns == entry.mtime_ns;
    }

    // Whether the row's name and parent are those its path gives: a row that disagrees is one
    // the full round renames or moves.
    bool placed(const NodeStamp& row) const {
        if (!row.named_by_path) return false;
        const auto slash = row.rel_path.rfind('/');
        if (slash == std::string::npos) return !row.parent_remote_id.has_value();
        if (!row.parent_remote_id) return false;
        // The parent's path sorts before its children's, so its row was taken already.
        const auto parent = folder_ids_.find(std::string_view(row.rel_path).substr(0, slash));
        return parent != folder_ids_.end() && parent->second == *row.parent_remote_id;
    }

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };

    std::vector<const ScanEntry*> sorted_;
    std::size_t next_ = 0;
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> folder_ids_;
};

// Whether the scan could not list the root or a folder it found. Other unread paths (links,
// special files, names refused) have no entry; a row at one of them finds none, and without a
// row their absence means nothing to the full round either.
bool any_folder_unread(const ScanResult& scan) {
    if (scan.incomplete.empty()) return false;
    const std::unordered_set<std::string_view> unread(scan.incomplete.begin(),
                                                      scan.incomplete.end());
    return unread.contains("") || std::ranges::any_of(scan.entries, [&](const ScanEntry& entry) {
               return unread.contains(entry.rel_path);
           });
}

bool rows_match_scan(Store& store, const ScanResult& scan) {
    StampComparison comparison(scan);
    const auto all_rows = store.visit_node_stamps(
        kDriveWorkspace, [&](const NodeStamp& row) { return comparison.take(row); });
    return all_rows && *all_rows && comparison.all_taken();
}

}  // namespace

QuietCheck check_nothing_to_do(const SyncEngine& engine, const SyncRoot& root, WatchShared& shared,
                               const LocalFileSystem& files) {
    auto& store = engine.store;
    const auto workspace = store.get_workspace(kDriveWorkspace);
    if (!workspace || !*workspace || !(*workspace)->cursor) return RoundHeadStart{};
    const auto ops = store.journal_pending_ops(kDriveWorkspace);
    if (!ops || !ops->empty() || shared.has_dirty()) return RoundHeadStart{};

    RoundHeadStart head;
    const auto& stored_cursor = *(*workspace)->cursor;
    head.first_changes = FirstChanges{
        .stored_cursor = stored_cursor,
        .answer = engine.client.get_changes(parse_stored_cursor(stored_cursor), kChangesPageLimit)};
    const auto& page = head.first_changes->answer;
    if (!page || !page->changes.empty() || page->has_more) return head;
    const auto cursor = page->next_cursor;

    head.scan = scan_local_tree(root.dir(), files);
    // A path reported during the scan is hashed by the full round, whatever its size and time.
    if (any_folder_unread(*head.scan) || shared.has_dirty()) return head;
    if (!rows_match_scan(store, *head.scan) || !root.verify()) return head;
    return NothingToDo{.cursor = cursor};
}

}  // namespace tirva::sync
