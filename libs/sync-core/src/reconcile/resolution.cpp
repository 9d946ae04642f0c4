/*
 * Turns the changes of one item since the base into the steps that bring both sides together.
 * Changes made on one side are carried over as they are; an item changed on both goes through
 * fixed rules: new content outlives a delete, differing content ends in a conflict copy, and the
 * remote name or parent wins. Nothing is applied here, only decided.
 */
#include "tirva/sync/reconcile/resolution.hpp"

#include "reconcile/conflict_copy.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/try.hpp"

namespace tirva::sync::reconcile {
namespace {

bool parent_changed(const ParentChange& parent) {
    return !std::holds_alternative<ParentUnchanged>(parent);
}

// `Remote` and `Local` are built from the same fields in the same order, so each pair of types
// must agree on them.
template <typename Remote, typename Local, typename... Fields>
Resolution for_side(Side side, Fields&&... fields) {
    if (side == Side::Remote) return Remote{std::forward<Fields>(fields)...};
    return Local{std::forward<Fields>(fields)...};
}

// Same content on both sides: both hashes known and equal, equal sizes.
bool same_content(const NodeContent& local, const NodeContent& remote) {
    // Two missing hashes could compare equal, so `==` counts only once both are there.
    return local.hash && remote.hash && local == remote;
}

}  // namespace

const ItemId& resolution_id(const Resolution& resolution) {
    // Without the spelled-out return type the lambda would return a copy, and the reference would
    // dangle.
    return std::visit([](const auto& decided) -> const ItemId& { return decided.id; }, resolution);
}

std::expected<ItemId, std::string> random_copy_id() { return common::uuid_v4(); }

std::vector<Resolution> one_sided_resolutions(const ItemId& id, const ItemDelta& delta, Side side) {
    if (delta.removed) return {for_side<ApplyRemoteDelete, ApplyLocalDelete>(side, id)};
    // A new item goes over whole, so its content, name and parent get no steps of their own.
    if (!delta.in_base) return {for_side<ApplyRemoteCreate, ApplyLocalCreate>(side, id)};

    std::vector<Resolution> resolutions;
    if (delta.content) {
        resolutions.push_back(for_side<ApplyRemoteContent, ApplyLocalContent>(
            side, id, delta.content->hash, delta.content->size));
    }
    if (delta.name || parent_changed(delta.parent)) {
        resolutions.push_back(
            for_side<ApplyRemoteMove, ApplyLocalMove>(side, id, delta.name, delta.parent));
    }
    return resolutions;
}

std::expected<std::vector<Resolution>, std::string> two_sided_resolutions(
    const ItemId& id, const ItemDelta& local, const ItemDelta& remote, const ItemTree& local_tree,
    const ConflictNaming& naming) {
    if (local.removed && remote.removed) return std::vector<Resolution>{Forget{id}};
    if (local.removed) {
        // A rename or move alone does not save the item; only new content does.
        if (!remote.content) return std::vector<Resolution>{ApplyLocalDelete{id}};
        return std::vector<Resolution>{RestoreLocal{id}};
    }
    if (remote.removed) {
        if (!local.content) return std::vector<Resolution>{ApplyRemoteDelete{id}};
        return std::vector<Resolution>{RestoreRemote{id}};
    }

    std::vector<Resolution> resolutions;
    if (remote.content && local.content) {
        if (!same_content(*local.content, *remote.content)) {
            ItemId copy_id = TIRVA_TRY(naming.new_copy_id());
            const TreeNode* local_node = item_tree_get(local_tree, id);
            const std::string_view local_name =
                local_node ? local_node->name.view() : std::string_view();
            return std::vector<Resolution>{RenameLocalCopy{
                .id = id,
                .copy_id = std::move(copy_id),
                .copy_name = conflict_copy_name(local_name, naming.device_name, naming.date),
                .hash = remote.content->hash,
                .size = remote.content->size}};
        }
    } else if (remote.content) {
        resolutions.push_back(ApplyRemoteContent{id, remote.content->hash, remote.content->size});
    } else if (local.content) {
        resolutions.push_back(ApplyLocalContent{id, local.content->hash, local.content->size});
    }

    // Base `a`, local `b`, remote `c` gives a remote move to `c`; `b` on both sides gives none.
    if (remote.name && (!local.name || *local.name != *remote.name)) {
        resolutions.push_back(ApplyRemoteMove{id, remote.name, ParentUnchanged{}});
    } else if (local.name && !remote.name) {
        resolutions.push_back(ApplyLocalMove{id, local.name, ParentUnchanged{}});
    }

    // Decided apart from the name: a remote rename and a local change of parent give two steps,
    // each leaving the other's field unchanged.
    if (parent_changed(remote.parent) && remote.parent != local.parent) {
        resolutions.push_back(ApplyRemoteMove{id, std::nullopt, remote.parent});
    } else if (parent_changed(local.parent) && !parent_changed(remote.parent)) {
        resolutions.push_back(ApplyLocalMove{id, std::nullopt, local.parent});
    }

    // Reached when both sides made the same change, so nothing is left to carry over.
    if (resolutions.empty()) resolutions.push_back(Forget{id});
    return resolutions;
}

}  // namespace tirva::sync::reconcile
