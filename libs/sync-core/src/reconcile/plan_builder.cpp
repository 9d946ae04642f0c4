#include "tirva/sync/reconcile/plan_builder.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "final_layout.hpp"
#include "id_set.hpp"
#include "kept_folders.hpp"
#include "merged_moves.hpp"
#include "move_cycles.hpp"
#include "move_order.hpp"
#include "path_cache.hpp"
#include "paths.hpp"
#include "place.hpp"
#include "place_claims.hpp"
#include "place_contests.hpp"
#include "plan_trees.hpp"
#include "reconcile/conflict_copy.hpp"
#include "tirva/common/text.hpp"
#include "tirva/common/try.hpp"
#include "tree_overlay.hpp"

namespace tirva::sync::reconcile {
namespace {

const ItemId& op_id(const PlanOp& op) {
    return std::visit([](const auto& planned) -> const ItemId& { return planned.id; }, op);
}

std::size_t depth_of(std::string_view path) {
    return static_cast<std::size_t>(std::ranges::count(path, '/'));
}

// The item's path in the tree of `paths` if it sits at (`parent`, `name`): used for nodes
// brought over from the other side, whose folders may sit elsewhere on this side.
[[nodiscard]] std::expected<std::string, PlanError> path_under(PathCache& paths,
                                                               const std::optional<ItemId>& parent,
                                                               std::string_view name) {
    if (!parent) return common::to_nfc(name);
    return join_rel_path(TIRVA_TRY(paths.path_of(*parent)), name);
}

// Whether the resolution asks where its item ends up locally: transfers, conflict renames and
// local deletions do, moves and what only settles the store do not.
bool needs_expected_path(const Resolution& resolution) {
    return !std::holds_alternative<ApplyRemoteMove>(resolution) &&
           !std::holds_alternative<ApplyLocalMove>(resolution) &&
           !std::holds_alternative<Forget>(resolution) &&
           !std::holds_alternative<ApplyLocalDelete>(resolution);
}

// Names in use in each folder on either side, now or once the plan has run, and those the plan
// gives out, so that a temporary name or a copy never lands on an existing name. The places of
// both trees are gathered on the first question, since most plans ask none.
class TakenNames {
  public:
    TakenNames(const ItemTree& local, const ItemTree& remote) : local_(local), remote_(remote) {}

    bool taken(const Place& place) {
        if (!trees_added_) {
            places_.reserve(places_.size() + local_.size() + remote_.size());
            for (const ItemTree* tree : {&local_, &remote_}) {
                for (const TreeNode& node : *tree) places_.insert(place_of(node));
            }
            trees_added_ = true;
        }
        return places_.contains(place);
    }
    void add(Place place) { places_.insert(std::move(place)); }

  private:
    const ItemTree& local_;
    const ItemTree& remote_;
    bool trees_added_ = false;
    std::unordered_set<Place, PlaceHash> places_;
};

// Sorts the items stably by `first(item)`, then by the id `id_of(item)`: by the ids' numbers
// where both have one, which order as the ids do. Sorts small keys rather than the items, then
// moves each item once, into a list of the same capacity.
template <typename Item, typename IdOf, typename First>
void sort_by_id_after(std::vector<Item>& items, const IdRanks& ids, const IdOf& id_of,
                      const First& first) {
    struct Key {
        std::size_t first;
        IdRank rank;
        std::uint32_t at;
    };
    const std::vector<IdRank> ranks =
        ids.ranks_of(items.size(), [&](std::size_t i) -> const ItemId& { return id_of(items[i]); });
    std::vector<Key> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        keys.push_back({first(items[i]), ranks[i], static_cast<std::uint32_t>(i)});
    }
    std::ranges::sort(keys, [&](const Key& a, const Key& b) {
        if (a.first != b.first) return a.first < b.first;
        if (a.rank == kNoRank || b.rank == kNoRank) {
            const auto order = id_of(items[a.at]) <=> id_of(items[b.at]);
            if (order != 0) return order < 0;
        } else if (a.rank != b.rank) {
            return a.rank < b.rank;
        }
        return a.at < b.at;
    });
    std::vector<Item> sorted;
    sorted.reserve(items.capacity());
    for (const Key& key : keys) sorted.push_back(std::move(items[key.at]));
    items = std::move(sorted);
}

struct Deletion {
    std::size_t depth;
    PlanOp op;
};

// Deepest first, then by id.
void sort_deletions(std::vector<Deletion>& deletions, const IdRanks& ids) {
    sort_by_id_after(
        deletions, ids,
        [](const Deletion& deletion) -> const ItemId& { return op_id(deletion.op); },
        [](const Deletion& deletion) {
            return std::numeric_limits<std::size_t>::max() - deletion.depth;
        });
}

// The side of the plan a resolution acts on: the local folder or the server.
enum class Acts { Locally, OnServer };

// The resolutions that place or move an item on one side, which wait as a whole.
bool places_item(const Resolution& resolution, Acts side) {
    if (side == Acts::Locally) {
        return std::holds_alternative<ApplyRemoteMove>(resolution) ||
               std::holds_alternative<RestoreLocal>(resolution) ||
               std::holds_alternative<ApplyRemoteCreate>(resolution) ||
               std::holds_alternative<RenameLocalCopy>(resolution);
    }
    return std::holds_alternative<ApplyLocalMove>(resolution) ||
           std::holds_alternative<RestoreRemote>(resolution) ||
           std::holds_alternative<ApplyLocalCreate>(resolution) ||
           std::holds_alternative<RenameLocalCopy>(resolution);
}

// The folders above the item in `tree`, nearest first, as views of the ids in the tree; stops at
// a missing parent or a cycle.
std::vector<const ItemId*> ancestors_in(const ItemTree& tree, const ItemId& id) {
    std::vector<const ItemId*> found;
    const TreeNode* node = item_tree_get(tree, id);
    while (node != nullptr && node->parent && found.size() <= tree.size()) {
        found.push_back(&*node->parent);
        node = item_tree_get(tree, *node->parent);
    }
    return found;
}

// Parents come from the server and from the store, and a chain of them may lead back to where
// it started: such an item has no path, and a walk down from one of its folders would never
// end. A tree with a parent cycle is refused before anything else is looked at, naming the
// smallest id on a cycle (the local tree first). With no resolutions, a side's layout is its
// tree as it stands.
[[nodiscard]] std::expected<void, PlanError> refuse_parent_cycles(const PlanTrees& trees) {
    for (const FinalLayout& side :
         {FinalLayout::local_side({}, trees), FinalLayout::server_side({}, trees)}) {
        std::optional<ItemId> smallest;
        for (const std::vector<ItemId>& cycle : parent_cycles(side)) {
            for (const ItemId& id : cycle) {
                if (!smallest || id < *smallest) smallest = id;
            }
        }
        if (smallest) return std::unexpected(PlanError::cycle(std::move(*smallest)));
    }
    return {};
}

// Where the plan puts `node` on one side; a folder is created before the moves run.
Claim claim_for(const TreeNode& node, Place place, bool transfers_file,
                std::vector<const ItemId*> needs) {
    const bool before_moves = node.kind == NodeKind::Folder && !transfers_file;
    return Claim{.id = &node.id,
                 .place = std::move(place),
                 .when = before_moves ? Claim::When::BeforeMoves : Claim::When::AfterMoves,
                 .needs = std::move(needs)};
}

class PlanBuilder {
  public:
    PlanBuilder(std::vector<Resolution> resolutions, const PlanTrees& trees,
                const PlanContext& context)
        : resolutions_(std::move(resolutions)),
          trees_(trees),
          local_(trees.local),
          remote_(trees.remote),
          context_(context),
          taken_names_(trees.local, trees.remote) {}

    [[nodiscard]] std::expected<Plan, PlanError> build() {
        leave_out_unread();
        reserve_copy_names();
        // Each pass either settles every place or lets at least one resolution wait.
        for (bool waited = true; waited;) {
            repair_resolutions();
            if (send_aside_from_kept_places()) continue;
            waited = TIRVA_TRY(settle_places());
        }
        make_working_trees();
        transfers_.reserve(ops_but_moves());
        for (const Resolution& resolution : resolutions_) TIRVA_TRY(plan_resolution(resolution));
        return assemble();
    }

  private:
    // Cycle breaking can move an item back into a folder one side deleted, and restoring a
    // folder can close a cycle: repeat until neither changes anything (each change removes a
    // local move, a deletion or a waiting resolution, so this ends).
    void repair_resolutions() {
        for (bool changed = true; changed;) {
            CycleRepair cycles = undo_local_moves_on_cycles(resolutions_, trees_);
            changed = cycles.changed || let_wait(cycles.waiting, Acts::Locally);
            changed = restore_folders_with_kept_content(resolutions_, trees_) || changed;
        }
    }

    // Drops what places or moves the given items on one side; they wait for a later round,
    // and so does, in every later pass, whatever needs them there.
    bool let_wait(const IdSet& ids, Acts side) {
        if (ids.empty()) return false;
        IdSet dropped(trees_.ids);
        std::erase_if(resolutions_, [&](const Resolution& resolution) {
            const ItemId& id = resolution_id(resolution);
            if (!places_item(resolution, side) || !ids.contains(id)) return false;
            dropped.insert(id);
            return true;
        });
        skipped_ += dropped.size();
        (side == Acts::Locally ? waiting_locally_ : waiting_on_server_).insert_all(dropped);
        return !dropped.empty();
    }

    // What the scan could not read is not planned: no move, deletion, creation or transfer of
    // an unread item, inside an unread folder, or of a folder that holds one.
    void leave_out_unread() {
        if (context_.unread.empty()) return;
        const auto unread_at_or_above = [&](const ItemTree& tree, const ItemId& id) {
            if (context_.unread.contains(id)) return true;
            return std::ranges::any_of(ancestors_in(tree, id), [&](const ItemId* above) {
                return context_.unread.contains(*above);
            });
        };
        // Local folders that hold something unread.
        IdSet holding_unread(trees_.ids);
        for (const ItemId& id : context_.unread) {
            if (local_.contains(id)) {
                for (const ItemId* above : ancestors_in(local_, id)) holding_unread.insert(*above);
            }
        }
        const auto left_out = [&](const Resolution& resolution) {
            const ItemId& id = resolution_id(resolution);
            if (unread_at_or_above(remote_, id) || unread_at_or_above(local_, id)) return true;
            if (std::holds_alternative<ApplyRemoteDelete>(resolution)) {
                return holding_unread.contains(id);
            }
            if (const auto* move = std::get_if<ApplyRemoteMove>(&resolution)) {
                const auto* into = std::get_if<MovedUnder>(&move->parent);
                return into != nullptr && unread_at_or_above(remote_, into->parent);
            }
            return false;
        };
        IdSet dropped(trees_.ids);
        std::erase_if(resolutions_, [&](const Resolution& resolution) {
            if (!left_out(resolution)) return false;
            dropped.insert(resolution_id(resolution));
            return true;
        });
        skipped_ += dropped.size();
        skipped_unread_ += dropped.size();
        // A folder left in place locally is not restored on the server either: what would go
        // into it on either side waits with it.
        waiting_locally_.insert_all(dropped);
        waiting_on_server_.insert_all(dropped);
    }

    // Every copy of a conflicted file gets its final name before any place is settled, so
    // that the place it claims is the one it takes (a counter when the name is in use).
    void reserve_copy_names() {
        if (std::ranges::none_of(resolutions_, [](const Resolution& resolution) {
                return std::holds_alternative<RenameLocalCopy>(resolution);
            })) {
            return;
        }
        for_each_final_place(
            resolutions_, trees_, GivenNames(trees_.ids),
            [&](const ItemId&, Place place) { taken_names_.add(std::move(place)); });
        for (const Resolution& resolution : resolutions_) {
            const auto* conflict = std::get_if<RenameLocalCopy>(&resolution);
            if (conflict == nullptr) continue;
            const TreeNode* local_node = item_tree_get(local_, conflict->id);
            if (local_node == nullptr) continue;
            std::string name = conflict->copy_name;
            for (unsigned counter = 2; taken_names_.taken(make_place(local_node->parent, name));
                 ++counter) {
                name = conflict_copy_name(local_node->name, context_.device_name, context_.date,
                                          counter);
            }
            taken_names_.add(make_place(local_node->parent, name));
            copy_names_.emplace(conflict->id, std::move(name));
        }
    }

    // Where two items would hold one place once the plan has run and one of them is there
    // already, the others move aside on both sides to a unique conflict-copy name of the
    // place's name. An item that cannot move this round (unread, or its placement waits) is
    // not sent aside: the keeper waits for it instead. Gives whether anything changed.
    bool send_aside_from_kept_places() {
        bool changed = false;
        for (const PlaceContest& contest : contested_places(resolutions_, trees_, given_names_)) {
            if (!contest.keeper_sits_there) continue;
            for (const ItemId& other : contest.others) {
                if (given_names_.find(other) != nullptr) continue;
                if (stays_put(other)) {
                    IdSet keeper(trees_.ids);
                    keeper.insert(contest.keeper);
                    changed =
                        let_wait(keeper, contest.on_server ? Acts::OnServer : Acts::Locally) ||
                        changed;
                    continue;
                }
                send_aside(other, contest.place);
                changed = true;
            }
        }
        return changed;
    }

    bool stays_put(const ItemId& id) const {
        return context_.unread.contains(id) || waiting_locally_.contains(id) ||
               waiting_on_server_.contains(id);
    }

    void send_aside(const ItemId& id, const Place& place) {
        NodeName name;
        for (unsigned counter = 1;
             name.empty() || taken_names_.taken(make_place(place.parent, name)); ++counter) {
            name = conflict_copy_name(place.name, context_.device_name, context_.date, counter);
        }
        taken_names_.add(make_place(place.parent, name));
        // The item is one of the trees' (a contender for a place), so it has a number.
        given_names_.give(trees_.ids.rank_of(id), name);
        const bool conflicted = copy_names_.contains(id);
        if (local_.contains(id) && !conflicted) {
            resolutions_.emplace_back(ApplyRemoteMove{.id = id, .name = name, .parent = {}});
        }
        if (remote_.contains(id)) {
            resolutions_.emplace_back(
                ApplyLocalMove{.id = id, .name = std::move(name), .parent = {}});
        }
    }

    // The name the item will have once the plan has run, when the plan gives it one.
    const NodeName& final_name(const TreeNode& node) const {
        const NodeName* given = given_names_.find(node.id);
        return given == nullptr ? node.name : *given;
    }

    // Checks every place the plan puts an item; gives whether anything had to wait.
    [[nodiscard]] std::expected<bool, PlanError> settle_places() {
        const Effects effects = TIRVA_TRY(sort_out_effects());
        const SideClaims claims = make_claims(effects);

        std::vector<MoveStep> moved_locally =
            TIRVA_TRY(make_steps(remote_moves_by_id(resolutions_, trees_.ids), Acts::Locally));
        std::vector<MoveStep> moved_on_server =
            TIRVA_TRY(make_steps(local_moves_by_id(resolutions_, trees_.ids), Acts::OnServer));

        SideSettlement local =
            settle_side(local_, trees_.ids, moved_locally, claims.local, effects.deleted_locally,
                        effects.renamed_locally, waiting_locally_);
        SideSettlement server =
            settle_side(remote_, trees_.ids, moved_on_server, claims.server,
                        effects.deleted_on_server, IdSet(trees_.ids), waiting_on_server_);
        const bool local_waits = let_wait(local.blocked, Acts::Locally);
        const bool server_waits = let_wait(server.blocked, Acts::OnServer);
        if (local_waits || server_waits) return true;

        moved_locally_ = std::move(moved_locally);
        moved_on_server_ = std::move(moved_on_server);
        deleted_first_locally_ = std::move(local.deleted_first);
        deleted_first_on_server_ = std::move(server.deleted_first);
        moved_aside_locally_ = std::move(local.moved_aside);
        moved_aside_on_server_ = std::move(server.moved_aside);
        renamed_first_ = std::move(local.renamed_first);
        deleted_aside_locally_ = std::move(local.deleted_aside);
        deleted_aside_on_server_ = std::move(server.deleted_aside);
        return false;
    }

    // What the resolutions do to items on each side, apart from moves.
    struct Effects {
        IdSet created_locally;
        IdSet deleted_locally;
        IdSet deleted_on_server;
        IdSet renamed_locally;
    };

    [[nodiscard]] std::expected<Effects, PlanError> sort_out_effects() const {
        Effects effects{IdSet(trees_.ids), IdSet(trees_.ids), IdSet(trees_.ids), IdSet(trees_.ids)};
        for (const Resolution& resolution : resolutions_) {
            const ItemId& id = resolution_id(resolution);
            if (std::holds_alternative<RestoreLocal>(resolution) ||
                std::holds_alternative<ApplyRemoteCreate>(resolution)) {
                if (!remote_.contains(id)) {
                    return std::unexpected(PlanError::resolution_missing(id));
                }
                effects.created_locally.insert(id);
            } else if (std::holds_alternative<ApplyRemoteDelete>(resolution)) {
                effects.deleted_locally.insert(id);
            } else if (std::holds_alternative<ApplyLocalDelete>(resolution)) {
                effects.deleted_on_server.insert(id);
            } else if (std::holds_alternative<RenameLocalCopy>(resolution)) {
                effects.renamed_locally.insert(id);
            }
        }
        return effects;
    }

    struct SideClaims {
        std::vector<Claim> local;
        std::vector<Claim> server;
    };

    // Where the plan puts items on each side other than by a move.
    SideClaims make_claims(const Effects& effects) const {
        // A local download or creation needs the folders created locally above it (or whose
        // creation waits); anything the server receives by path needs every folder above it
        // in its local place.
        const auto created_above = [&](const ItemId& id) {
            std::vector<const ItemId*> needs = ancestors_in(remote_, id);
            std::erase_if(needs, [&](const ItemId* above) {
                return !effects.created_locally.contains(*above) &&
                       !(waiting_locally_.contains(*above) && !local_.contains(*above));
            });
            return needs;
        };
        // Room for every claim at once: a long list grown by doubling can hold as much again
        // spare through the rest of the plan.
        const auto creates_on_server = [](const Resolution& resolution) {
            return std::holds_alternative<RestoreRemote>(resolution) ||
                   std::holds_alternative<ApplyLocalCreate>(resolution);
        };
        SideClaims claims;
        claims.local.reserve(effects.created_locally.size() + effects.renamed_locally.size());
        claims.server.reserve(
            effects.renamed_locally.size() +
            static_cast<std::size_t>(std::ranges::count_if(resolutions_, creates_on_server)));
        IdSet claimed(trees_.ids);  // an item may have a move besides its creation
        for (const Resolution& resolution : resolutions_) {
            const ItemId& id = resolution_id(resolution);
            if (effects.created_locally.contains(id)) {
                if (!claimed.insert(id)) continue;
                const TreeNode& node = remote_.at(id);
                claims.local.push_back(claim_for(node, make_place(node.parent, final_name(node)),
                                                 false, created_above(id)));
            } else if (std::holds_alternative<RenameLocalCopy>(resolution)) {
                // The server's version is written to its server name and folder; the copy goes
                // to the server beside the item.
                if (const TreeNode* node = item_tree_get(remote_, id)) {
                    claims.local.push_back(claim_for(*node,
                                                     make_place(node->parent, final_name(*node)),
                                                     true, created_above(id)));
                }
                if (const TreeNode* node = item_tree_get(local_, id)) {
                    claims.server.push_back(claim_for(*node,
                                                      make_place(node->parent, copy_names_.at(id)),
                                                      true, ancestors_in(local_, id)));
                }
            } else if (creates_on_server(resolution)) {
                if (const TreeNode* node = item_tree_get(local_, id);
                    node != nullptr && claimed.insert(id)) {
                    claims.server.push_back(claim_for(*node,
                                                      make_place(node->parent, final_name(*node)),
                                                      false, ancestors_in(local_, id)));
                }
            }
        }
        return claims;
    }

    // One step per merged move, from the item's place before the plan on the side it is done
    // on, in id order.
    [[nodiscard]] std::expected<std::vector<MoveStep>, PlanError> make_steps(
        const std::vector<MergedMove>& moves, Acts side) const {
        std::vector<MoveStep> steps;
        steps.reserve(moves.size());
        for (const auto& [id, rank, move] : moves) {
            const TreeNode* node = rank == kNoRank         ? nullptr
                                   : side == Acts::Locally ? trees_.ids.local_node(rank)
                                                           : trees_.ids.remote_node(rank);
            if (node == nullptr) return std::unexpected(PlanError::resolution_missing(ItemId(id)));
            steps.push_back(
                MoveStep{.id = node->id,
                         .from_parent = node->parent,
                         .from_name = node->name,
                         .to_name = move.name ? std::optional(*move.name) : std::nullopt,
                         .to_parent = move.parent ? *move.parent : ParentChange{ParentUnchanged{}},
                         .rank = rank});
        }
        // A step that only changes the Unicode form of the name leaves the item where it is
        // (places compare in NFC): a server name kept decomposed is not rewritten for that.
        std::erase_if(steps, stays_in_place);
        return steps;
    }

    // How many ops the plan holds apart from its moves, counted once the places are settled:
    // when transfers are most of the plan, their list becomes the plan's and is allocated once.
    // One op per resolution other than a move (three for a conflicted file) and per item that
    // goes aside.
    std::size_t ops_but_moves() const {
        std::size_t count = moved_aside_locally_.size() + moved_aside_on_server_.size() +
                            deleted_aside_locally_.size() + deleted_aside_on_server_.size();
        for (const Resolution& resolution : resolutions_) {
            if (std::holds_alternative<RenameLocalCopy>(resolution)) {
                count += 3;
            } else if (!std::holds_alternative<ApplyRemoteMove>(resolution) &&
                       !std::holds_alternative<ApplyLocalMove>(resolution) &&
                       !std::holds_alternative<Forget>(resolution)) {
                ++count;
            }
        }
        return count;
    }

    // The local tree with the items created locally, from which the local moves start; and the
    // expected tree, that with the server's moves, when a resolution asks for a path in it. Both
    // are views of the trees: only a node the plan changes is copied.
    void make_working_trees() {
        const bool with_expected = std::ranges::any_of(resolutions_, needs_expected_path);
        for (const Resolution& resolution : resolutions_) {
            if (std::holds_alternative<RestoreLocal>(resolution) ||
                std::holds_alternative<ApplyRemoteCreate>(resolution)) {
                const TreeNode& brought_in = remote_.at(resolution_id(resolution));
                bring_in(simulation_, brought_in);
                if (with_expected) bring_in(expected_, brought_in);
            }
        }
        name_deleted_aside(with_expected);
        if (!with_expected) return;
        for (const MoveStep& step : moved_locally_) {
            TreeNode& node = expected_.edit(step.id, step.rank);
            if (step.to_name) node.name = *step.to_name;
            node.parent = parent_after(step.to_parent, node.parent);
        }
    }

    // Gives each deleted folder that goes aside its temporary name; locally, the moves from
    // inside it and its deletion then find it there.
    void name_deleted_aside(bool with_expected) {
        deleted_aside_locally_.for_each_in_order([&](std::string_view id) {
            NodeName name = take_temporary_name(local_.at(id).parent);
            simulation_.edit(ItemId(id)).name = name;
            if (with_expected) expected_.edit(ItemId(id)).name = name;
            aside_names_locally_.emplace_back(id, std::move(name));
        });
        deleted_aside_on_server_.for_each_in_order([&](std::string_view id) {
            aside_names_on_server_.emplace_back(id, take_temporary_name(remote_.at(id).parent));
        });
    }

    // A name in `parent` that is in use on neither side nor given out yet, now taken.
    NodeName take_temporary_name(const std::optional<ItemId>& parent) {
        for (unsigned long counter = 1;; ++counter) {
            NodeName name(temporary_name(counter));
            Place temporary = make_place(parent, name);
            if (taken_names_.taken(temporary)) continue;
            taken_names_.add(std::move(temporary));
            return name;
        }
    }

    // Adds a node of the server's tree to a working tree, under the name the plan gives it.
    void bring_in(TreeOverlay& tree, const TreeNode& node) const {
        if (given_names_.find(node.id) == nullptr) {
            tree.borrow(node);
            return;
        }
        TreeNode renamed = node;
        renamed.name = final_name(node);
        tree.insert(std::move(renamed));
    }

    [[nodiscard]] std::expected<void, PlanError> plan_resolution(const Resolution& resolution) {
        return std::visit([&](const auto& decided) { return plan(decided); }, resolution);
    }

    [[nodiscard]] std::expected<void, PlanError> plan(const ApplyRemoteContent& decided) {
        std::string path =
            TIRVA_TRY(item_tree_get(local_, decided.id) ? expected_paths_.path_of(decided.id)
                                                        : path_of_item(remote_, decided.id));
        transfers_.push_back(Download{
            .hash = decided.hash, .size = decided.size, .id = decided.id, .path = std::move(path)});
        return {};
    }

    [[nodiscard]] std::expected<void, PlanError> plan(const ApplyLocalContent& decided) {
        auto path = TIRVA_TRY(expected_paths_.path_of(decided.id));
        transfers_.push_back(Upload{.new_item = false,
                                    .hash = decided.hash,
                                    .size = decided.size,
                                    .id = decided.id,
                                    .path = std::move(path)});
        return {};
    }

    [[nodiscard]] std::expected<void, PlanError> plan(const ApplyRemoteMove&) { return {}; }
    [[nodiscard]] std::expected<void, PlanError> plan(const ApplyLocalMove&) { return {}; }
    [[nodiscard]] std::expected<void, PlanError> plan(const Forget&) { return {}; }

    [[nodiscard]] std::expected<void, PlanError> plan(const RenameLocalCopy& decided) {
        std::string local_path = TIRVA_TRY(path_of_item(local_, decided.id));
        const TreeNode& local_node = local_.at(decided.id);
        if (!local_node.content) {
            return std::unexpected(PlanError::resolution_no_content(decided.id));
        }
        const std::string expected_path = TIRVA_TRY(expected_paths_.path_of(decided.id));

        const std::string& copy_name = copy_names_.at(decided.id);
        renames_.push_back(RenameLocal{.id = decided.id,
                                       .copy_id = decided.copy_id,
                                       .path = std::move(local_path),
                                       .new_name = copy_name});
        transfers_.push_back(
            Upload{.new_item = true,
                   .hash = local_node.content->hash,
                   .size = local_node.content->size,
                   .id = decided.copy_id,
                   .path = join_rel_path(parent_rel_path(expected_path), copy_name)});

        // The server's version keeps the item's id, under its server name and folder.
        const TreeNode* remote_node = item_tree_get(remote_, decided.id);
        if (remote_node == nullptr) return std::unexpected(PlanError::not_found(decided.id));
        auto path =
            TIRVA_TRY(path_under(expected_paths_, remote_node->parent, final_name(*remote_node)));
        transfers_.push_back(Download{
            .hash = decided.hash, .size = decided.size, .id = decided.id, .path = std::move(path)});
        return {};
    }

    [[nodiscard]] std::expected<void, PlanError> plan(const RestoreLocal& decided) {
        return plan_item_transfer(decided.id, remote_, Acts::Locally);
    }
    [[nodiscard]] std::expected<void, PlanError> plan(const ApplyRemoteCreate& decided) {
        return plan_item_transfer(decided.id, remote_, Acts::Locally);
    }
    [[nodiscard]] std::expected<void, PlanError> plan(const RestoreRemote& decided) {
        return plan_item_transfer(decided.id, local_, Acts::OnServer);
    }
    [[nodiscard]] std::expected<void, PlanError> plan(const ApplyLocalCreate& decided) {
        return plan_item_transfer(decided.id, local_, Acts::OnServer);
    }

    [[nodiscard]] std::expected<void, PlanError> plan(const ApplyRemoteDelete& decided) {
        std::string path = TIRVA_TRY(expected_paths_.path_of(decided.id));
        if (deleted_first_locally_.contains(decided.id)) {
            // Runs before anything else, so from where the item is now.
            path = TIRVA_TRY(path_of_item(local_, decided.id));
            const std::size_t depth = depth_of(path);
            first_deletions_.push_back(
                {depth, DeleteLocal{.id = decided.id, .path = std::move(path)}});
            return {};
        }
        const std::size_t depth = depth_of(path);
        deletions_.push_back({depth, DeleteLocal{.id = decided.id, .path = std::move(path)}});
        return {};
    }

    [[nodiscard]] std::expected<void, PlanError> plan(const ApplyLocalDelete& decided) {
        const std::string path = TIRVA_TRY(path_of_item(remote_, decided.id));
        auto& list = deleted_first_on_server_.contains(decided.id) ? first_deletions_ : deletions_;
        list.push_back({depth_of(path), DeleteRemote{.id = decided.id}});
        return {};
    }

    // One created or restored item: a folder creation, or a transfer of the file (a new node
    // on the server). Both sides use the item's path in the local folder after the plan.
    [[nodiscard]] std::expected<void, PlanError> plan_item_transfer(const ItemId& id,
                                                                    const ItemTree& source,
                                                                    Acts side) {
        const TreeNode* node = item_tree_get(source, id);
        if (node == nullptr) return std::unexpected(PlanError::resolution_missing(id));
        if (node->kind == NodeKind::Folder) {
            if (side == Acts::Locally) {
                local_creations_.push_back(
                    CreateLocalFolder{.parent = node->parent, .id = id, .name = final_name(*node)});
            } else {
                remote_creations_.push_back(CreateRemoteFolder{
                    .parent = node->parent, .id = id, .name = final_name(*node)});
            }
            return {};
        }
        if (!node->content) return std::unexpected(PlanError::resolution_no_content(id));
        std::string path = TIRVA_TRY(expected_paths_.path_of(id));
        if (side == Acts::Locally) {
            transfers_.push_back(Download{.hash = node->content->hash,
                                          .size = node->content->size,
                                          .id = id,
                                          .path = std::move(path)});
        } else {
            transfers_.push_back(Upload{.new_item = true,
                                        .hash = node->content->hash,
                                        .size = node->content->size,
                                        .id = id,
                                        .path = std::move(path)});
        }
        return {};
    }

    [[nodiscard]] std::expected<Plan, PlanError> assemble() {
        Plan plan;
        std::vector<PlanOp>& ops = plan.ops;
        // Room for the ops before the transfers (but for the temporary names of move cycles),
        // and for the rest when those ops are most of the plan (see below).
        const std::size_t before_transfers =
            first_deletions_.size() + renames_.size() + aside_names_locally_.size() +
            aside_names_on_server_.size() + moved_aside_locally_.size() +
            moved_aside_on_server_.size() + local_creations_.size() + remote_creations_.size() +
            moved_locally_.size() + moved_on_server_.size();
        ops.reserve(before_transfers + (transfers_.size() > before_transfers
                                            ? 0
                                            : transfers_.size() + deletions_.size()));

        sort_deletions(first_deletions_, trees_.ids);
        for (Deletion& deletion : first_deletions_) ops.push_back(std::move(deletion.op));
        std::ranges::stable_sort(renames_, {}, &RenameLocal::id);
        for (const RenameLocal& rename : renames_) {
            if (renamed_first_.contains(rename.id)) ops.push_back(rename);
        }
        TIRVA_TRY(move_deleted_aside(ops));
        TIRVA_TRY(move_aside(moved_aside_locally_, moved_locally_, ops));
        TIRVA_TRY(move_aside(moved_aside_on_server_, moved_on_server_, ops));

        for (auto [creations, tree] :
             {std::pair{&local_creations_, &remote_}, std::pair{&remote_creations_, &local_}}) {
            std::ranges::move(TIRVA_TRY(order_by_depth(std::move(*creations), *tree)),
                              std::back_inserter(ops));
        }

        for (RenameLocal& rename : renames_) {
            if (renamed_first_.contains(rename.id)) continue;
            // From where the file is once the moves aside have run.
            rename.path = TIRVA_TRY(simulation_.path_of(rename.id));
            ops.push_back(std::move(rename));
        }

        TIRVA_TRY(emit_local_moves(ops));
        emit_server_moves(ops);

        // Transfers usually come in id order already; sorting a sorted list would only take a
        // buffer as large as the list.
        if (!std::ranges::is_sorted(transfers_, {}, op_id)) {
            sort_by_id_after(transfers_, trees_.ids, op_id,
                             [](const PlanOp&) { return std::size_t{0}; });
        }
        // The longer list takes the other: when transfers are most of the plan, the ops before
        // them go in front of them in their list (reserved in `build`), which becomes the plan's.
        const std::size_t plan_size = ops.size() + transfers_.size() + deletions_.size();
        if (transfers_.size() > ops.size()) {
            transfers_.reserve(plan_size);
            transfers_.insert(transfers_.begin(), std::make_move_iterator(ops.begin()),
                              std::make_move_iterator(ops.end()));
            ops = std::move(transfers_);
        } else {
            ops.reserve(plan_size);
            std::ranges::move(transfers_, std::back_inserter(ops));
        }

        sort_deletions(deletions_, trees_.ids);
        for (Deletion& deletion : deletions_) ops.push_back(std::move(deletion.op));
        plan.skipped = skipped_;
        plan.skipped_unread = skipped_unread_;
        return plan;
    }

    // Moves items to a temporary name in their folder, so that a folder can be created in
    // their place; their steps then start from there. `steps` tells the side.
    [[nodiscard]] std::expected<void, PlanError> move_aside(const IdSet& ids,
                                                            std::vector<MoveStep>& steps,
                                                            std::vector<PlanOp>& ops) {
        const bool locally = &steps == &moved_locally_;
        for (MoveStep& step : steps) {
            if (!ids.contains(step.id)) continue;
            NodeName name = take_temporary_name(step.from_parent);
            if (locally) {
                std::string from_path = TIRVA_TRY(simulation_.path_of(step.id, step.rank));
                simulation_.edit(step.id, step.rank).name = name;
                ops.push_back(MoveLocal{.to_parent = ParentUnchanged{},
                                        .to_name = name,
                                        .id = step.id,
                                        .from_path = std::move(from_path)});
            } else {
                ops.push_back(
                    MoveRemote{.to_parent = ParentUnchanged{}, .to_name = name, .id = step.id});
            }
            if (!step.to_name) step.to_name = step.from_name;
            step.from_name = std::move(name);
        }
        return {};
    }

    // The deleted folders that go aside, from where they are before the plan runs.
    [[nodiscard]] std::expected<void, PlanError> move_deleted_aside(std::vector<PlanOp>& ops) {
        for (const auto& [id, name] : aside_names_locally_) {
            ItemId item(id);
            std::string from_path = TIRVA_TRY(path_of_item(local_, item));
            ops.push_back(MoveLocal{.to_parent = ParentUnchanged{},
                                    .to_name = name,
                                    .id = std::move(item),
                                    .from_path = std::move(from_path)});
        }
        for (const auto& [id, name] : aside_names_on_server_) {
            ops.push_back(
                MoveRemote{.to_parent = ParentUnchanged{}, .to_name = name, .id = ItemId(id)});
        }
        return {};
    }

    // The server's moves done locally, each from where the item is at that moment.
    [[nodiscard]] std::expected<void, PlanError> emit_local_moves(std::vector<PlanOp>& ops) {
        auto ordered = order_moves(std::move(moved_locally_), taken(), &simulation_);
        skipped_ += ordered.skipped.size();
        for (OrderedMove& move : ordered.moves) {
            const auto [id, rank] = std::visit(
                [](const auto& m) { return std::pair<const ItemId&, IdRank>(m.id, m.rank); }, move);
            std::string from_path = TIRVA_TRY(simulation_.path_of(id, rank));
            TreeNode& node = simulation_.edit(id, rank);
            if (auto* rename = std::get_if<TempRename>(&move)) {
                node.name = rename->temp_name;
                ops.push_back(MoveLocal{.to_parent = ParentUnchanged{},
                                        .to_name = std::move(rename->temp_name),
                                        .id = id,
                                        .from_path = std::move(from_path)});
            } else {
                auto& step = std::get<MoveStep>(move);
                if (step.to_name) node.name = *step.to_name;
                node.parent = parent_after(step.to_parent, node.parent);
                ops.push_back(MoveLocal{.to_parent = std::move(step.to_parent),
                                        .to_name = std::move(step.to_name),
                                        .id = id,
                                        .from_path = std::move(from_path)});
            }
        }
        return {};
    }

    // The local moves done on the server, which by then holds the folders this plan creates
    // there.
    void emit_server_moves(std::vector<PlanOp>& ops) {
        TreeOverlay folders(remote_, trees_.ids, trees_.ids.remote_nodes());
        for (const Resolution& resolution : resolutions_) {
            if (std::holds_alternative<RestoreRemote>(resolution) ||
                std::holds_alternative<ApplyLocalCreate>(resolution)) {
                const TreeNode* created = item_tree_get(local_, resolution_id(resolution));
                if (created != nullptr && created->kind == NodeKind::Folder) {
                    folders.borrow(*created);
                }
            }
        }
        auto ordered = order_moves(std::move(moved_on_server_), taken(), &folders);
        skipped_ += ordered.skipped.size();
        for (OrderedMove& move : ordered.moves) {
            if (auto* rename = std::get_if<TempRename>(&move)) {
                ops.push_back(MoveRemote{.to_parent = ParentUnchanged{},
                                         .to_name = std::move(rename->temp_name),
                                         .id = rename->id});
            } else {
                auto& step = std::get<MoveStep>(move);
                ops.push_back(MoveRemote{.to_parent = std::move(step.to_parent),
                                         .to_name = std::move(step.to_name),
                                         .id = step.id});
            }
        }
    }

    NameTaken taken() {
        return [this](const Place& place) { return taken_names_.taken(place); };
    }

    std::vector<Resolution> resolutions_;
    const PlanTrees& trees_;
    const ItemTree& local_;
    const ItemTree& remote_;
    const PlanContext& context_;
    std::unordered_map<ItemId, std::string> copy_names_;  // of conflicted files, by item
    GivenNames given_names_{trees_.ids};                  // of items sent aside
    // Items whose placement waits on each side, over every pass.
    IdSet waiting_locally_{trees_.ids};
    IdSet waiting_on_server_{trees_.ids};
    TreeOverlay expected_{local_, trees_.ids, trees_.ids.local_nodes()};
    PathCache expected_paths_{expected_};
    TreeOverlay simulation_{local_, trees_.ids, trees_.ids.local_nodes()};
    TakenNames taken_names_;
    std::uint64_t skipped_ = 0;
    std::uint64_t skipped_unread_ = 0;

    std::vector<MoveStep> moved_locally_;    // the server's moves, done in the local folder
    std::vector<MoveStep> moved_on_server_;  // the local moves, done on the server
    IdSet deleted_first_locally_{trees_.ids};
    IdSet deleted_first_on_server_{trees_.ids};
    IdSet moved_aside_locally_{trees_.ids};
    IdSet moved_aside_on_server_{trees_.ids};
    IdSet renamed_first_{trees_.ids};
    IdSet deleted_aside_locally_{trees_.ids};
    IdSet deleted_aside_on_server_{trees_.ids};
    // Their temporary names, in id order; the ids are views of the trees' numbered ids.
    std::vector<std::pair<std::string_view, NodeName>> aside_names_locally_;
    std::vector<std::pair<std::string_view, NodeName>> aside_names_on_server_;

    std::vector<Deletion> first_deletions_;
    std::vector<PlanOp> local_creations_;
    std::vector<PlanOp> remote_creations_;
    std::vector<RenameLocal> renames_;
    std::vector<PlanOp> transfers_;
    std::vector<Deletion> deletions_;
};
}  // namespace

std::expected<Plan, PlanError> build_plan(std::vector<Resolution> resolutions,
                                          const ItemTree& local, const ItemTree& remote,
                                          const PlanContext& context) {
    const PlanTrees trees(local, remote);
    TIRVA_TRY(refuse_parent_cycles(trees));
    // With nothing to resolve, only items that share a place can be moved (aside): without such
    // items the plan is empty, and the trees need no working copies.
    if (resolutions.empty() && contested_places({}, trees, GivenNames(trees.ids)).empty()) {
        return Plan{};
    }
    return PlanBuilder(std::move(resolutions), trees, context).build();
}

std::expected<std::vector<PlanOp>, PlanError> order_by_depth(std::vector<PlanOp> creations,
                                                             const ItemTree& tree) {
    std::vector<std::pair<std::size_t, PlanOp>> by_depth;
    by_depth.reserve(creations.size());
    for (PlanOp& creation : creations) {
        const std::string path = TIRVA_TRY(path_of_item(tree, op_id(creation)));
        by_depth.emplace_back(depth_of(path), std::move(creation));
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
