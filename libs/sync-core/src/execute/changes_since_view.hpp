// What the server changed after a round read its view of it. The round plans from that view,
// so a deletion on the server asks here first: an item is deleted only while nothing at or
// below it was added, edited or moved in since, and no change is deleted unseen.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <unordered_set>

#include "sync_error.hpp"
#include "tirva/api/drive_api.hpp"
#include "tirva/sync/item_tree.hpp"

namespace tirva::sync {

class ChangesSinceView {
  public:
    // `view` and `cursor`: the round's view of the server and the feed position it reflects.
    ChangesSinceView(const ItemTree& view, std::uint64_t cursor) : view_(view), cursor_(cursor) {}

    // Reads the feed on from where it last stopped. True when `id`, or an item below it on the
    // server now, is new since the view or holds another content or parent than the view gives
    // it; also when the feed no longer reaches back to the view (nothing can be told then).
    // A rename alone does not count. Other feed failures are the error.
    [[nodiscard]] std::expected<bool, SyncError> touched_at_or_below(api::DriveApi& client,
                                                                     const ItemId& id);

  private:
    [[nodiscard]] std::expected<bool, SyncError> catch_up(api::DriveApi& client);
    bool lies_at_or_below(const ItemId& item, const ItemId& top) const;

    const ItemTree& view_;
    std::uint64_t cursor_;
    std::optional<ItemTree> now_;  // the view with the changes read so far, made on first use
    std::unordered_set<ItemId> upserted_;
    bool lost_track_ = false;  // the feed could not be followed: every deletion waits
};

}  // namespace tirva::sync
