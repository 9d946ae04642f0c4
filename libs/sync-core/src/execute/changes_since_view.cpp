/*
 * Decides whether a server item was touched by replaying the change feed over a copy of the
 * round's view and comparing the two. Cursor, copy and upserted ids carry over between calls: a
 * later call reads only newer pages but checks the ids gathered so far. Once the feed is lost,
 * later calls answer true without reading it.
 */
#include "changes_since_view.hpp"

#include "remote_view/remote_view.hpp"
#include "tirva/common/try.hpp"

namespace tirva::sync {

std::expected<bool, SyncError> ChangesSinceView::touched_at_or_below(api::DriveApi& client,
                                                                     const ItemId& id) {
    if (!now_) now_ = view_;
    if (lost_track_) return true;
    const bool caught_up = TIRVA_TRY(catch_up(client));
    if (!caught_up) return true;
    for (const ItemId& item : upserted_) {
        const TreeNode* now = item_tree_get(*now_, item);
        if (now == nullptr) continue;
        const TreeNode* seen = item_tree_get(view_, item);
        // Compares end states, not steps: an item moved away and back again since the view counts
        // as untouched.
        if (seen != nullptr && seen->parent == now->parent && seen->content == now->content) {
            continue;
        }
        if (lies_at_or_below(item, id)) return true;
    }
    return false;
}

// Applies the feed's pages since the last read; false when the feed cannot be followed from
// there (the cursor expired, or paging made no progress).
std::expected<bool, SyncError> ChangesSinceView::catch_up(api::DriveApi& client) {
    for (;;) {
        auto page = client.get_changes(cursor_, kChangesPageLimit);
        if (!page) {
            if (page.error().kind() != api::ApiError::Kind::CursorExpired) {
                return std::unexpected(SyncError{page.error()});
            }
            lost_track_ = true;
            return false;
        }
        for (const api::ChangeDto& change : page->changes) {
            if (change.op == api::ChangeOp::Delete) {
                now_->erase(change.id);
                // An item added and then deleted since the view must no longer count as touched.
                upserted_.erase(change.id);
            } else {
                // Whatever its name: an item the folder cannot hold still goes with its parent.
                item_tree_insert(*now_, tree_node_of(change));
                upserted_.insert(change.id);
            }
        }
        const bool moved_on = page->next_cursor != cursor_;
        cursor_ = page->next_cursor;
        if (!page->has_more) return true;
        // More pages promised under an unchanged cursor would fetch the same page for ever.
        if (!moved_on) {
            lost_track_ = true;
            return false;
        }
    }
}

bool ChangesSinceView::lies_at_or_below(const ItemId& item, const ItemId& top) const {
    std::optional<ItemId> current = item;
    // The hop limit ends the walk even if parents form a cycle: with 3 nodes, at most 4 ids are
    // compared.
    for (std::size_t hops = 0; current && hops <= now_->size(); ++hops) {
        if (*current == top) return true;
        const TreeNode* node = item_tree_get(*now_, *current);
        current = node != nullptr ? node->parent : std::nullopt;
    }
    return false;
}

}  // namespace tirva::sync
