// Items new on both sides since the base that are one item: a local item with a provisional id
// and a server item the store does not know, at one place (names compared in NFC), either two
// files whose contents both have a known and equal hash, or two folders. The local item takes
// the server's id, so the round transfers nothing and makes no copy for it; a folder's children
// then sit under the server's id of the folder and meet the server's children there one by one.
#pragma once

#include <string>
#include <vector>

#include "remote_view/remote_view.hpp"
#include "tirva/sync/item_tree.hpp"
#include "tirva/sync/local_view/local_view.hpp"
#include "tirva/sync/scan/scan.hpp"
#include "tirva/sync/store/rows.hpp"

namespace tirva::sync {

struct SameItems {
    // The row each local item takes (the server's item, where and as it is on disk), parents
    // first.
    std::vector<NodeRow> rows;
    // The provisional ids they had, which are retired with their journal ops.
    std::vector<ItemId> retired_ids;
};

// Gives every such local item of `local` the server's id (its children in `local.tree` follow
// it) and gives what the store must record for them. An item the base knows keeps its id; a
// place on the server that holds more than one new item is left alone; so is a local item at
// or below a path in `unread`, whose contents the round could not see.
SameItems adopt_same_content(LocalView& local, const ScanResult& scan, const ItemTree& base,
                             const ItemTree& remote, const Etags& remote_etags,
                             const std::vector<std::string>& unread);

}  // namespace tirva::sync
