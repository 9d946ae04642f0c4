#include "tirva/sync/reconcile/plan_builder.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "tirva/common/text.hpp"
#include "tirva/sync/paths.hpp"
#include "tirva/sync/reconcile/conflict_copy.hpp"
#include "tirva/sync/reconcile/kept_folders.hpp"
#include "tirva/sync/reconcile/merged_moves.hpp"
#include "tirva/sync/reconcile/move_cycles.hpp"
#include "tirva/sync/reconcile/move_order.hpp"
#include "tirva/sync/reconcile/place.hpp"

namespace tirva::sync::reconcile {
namespace {

const ItemId& op_id(const PlanOp& op) {
    return std::visit([](const auto& planned) -> const ItemId& { return planned.id; }, op);
}

std::size_t depth_of(std::string_view path) {
    return static_cast<std::size_t>(std::ranges::count(path, '/'));
}

// The item's path in `tree` if it sits at (`parent`, `name`): used for nodes brought over from
// the other side, whose folders may sit elsewhere on this side.
std::expected<std::string, PlanError> path_under(const ItemTree& tree,
                                                 const std::optional<ItemId>& parent,
                                                 std::string_view name) {
    if (!parent) return common::to_nfc(name);
    auto parent_path = path_of_item(tree, *parent);
    if (!parent_path) return parent_path;
    return join_rel_path(*parent_path, name);
}

// Who sits where in one tree, and who holds whom; built once per tree on demand.
class TreeIndex {
  public:
    explicit TreeIndex(const ItemTree& tree) {
        for (const auto& [id, node] : tree) {
            by_place_[place_of(node)].push_back(id);
            children_[node.parent].push_back(id);
        }
    }

    const std::vector<ItemId>& at(const Place& place) const { return find(by_place_, place); }
    const std::vector<ItemId>& children(const ItemId& id) const { return find(children_, id); }

  private:
    template <typename Map, typename Key>
    static const std::vector<ItemId>& find(const Map& map, const Key& key) {
        static const std::vector<ItemId> none;
        const auto found = map.find(key);
        return found == map.end() ? none : found->second;
    }

    std::unordered_map<Place, std::vector<ItemId>, PlaceHash> by_place_;
    std::unordered_map<std::optional<ItemId>, std::vector<ItemId>> children_;
};

// The moves of one side that can run this round, and the deletions that must run before them
// because the deleted item holds a place one of the moves goes to.
struct SettledMoves {
    std::vector<MoveStep> steps;
    std::uint64_t skipped = 0;
    std::unordered_set<ItemId> deleted_first;
};

// `tree` is the side's tree before the moves; `deleted` the items the plan deletes there.
SettledMoves settle_moves(std::vector<MoveStep> steps, const ItemTree& tree,
                          const std::unordered_set<ItemId>& deleted) {
    if (steps.empty()) return {};
    const TreeIndex index(tree);
    std::unordered_set<ItemId> movers;
    for (const MoveStep& step : steps) movers.insert(step.id);

    // A deleted holder may go first when it takes nothing along that the plan keeps.
    const auto subtree_goes_entirely = [&](const ItemId& holder) {
        std::vector<const ItemId*> pending{&holder};
        while (!pending.empty()) {
            const ItemId& id = *pending.back();
            pending.pop_back();
            if (!deleted.contains(id) || movers.contains(id)) return false;
            for (const ItemId& child : index.children(id)) pending.push_back(&child);
        }
        return true;
    };

    std::set<ItemId> held;
    std::unordered_map<ItemId, std::vector<ItemId>> holders_to_delete;
    for (const MoveStep& step : steps) {
        for (const ItemId& holder : index.at(destination(step))) {
            if (holder == step.id || movers.contains(holder) || !deleted.contains(holder)) continue;
            if (subtree_goes_entirely(holder)) {
                holders_to_delete[step.id].push_back(holder);
            } else {
                held.insert(step.id);
            }
        }
    }

    SettledMoves settled;
    const std::set<ItemId> skipped = steps_that_cannot_run(steps, std::move(held));
    settled.skipped = skipped.size();
    std::erase_if(steps, [&](const MoveStep& step) { return skipped.contains(step.id); });
    for (const MoveStep& step : steps) {
        const auto holders = holders_to_delete.find(step.id);
        if (holders == holders_to_delete.end()) continue;
        std::vector<const ItemId*> pending;
        for (const ItemId& holder : holders->second) pending.push_back(&holder);
        while (!pending.empty()) {
            const ItemId& id = *pending.back();
            pending.pop_back();
            settled.deleted_first.insert(id);
            for (const ItemId& child : index.children(id)) pending.push_back(&child);
        }
    }
    settled.steps = std::move(steps);
    return settled;
}

// Names in use in each folder on either side, and those the plan gives out, so that a
// temporary name or a conflict copy never lands on an existing name.
class TakenNames {
  public:
    explicit TakenNames(std::vector<const ItemTree*> trees) : trees_(std::move(trees)) {}

    bool taken(const Place& place) {
        if (!places_) {
            places_.emplace();
            for (const ItemTree* tree : trees_) {
                for (const auto& [id, node] : *tree) places_->insert(place_of(node));
            }
        }
        return places_->contains(place);
    }

    void add(Place place) {
        taken(place);
        places_->insert(std::move(place));
    }

  private:
    std::vector<const ItemTree*> trees_;
    std::optional<std::unordered_set<Place, PlaceHash>> places_;
};

struct Deletion {
    std::size_t depth;
    PlanOp op;
};

// Deepest first, then by id.
void sort_deletions(std::vector<Deletion>& deletions) {
    std::ranges::stable_sort(deletions, [](const Deletion& a, const Deletion& b) {
        if (a.depth != b.depth) return a.depth > b.depth;
        return op_id(a.op) < op_id(b.op);
    });
}

class PlanBuilder {
  public:
    PlanBuilder(std::vector<Resolution> resolutions, const ItemTree& local, const ItemTree& remote)
        : resolutions_(std::move(resolutions)),
          local_(local),
          remote_(remote),
          taken_names_({&local_, &remote_, &expected_}) {}

    std::expected<Plan, PlanError> build() {
        repair_resolutions();
        if (auto made = make_working_trees(); !made) return std::unexpected(made.error());
        for (const Resolution& resolution : resolutions_) {
            if (auto planned = plan_resolution(resolution); !planned) {
                return std::unexpected(planned.error());
            }
        }
        return assemble();
    }

  private:
    // Cycle breaking can move an item back into a folder one side deleted, and restoring a
    // folder can close a cycle: repeat until neither changes anything (each change removes a
    // local move or a deletion, so this ends).
    void repair_resolutions() {
        bool changed = true;
        while (changed) {
            changed = undo_local_moves_on_cycles(resolutions_, local_, remote_);
            changed = restore_folders_with_kept_content(resolutions_, local_, remote_) || changed;
        }
    }

    std::expected<void, PlanError> make_working_trees() {
        moves_ = merge_moves(resolutions_);

        expected_ = local_;
        for (const Resolution& resolution : resolutions_) {
            if (!std::holds_alternative<RestoreLocal>(resolution) &&
                !std::holds_alternative<ApplyRemoteCreate>(resolution)) {
                continue;
            }
            const ItemId& id = resolution_id(resolution);
            const TreeNode* node = item_tree_get(remote_, id);
            if (node == nullptr) return std::unexpected(PlanError::resolution_missing(id));
            item_tree_insert(expected_, *node);
        }
        // Local moves start from the local folder as it stands once the new folders exist.
        simulation_ = expected_;

        auto remote_side_steps = make_steps(moves_.remote, local_);
        if (!remote_side_steps) return std::unexpected(remote_side_steps.error());
        auto local_side_steps = make_steps(moves_.local, remote_);
        if (!local_side_steps) return std::unexpected(local_side_steps.error());

        std::unordered_set<ItemId> deleted_locally;
        std::unordered_set<ItemId> deleted_on_server;
        for (const Resolution& resolution : resolutions_) {
            if (std::holds_alternative<ApplyRemoteDelete>(resolution)) {
                deleted_locally.insert(resolution_id(resolution));
            } else if (std::holds_alternative<ApplyLocalDelete>(resolution)) {
                deleted_on_server.insert(resolution_id(resolution));
            }
        }
        local_moves_ = settle_moves(std::move(*remote_side_steps), local_, deleted_locally);
        server_moves_ = settle_moves(std::move(*local_side_steps), remote_, deleted_on_server);

        for (const MoveStep& step : local_moves_.steps) {
            const PendingMove& move = moves_.remote.at(step.id);
            TreeNode& node = expected_.at(step.id);
            if (move.name) node.name = *move.name;
            node.parent = parent_after(move.parent, node.parent);
        }
        return {};
    }

    // One step per merged move, from the item's place in `from_tree`, in id order.
    static std::expected<std::vector<MoveStep>, PlanError> make_steps(const MergedMoves& moves,
                                                                      const ItemTree& from_tree) {
        std::vector<MoveStep> steps;
        steps.reserve(moves.size());
        for (const auto& [id, move] : moves) {
            steps.push_back(MoveStep{id, std::nullopt, {}, move.name, move.parent});
        }
        std::ranges::sort(steps, {}, &MoveStep::id);
        for (MoveStep& step : steps) {
            const TreeNode* node = item_tree_get(from_tree, step.id);
            if (node == nullptr) return std::unexpected(PlanError::resolution_missing(step.id));
            step.from_parent = node->parent;
            step.from_name = node->name;
        }
        return steps;
    }

    std::expected<void, PlanError> plan_resolution(const Resolution& resolution) {
        return std::visit([&](const auto& decided) { return plan(decided); }, resolution);
    }

    std::expected<void, PlanError> plan(const ApplyRemoteContent& decided) {
        auto path = item_tree_get(local_, decided.id) ? path_of_item(expected_, decided.id)
                                                      : path_of_item(remote_, decided.id);
        if (!path) return std::unexpected(path.error());
        transfers_.push_back(Download{decided.hash, decided.size, decided.id, std::move(*path)});
        return {};
    }

    std::expected<void, PlanError> plan(const ApplyLocalContent& decided) {
        auto path = path_of_item(expected_, decided.id);
        if (!path) return std::unexpected(path.error());
        transfers_.push_back(
            Upload{false, decided.hash, decided.size, decided.id, std::move(*path)});
        return {};
    }

    std::expected<void, PlanError> plan(const ApplyRemoteMove&) { return {}; }
    std::expected<void, PlanError> plan(const ApplyLocalMove&) { return {}; }
    std::expected<void, PlanError> plan(const Forget&) { return {}; }

    std::expected<void, PlanError> plan(const RenameLocalCopy& decided) {
        auto local_path = path_of_item(local_, decided.id);
        if (!local_path) return std::unexpected(local_path.error());
        const TreeNode& local_node = local_.at(decided.id);
        if (!local_node.content) {
            return std::unexpected(PlanError::resolution_no_content(decided.id));
        }
        auto expected_path = path_of_item(expected_, decided.id);
        if (!expected_path) return std::unexpected(expected_path.error());

        const std::string copy_name = unique_copy_name(decided, local_node);
        renames_.push_back(
            RenameLocal{decided.id, decided.copy_id, std::move(*local_path), copy_name});
        transfers_.push_back(Upload{true, local_node.content->hash, local_node.content->size,
                                    decided.copy_id,
                                    join_rel_path(parent_rel_path(*expected_path), copy_name)});

        // The server's version keeps the item's id, under its server name and folder.
        const TreeNode* remote_node = item_tree_get(remote_, decided.id);
        if (remote_node == nullptr) {
            return std::unexpected(PlanError::not_found(decided.id));
        }
        auto remote_path = path_under(expected_, remote_node->parent, remote_node->name);
        if (!remote_path) return std::unexpected(remote_path.error());
        transfers_.push_back(
            Download{decided.hash, decided.size, decided.id, std::move(*remote_path)});
        return {};
    }

    // The copy name, with a counter when it is already used in the folder on either side or by
    // another copy of this plan.
    std::string unique_copy_name(const RenameLocalCopy& decided, const TreeNode& local_node) {
        const std::optional<ItemId>& local_folder = local_node.parent;
        const std::optional<ItemId>& expected_folder = expected_.at(decided.id).parent;
        std::string name = decided.copy_name;
        for (unsigned counter = 2; taken_names_.taken(make_place(local_folder, name)) ||
                                   taken_names_.taken(make_place(expected_folder, name));
             ++counter) {
            name = numbered_conflict_copy_name(local_node.name, decided.copy_name, counter);
        }
        taken_names_.add(make_place(local_folder, name));
        taken_names_.add(make_place(expected_folder, name));
        return name;
    }

    std::expected<void, PlanError> plan(const RestoreLocal& decided) {
        return plan_item_transfer(decided.id, remote_, Side::Local, false);
    }
    std::expected<void, PlanError> plan(const ApplyRemoteCreate& decided) {
        return plan_item_transfer(decided.id, remote_, Side::Local, false);
    }
    std::expected<void, PlanError> plan(const RestoreRemote& decided) {
        return plan_item_transfer(decided.id, local_, Side::Remote, true);
    }
    std::expected<void, PlanError> plan(const ApplyLocalCreate& decided) {
        return plan_item_transfer(decided.id, local_, Side::Remote, true);
    }

    std::expected<void, PlanError> plan(const ApplyRemoteDelete& decided) {
        auto path = path_of_item(expected_, decided.id);
        if (!path) return std::unexpected(path.error());
        if (local_moves_.deleted_first.contains(decided.id)) return {};
        deletions_.push_back({depth_of(*path), DeleteLocal{decided.id, std::move(*path)}});
        return {};
    }

    std::expected<void, PlanError> plan(const ApplyLocalDelete& decided) {
        auto path = path_of_item(remote_, decided.id);
        if (!path) return std::unexpected(path.error());
        auto& list =
            server_moves_.deleted_first.contains(decided.id) ? server_deletions_first_ : deletions_;
        list.push_back({depth_of(*path), DeleteRemote{decided.id}});
        return {};
    }

    // One created or restored item: a folder creation, or a transfer of the file. `to` is the
    // side on which the item is created.
    std::expected<void, PlanError> plan_item_transfer(const ItemId& id, const ItemTree& source,
                                                      Side to, bool new_item) {
        const TreeNode* node = item_tree_get(source, id);
        if (node == nullptr) return std::unexpected(PlanError::resolution_missing(id));
        if (node->kind == NodeKind::Folder) {
            if (to == Side::Local) {
                local_creations_.push_back(CreateLocalFolder{node->parent, id, node->name});
            } else {
                remote_creations_.push_back(CreateRemoteFolder{node->parent, id, node->name});
            }
            return {};
        }
        if (!node->content) return std::unexpected(PlanError::resolution_no_content(id));
        // Both land where the item sits in the local folder after the plan.
        auto path = path_of_item(expected_, id);
        if (!path) return std::unexpected(path.error());
        if (to == Side::Local) {
            transfers_.push_back(
                Download{node->content->hash, node->content->size, id, std::move(*path)});
        } else {
            transfers_.push_back(
                Upload{new_item, node->content->hash, node->content->size, id, std::move(*path)});
        }
        return {};
    }

    std::expected<Plan, PlanError> assemble() {
        Plan plan;
        plan.skipped = local_moves_.skipped + server_moves_.skipped;
        std::vector<PlanOp>& ops = plan.ops;

        for (auto [creations, tree] :
             {std::pair{&local_creations_, &remote_}, std::pair{&remote_creations_, &local_}}) {
            auto ordered = order_by_depth(std::move(*creations), *tree);
            if (!ordered) return std::unexpected(ordered.error());
            std::ranges::move(*ordered, std::back_inserter(ops));
        }

        std::ranges::stable_sort(renames_, {}, &RenameLocal::id);
        std::ranges::move(renames_, std::back_inserter(ops));

        if (auto emitted = emit_local_moves(ops); !emitted) {
            return std::unexpected(emitted.error());
        }
        emit_server_moves(ops);

        std::ranges::stable_sort(transfers_, {}, op_id);
        std::ranges::move(transfers_, std::back_inserter(ops));

        sort_deletions(deletions_);
        for (Deletion& deletion : deletions_) ops.push_back(std::move(deletion.op));
        return plan;
    }

    // Group 4: the server's moves done locally, each from where the item is at that moment.
    std::expected<void, PlanError> emit_local_moves(std::vector<PlanOp>& ops) {
        std::vector<Deletion> deleted_first;
        for (const ItemId& id : local_moves_.deleted_first) {
            auto path = path_of_item(simulation_, id);
            if (!path) return std::unexpected(path.error());
            deleted_first.push_back({depth_of(*path), DeleteLocal{id, std::move(*path)}});
        }
        sort_deletions(deleted_first);
        for (Deletion& deletion : deleted_first) ops.push_back(std::move(deletion.op));

        auto ordered = order_moves(std::move(local_moves_.steps), taken());
        for (OrderedMove& move : ordered.moves) {
            const ItemId& id =
                std::visit([](const auto& m) -> const ItemId& { return m.id; }, move);
            auto from_path = path_of_item(simulation_, id);
            if (!from_path) return std::unexpected(from_path.error());
            TreeNode& node = simulation_.at(id);
            if (auto* rename = std::get_if<TempRename>(&move)) {
                node.name = rename->temp_name;
                ops.push_back(MoveLocal{ParentUnchanged{}, std::move(rename->temp_name), id,
                                        std::move(*from_path)});
            } else {
                auto& step = std::get<MoveStep>(move);
                if (step.to_name) node.name = *step.to_name;
                node.parent = parent_after(step.to_parent, node.parent);
                ops.push_back(MoveLocal{std::move(step.to_parent), std::move(step.to_name), id,
                                        std::move(*from_path)});
            }
        }
        return {};
    }

    // Group 5: the local moves done on the server.
    void emit_server_moves(std::vector<PlanOp>& ops) {
        sort_deletions(server_deletions_first_);
        for (Deletion& deletion : server_deletions_first_) ops.push_back(std::move(deletion.op));

        auto ordered = order_moves(std::move(server_moves_.steps), taken());
        for (OrderedMove& move : ordered.moves) {
            if (auto* rename = std::get_if<TempRename>(&move)) {
                ops.push_back(
                    MoveRemote{ParentUnchanged{}, std::move(rename->temp_name), rename->id});
            } else {
                auto& step = std::get<MoveStep>(move);
                ops.push_back(
                    MoveRemote{std::move(step.to_parent), std::move(step.to_name), step.id});
            }
        }
    }

    NameTaken taken() {
        return [this](const Place& place) { return taken_names_.taken(place); };
    }

    std::vector<Resolution> resolutions_;
    const ItemTree& local_;
    const ItemTree& remote_;
    ItemTree expected_;
    ItemTree simulation_;
    TakenNames taken_names_;
    SideMoves moves_;
    SettledMoves local_moves_;   // the server's moves, done in the local folder
    SettledMoves server_moves_;  // the local moves, done on the server

    std::vector<PlanOp> local_creations_;
    std::vector<PlanOp> remote_creations_;
    std::vector<RenameLocal> renames_;
    std::vector<PlanOp> transfers_;
    std::vector<Deletion> deletions_;
    std::vector<Deletion> server_deletions_first_;
};

}  // namespace

std::expected<Plan, PlanError> build_plan(const std::vector<Resolution>& resolutions,
                                          const ItemTree& local, const ItemTree& remote) {
    return PlanBuilder(resolutions, local, remote).build();
}

std::expected<std::vector<PlanOp>, PlanError> order_by_depth(std::vector<PlanOp> creations,
                                                             const ItemTree& tree) {
    std::vector<std::pair<std::size_t, PlanOp>> by_depth;
    by_depth.reserve(creations.size());
    for (PlanOp& creation : creations) {
        auto path = path_of_item(tree, op_id(creation));
        if (!path) return std::unexpected(path.error());
        by_depth.emplace_back(depth_of(*path), std::move(creation));
    }
    std::ranges::stable_sort(by_depth, [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return op_id(a.second) < op_id(b.second);
    });
    std::vector<PlanOp> ordered;
    ordered.reserve(by_depth.size());
    for (auto& [depth, op] : by_depth) ordered.push_back(std::move(op));
    return ordered;
}

}  // namespace tirva::sync::reconcile
