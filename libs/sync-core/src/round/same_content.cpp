#include "same_content.hpp"

#include <algorithm>
#include <unordered_map>

#include "../reconcile/place.hpp"
#include "engine.hpp"
#include "paths.hpp"

namespace tirva::sync {
namespace {

using reconcile::Place;
using reconcile::PlaceHash;

// Two files whose contents both have a known hash and are equal, or two folders. A missing hash
// on either side tells nothing about the content: the files count as different.
bool same_content(const TreeNode& local, const TreeNode& server) {
    if (local.kind != server.kind) return false;
    if (local.kind == NodeKind::Folder) return true;
    return local.content && server.content && local.content->hash && server.content->hash &&
           *local.content == *server.content;
}

// The server's items the base does not know, by place; null where a place holds several of
// them, since which one a local item would be cannot be told.
std::unordered_map<Place, const TreeNode*, PlaceHash> new_on_server(const ItemTree& base,
                                                                    const ItemTree& remote) {
    std::unordered_map<Place, const TreeNode*, PlaceHash> by_place;
    for (const TreeNode& node : remote) {
        if (base.contains(node.id)) continue;
        const auto [slot, inserted] = by_place.try_emplace(reconcile::place_of(node), &node);
        if (!inserted) slot->second = nullptr;
    }
    return by_place;
}

NodeRow row_of(const TreeNode& server, const ScanEntry& entry, const Etags& remote_etags) {
    const bool file = server.kind == NodeKind::File;
    const auto etag = remote_etags.find(server.id);
    return NodeRow{
        .workspace_id = std::string(kDriveWorkspace),
        .remote_id = server.id.str(),
        .kind = server.kind,
        .parent_remote_id = std::optional<std::string>(server.parent),
        .name = server.name.str(),
        .rel_path = entry.rel_path,
        .content_hash = file ? text_of(server.content->hash) : std::nullopt,
        .etag = std::string(etag.value_or("")),
        .file_id = entry.file_id,
        .local_size = file ? std::optional(static_cast<std::int64_t>(entry.size)) : std::nullopt,
        .local_mtime_ns = file ? std::optional(entry.mtime_ns) : std::nullopt};
}

}  // namespace

SameItems adopt_same_content(LocalView& local, const ScanResult& scan, const ItemTree& base,
                             const ItemTree& remote, const Etags& remote_etags,
                             const std::vector<std::string>& unread) {
    SameItems same;
    if (local.provisional.empty()) return same;
    auto server_items = new_on_server(base, remote);
    if (server_items.empty()) return same;

    // The server's id of each local item that took one, by provisional id.
    std::unordered_map<ItemId, ItemId> taken;
    const auto parent_now = [&](const std::optional<ItemId>& parent) -> std::optional<ItemId> {
        if (!parent) return parent;
        const auto adopted = taken.find(*parent);
        return adopted == taken.end() ? parent : std::optional(adopted->second);
    };
    // The scan lists a folder before what it holds, so a folder has taken its id before its
    // children look for theirs.
    for (const ScanEntry& entry : scan.entries) {
        const auto id = local.ids_by_path.find(entry.rel_path);
        if (id == local.ids_by_path.end() || !local.provisional.contains(id->second)) continue;
        const auto unseen = [&](const std::string& dir) { return lies_in(entry.rel_path, dir); };
        if (std::ranges::any_of(unread, unseen)) continue;
        const TreeNode* node = item_tree_get(local.tree, id->second);
        if (node == nullptr) continue;
        const auto found =
            server_items.find(reconcile::make_place(parent_now(node->parent), node->name));
        if (found == server_items.end() || found->second == nullptr) continue;
        const TreeNode& server = *found->second;
        if (!same_content(*node, server)) continue;
        same.rows.push_back(row_of(server, entry, remote_etags));
        same.retired_ids.push_back(id->second);
        taken.emplace(id->second, server.id);
        server_items.erase(found);
    }
    if (taken.empty()) return same;

    for (const auto& [provisional, server_id] : taken) {
        TreeNode moved = *local.tree.find(provisional);
        local.tree.erase(provisional);
        moved.id = server_id;
        local.tree.insert(std::move(moved));
        local.provisional.erase(provisional);
    }
    for (auto& [path, id] : local.ids_by_path) {
        if (const auto adopted = taken.find(id); adopted != taken.end()) id = adopted->second;
    }
    for (TreeNode& node : local.tree) node.parent = parent_now(node.parent);
    return same;
}

}  // namespace tirva::sync
