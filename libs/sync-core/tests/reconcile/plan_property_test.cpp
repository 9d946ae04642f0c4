// Random base, local and remote trees with random edits on both sides, resolved and planned as
// a round does it; the plan is then run against a model of the local folder and of the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <unordered_set>

#include "paths.hpp"
#include "plan_print.hpp"
#include "reconcile/merged_moves.hpp"
#include "tirva/common/text.hpp"
#include "tirva/sync/reconcile/plan_builder.hpp"

namespace tirva::sync::reconcile {
namespace {

using Random = std::mt19937;

std::size_t pick(Random& random, std::size_t count) { return random() % count; }
bool chance(Random& random, unsigned percent) { return random() % 100 < percent; }

// ---- Random trees ----

bool in_subtree(const ItemTree& tree, const ItemId& root, std::optional<ItemId> id) {
    for (std::size_t hops = 0; id && hops <= tree.size(); ++hops) {
        if (*id == root) return true;
        id = tree.at(*id).parent;
    }
    return false;
}

// Names are unique per folder: locally in NFC (the scan leaves out two names with one NFC
// form), on the server byte for byte, so the server may hold a composed and a decomposed twin.
enum class Unique { InNfc, Bytewise };

bool name_free(const ItemTree& tree, const std::optional<ItemId>& parent, const std::string& name,
               Unique unique = Unique::InNfc) {
    const std::string key = unique == Unique::InNfc ? common::to_nfc(name) : name;
    return std::ranges::none_of(tree, [&](const TreeNode& node) {
        return node.parent == parent &&
               (unique == Unique::InNfc ? common::to_nfc(node.name) : node.name.str()) == key;
    });
}

std::vector<ItemId> ids_of(const ItemTree& tree) {
    std::vector<ItemId> ids;
    for (const TreeNode& node : tree) ids.push_back(node.id);
    std::ranges::sort(ids);
    return ids;
}

std::optional<ItemId> random_folder(Random& random, const ItemTree& tree) {
    std::vector<ItemId> folders;
    for (const ItemId& id : ids_of(tree)) {
        if (tree.at(id).kind == NodeKind::Folder) folders.push_back(id);
    }
    if (folders.empty() || chance(random, 30)) return std::nullopt;
    return folders[pick(random, folders.size())];
}

// Adversarial names: composed and decomposed twins, names that differ only in case, the
// planner's own temporary and copy names.
const std::string kComposedAccent = "\xc3\xa9";
const std::string kDecomposedAccent = "e\xcc\x81";
const std::string kTemporary = "__zavik_sync_tmp_1";
const std::string kCopyOfB = "b (copie en conflit de Mac 2026-03-05)";
const std::vector<std::string> kBaseNames{
    "a", "b", "B", "c", "d", kComposedAccent, kDecomposedAccent, kTemporary};

ItemTree random_base(Random& random) {
    ItemTree base;
    const std::size_t count = 3 + pick(random, 10);
    for (std::size_t i = 0; i < count; ++i) {
        const auto parent = random_folder(random, base);
        const std::string& name = kBaseNames[pick(random, kBaseNames.size())];
        if (!name_free(base, parent, name)) continue;
        const ItemId id = "b" + std::to_string(i);
        if (chance(random, 40)) {
            base.insert(TreeNode{id, name, parent, std::nullopt, NodeKind::Folder});
        } else {
            base.insert(TreeNode{id, name, parent, NodeContent{"h0", 1}, NodeKind::File});
        }
    }
    return base;
}

// One side's random edits: deletions, renames, moves, content changes and new items.
struct SideStyle {
    std::string prefix;              // of new ids and of new hashes
    std::vector<std::string> names;  // for renames and new items
    Unique unique;                   // how the side tells names apart
};

void edit(Random& random, ItemTree& tree, const SideStyle& side) {
    const std::size_t edits = pick(random, 6);
    for (std::size_t e = 0; e < edits; ++e) {
        const std::vector<ItemId> ids = ids_of(tree);
        const std::string& name = side.names[pick(random, side.names.size())];
        const std::size_t kind = pick(random, 5);
        if (kind == 4 || ids.empty()) {  // a new item
            const auto parent = random_folder(random, tree);
            // Half the new items take a name the other side may use too.
            const std::string new_name = chance(random, 50) ? name : side.prefix + name;
            if (!name_free(tree, parent, new_name, side.unique)) continue;
            const ItemId id = side.prefix + "-new" + std::to_string(e);
            tree.insert(
                chance(random, 30)
                    ? TreeNode{id, new_name, parent, std::nullopt, NodeKind::Folder}
                    : TreeNode{id, new_name, parent, NodeContent{side.prefix, 1}, NodeKind::File});
            continue;
        }
        const ItemId id = ids[pick(random, ids.size())];
        TreeNode& node = tree.at(id);
        if (kind == 0) {  // delete with the subtree
            std::vector<ItemId> doomed;
            for (const TreeNode& other : tree) {
                if (in_subtree(tree, id, other.id)) doomed.push_back(other.id);
            }
            for (const ItemId& gone : doomed) tree.erase(gone);
        } else if (kind == 1) {  // rename
            if (name_free(tree, node.parent, name, side.unique)) node.name = name;
        } else if (kind == 2) {  // move
            const auto target = random_folder(random, tree);
            if (!in_subtree(tree, id, target) && name_free(tree, target, node.name, side.unique)) {
                node.parent = target;
            }
        } else if (node.content) {  // edit
            node.content =
                NodeContent{chance(random, 15) ? std::nullopt : std::optional(side.prefix + "h"),
                            1 + pick(random, 2)};
        }
    }
}

// ---- The round's resolution step ----

struct Round {
    ItemTree base, local, remote;
    ItemDeltas local_deltas, remote_deltas;
    std::vector<Resolution> resolutions;
    std::unordered_set<ItemId> unread;
};

// Now and then a synced local folder cannot be listed: the scan sees the folder but nothing in
// it, and the round neither deletes what it hid nor lets the plan touch it.
void hide_an_unread_folder(Random& random, Round& round) {
    std::vector<ItemId> folders;
    for (const ItemId& id : ids_of(round.local)) {
        if (round.local.at(id).kind == NodeKind::Folder && round.base.contains(id)) {
            folders.push_back(id);
        }
    }
    if (folders.empty() || !chance(random, 15)) return;
    const ItemId& unread_folder = folders[pick(random, folders.size())];
    round.unread.insert(unread_folder);
    for (const ItemTree* tree : {&round.base, &round.local}) {
        for (const TreeNode& node : *tree) {
            if (node.id != unread_folder && in_subtree(*tree, unread_folder, node.id))
                round.unread.insert(node.id);
        }
    }
    for (const ItemId& id : round.unread) {
        if (id != unread_folder) round.local.erase(id);
    }
}

// The unread items and whatever the server holds inside an unread folder: the plan leaves them
// as they are.
std::unordered_set<ItemId> left_as_they_are(const Round& round) {
    std::unordered_set<ItemId> left = round.unread;
    for (const TreeNode& node : round.remote) {
        for (const ItemId& unread : round.unread) {
            if (in_subtree(round.remote, unread, node.id)) left.insert(node.id);
        }
    }
    return left;
}

// The resolutions of every changed item, in id order, as the round makes them.
std::vector<Resolution> resolve(const ItemDeltas& local_deltas, const ItemDeltas& remote_deltas,
                                const ItemTree& local_tree) {
    std::set<ItemId> ids;
    for (const auto& [id, delta] : local_deltas) ids.insert(id);
    for (const auto& [id, delta] : remote_deltas) ids.insert(id);
    int copies = 0;
    const ConflictNaming naming{"Mac", "2026-03-05",
                                [&copies]() -> std::expected<ItemId, std::string> {
                                    return "copy" + std::to_string(++copies);
                                }};
    std::vector<Resolution> resolutions;
    for (const ItemId& id : ids) {
        const auto local = local_deltas.find(id);
        const auto remote = remote_deltas.find(id);
        std::vector<Resolution> decided;
        if (local != local_deltas.end() && remote != remote_deltas.end()) {
            decided = two_sided_resolutions(id, local->second, remote->second, local_tree, naming)
                          .value();
        } else if (local != local_deltas.end()) {
            decided = one_sided_resolutions(id, local->second, Side::Local);
        } else {
            decided = one_sided_resolutions(id, remote->second, Side::Remote);
        }
        std::ranges::move(decided, std::back_inserter(resolutions));
    }
    return resolutions;
}

Round random_round(Random& random) {
    Round round;
    round.base = random_base(random);
    round.local = round.base;
    // The scan gives names in NFC, whatever the server keeps.
    for (TreeNode& node : round.local) node.name = common::to_nfc(node.name);
    round.remote = round.base;
    edit(random, round.local,
         {"L", {"a", "b", "c", "x", "C", kComposedAccent, kCopyOfB, kTemporary}, Unique::InNfc});
    edit(random, round.remote,
         {"R",
          {"a", "b", "d", "y", "A", kDecomposedAccent, kComposedAccent, kCopyOfB},
          Unique::Bytewise});
    hide_an_unread_folder(random, round);
    round.local_deltas = diff_trees(round.base, round.local);
    std::erase_if(round.local_deltas, [&](const auto& entry) {
        return entry.second.removed && round.unread.contains(entry.first);
    });
    round.remote_deltas = diff_trees(round.base, round.remote);
    round.resolutions = resolve(round.local_deltas, round.remote_deltas, round.local);
    return round;
}

// Items the plan must not delete: kept by both sides, or changed by the side that kept them.
std::set<ItemId> protected_items(const Round& round) {
    const auto changed = [](const ItemDeltas& deltas, const ItemId& id, bool& removed) {
        const auto found = deltas.find(id);
        removed = found != deltas.end() && found->second.removed;
        return found != deltas.end() && !found->second.removed &&
               (found->second.content || !found->second.in_base);
    };
    std::set<ItemId> ids;
    for (const ItemTree* tree : {&round.base, &round.local, &round.remote}) {
        for (const TreeNode& node : *tree) ids.insert(node.id);
    }
    std::set<ItemId> kept;
    for (const ItemId& id : ids) {
        bool local_removed = false;
        bool remote_removed = false;
        const bool local_changed = changed(round.local_deltas, id, local_removed);
        const bool remote_changed = changed(round.remote_deltas, id, remote_removed);
        if ((!local_removed && !remote_removed) || (local_removed && remote_changed) ||
            (remote_removed && local_changed)) {
            kept.insert(id);
        }
    }
    return kept;
}

// ---- One side as the plan leaves it ----

struct ModelItem {
    std::optional<ItemId> parent;
    std::string name;  // NFC
    bool folder = false;
    std::string raw_name;  // as this side keeps it
};

class Model {
  public:
    explicit Model(const ItemTree& tree) {
        for (const TreeNode& node : tree) {
            items[node.id] = {node.parent, common::to_nfc(node.name), node.kind == NodeKind::Folder,
                              node.name};
        }
    }

    std::optional<ItemId> at(const std::optional<ItemId>& parent, const std::string& name) const {
        for (const auto& [id, item] : items) {
            if (item.parent == parent && item.name == name) return id;
        }
        return std::nullopt;
    }

    std::optional<ItemId> resolve(std::string_view path) const {
        std::optional<ItemId> current;
        std::size_t start = 0;
        while (true) {
            const std::size_t slash = path.find('/', start);
            const auto found = at(current, std::string(path.substr(start, slash - start)));
            if (!found) return std::nullopt;
            current = found;
            if (slash == std::string_view::npos) return current;
            start = slash + 1;
        }
    }

    std::vector<ItemId> subtree(const ItemId& root) const {
        std::vector<ItemId> found{root};
        for (std::size_t i = 0; i < found.size(); ++i) {
            for (const auto& [id, item] : items) {
                if (item.parent == found[i]) found.push_back(id);
            }
        }
        return found;
    }

    std::map<ItemId, ModelItem> items;
};

// Runs the plan on both models and reports the first broken promise, if any.
class PlanRun {
  public:
    PlanRun(const Round& round, const Plan& plan)
        : local_(round.local),
          server_(round.remote),
          kept_(protected_items(round)),
          unread_(round.unread) {
        for (const PlanOp& op : plan.ops) note_placement(op, round);
    }

    // Empty when every operation found what it expects and the plan never needed the
    // executor's no-replace rule.
    std::string run(const Plan& plan) {
        for (const PlanOp& op : plan.ops) {
            const ItemId& id = std::visit([](const auto& o) -> const ItemId& { return o.id; }, op);
            std::string problem = unread_.contains(id)
                                      ? "touches an unread item"
                                      : std::visit([&](const auto& o) { return apply(o); }, op);
            if (!problem.empty()) return describe(op) + ": " + problem;
        }
        return {};
    }

    Model local_;
    Model server_;

  private:
    void note_placement(const PlanOp& op, const Round& round) {
        if (const auto* o = std::get_if<CreateLocalFolder>(&op)) local_placed_.insert(o->id);
        if (const auto* o = std::get_if<MoveLocal>(&op)) local_placed_.insert(o->id);
        if (const auto* o = std::get_if<DeleteLocal>(&op)) local_placed_.insert(o->id);
        if (const auto* o = std::get_if<Download>(&op); o && !round.local.contains(o->id)) {
            local_placed_.insert(o->id);
        }
        if (const auto* o = std::get_if<RenameLocal>(&op)) {
            local_placed_.insert(o->id);
            local_placed_.insert(o->copy_id);
            kept_.insert(o->copy_id);
        }
        if (const auto* o = std::get_if<CreateRemoteFolder>(&op)) server_placed_.insert(o->id);
        if (const auto* o = std::get_if<MoveRemote>(&op)) server_placed_.insert(o->id);
        if (const auto* o = std::get_if<DeleteRemote>(&op)) server_placed_.insert(o->id);
        if (const auto* o = std::get_if<Upload>(&op); o && o->new_item) {
            server_placed_.insert(o->id);
        }
    }

    // Puts `id` at a place inside a folder that is not the item itself; a place held by another
    // item (compared in NFC) is a broken plan, whether the plan touches that item or not.
    std::string land(Model& model, const std::set<ItemId>& placed, const ItemId& id,
                     const std::optional<ItemId>& parent, const std::string& name,
                     bool new_folder = false) {
        if (parent && !model.items.contains(*parent)) return "parent " + *parent + " is missing";
        if (parent && !model.items.at(*parent).folder) return "parent " + *parent + " is a file";
        for (auto above = parent; above; above = model.items.at(*above).parent) {
            if (*above == id) return "goes inside itself";
        }
        if (&model == &local_) {
            for (auto above = parent; above; above = model.items.at(*above).parent) {
                if (unread_.contains(*above)) return "lands inside unread " + *above;
            }
        }
        const std::string nfc = common::to_nfc(name);
        if (const auto holder = model.at(parent, nfc); holder && *holder != id) {
            return "lands on " + *holder +
                   (placed.contains(*holder) ? "" : ", which the plan leaves alone");
        }
        const auto existing = model.items.find(id);
        const bool folder = existing == model.items.end() ? new_folder : existing->second.folder;
        model.items[id] = {parent, nfc, folder, name};
        return {};
    }

    std::string remove(Model& model, const ItemId& id) {
        for (const ItemId& gone : model.subtree(id)) {
            if (kept_.contains(gone)) return "deletes kept item " + gone;
            if (&model == &local_ && unread_.contains(gone)) return "deletes unread " + gone;
            model.items.erase(gone);
        }
        return {};
    }

    std::string expect_at(const Model& model, std::string_view path, const ItemId& id) {
        const auto found = model.resolve(path);
        if (found == id) return {};
        return std::string(path) + " holds " + found.value_or("nothing") + ", not " + id;
    }

    std::string parent_of_path(const Model& model, std::string_view path,
                               std::optional<ItemId>& parent) {
        const std::string folder = parent_rel_path(path);
        if (folder.empty()) return {};
        parent = model.resolve(folder);
        return parent ? "" : "no folder at " + folder;
    }

    std::string apply(const CreateLocalFolder& o) {
        return land(local_, local_placed_, o.id, o.parent, o.name, true);
    }
    std::string apply(const CreateRemoteFolder& o) {
        return land(server_, server_placed_, o.id, o.parent, o.name, true);
    }
    std::string apply(const Download& o) {
        std::optional<ItemId> parent;
        if (auto problem = parent_of_path(local_, o.path, parent); !problem.empty()) return problem;
        if (local_.items.contains(o.id)) return expect_at(local_, o.path, o.id);
        return land(local_, local_placed_, o.id, parent, std::string(file_name_of(o.path)));
    }
    std::string apply(const Upload& o) {
        if (auto problem = expect_at(local_, o.path, o.id); !problem.empty()) return problem;
        if (!o.new_item) return server_.items.contains(o.id) ? "" : "not on the server";
        // The server's folder is the one that holds the file locally, found by its id (the
        // server may hold two names with one NFC form).
        std::optional<ItemId> parent;
        if (auto problem = parent_of_path(local_, o.path, parent); !problem.empty()) {
            return problem;
        }
        return land(server_, server_placed_, o.id, parent, std::string(file_name_of(o.path)));
    }
    std::string apply(const MoveLocal& o) {
        if (auto problem = expect_at(local_, o.from_path, o.id); !problem.empty()) return problem;
        const ModelItem& item = local_.items.at(o.id);
        return land(local_, local_placed_, o.id, parent_after(o.to_parent, item.parent),
                    o.to_name.value_or(item.name));
    }
    std::string apply(const MoveRemote& o) {
        const auto item = server_.items.find(o.id);
        if (item == server_.items.end()) return "not on the server";
        return land(server_, server_placed_, o.id, parent_after(o.to_parent, item->second.parent),
                    o.to_name.value_or(item->second.name));
    }
    std::string apply(const DeleteLocal& o) {
        if (auto problem = expect_at(local_, o.path, o.id); !problem.empty()) return problem;
        return remove(local_, o.id);
    }
    std::string apply(const DeleteRemote& o) {
        if (!server_.items.contains(o.id)) return "not on the server";
        return remove(server_, o.id);
    }
    std::string apply(const RenameLocal& o) {
        if (auto problem = expect_at(local_, o.path, o.id); !problem.empty()) return problem;
        const std::optional<ItemId> parent = local_.items.at(o.id).parent;
        if (auto problem = land(local_, local_placed_, o.id, parent, o.new_name);
            !problem.empty()) {
            return problem;
        }
        local_.items[o.copy_id] = local_.items.at(o.id);
        local_.items.erase(o.id);
        return {};
    }

    std::set<ItemId> kept_;
    const std::unordered_set<ItemId>& unread_;
    std::set<ItemId> local_placed_;
    std::set<ItemId> server_placed_;
};

std::string describe_round(const Round& round, const Plan& plan) {
    const auto tree_text = [](const ItemTree& tree) {
        std::string text;
        for (const ItemId& id : ids_of(tree)) {
            const TreeNode& node = tree.at(id);
            text +=
                "  " + id + " '" + node.name + "' in " + node.parent.value_or("/") +
                (node.content ? " file " + node.content->hash.value_or("?").text() : " folder") +
                "\n";
        }
        return text;
    };
    std::string text = "base:\n" + tree_text(round.base) + "local:\n" + tree_text(round.local) +
                       "remote:\n" + tree_text(round.remote) + "plan:\n";
    for (const PlanOp& op : plan.ops) text += "  " + describe(op) + "\n";
    return text;
}

// Two items of one side at one place (names compared in NFC), if any. Unread items are left
// as they are, even where the server itself made them twins.
std::string shared_place(const Model& model, const std::unordered_set<ItemId>& unread) {
    std::map<std::pair<std::optional<ItemId>, std::string>, ItemId> holders;
    for (const auto& [id, item] : model.items) {
        if (unread.contains(id)) continue;
        const auto [held, fresh] = holders.emplace(std::pair{item.parent, item.name}, id);
        if (!fresh) return held->second + " and " + id + " share '" + item.name + "'";
    }
    return {};
}

// The tree a side shows once the plan has run; every file has the same content.
ItemTree tree_of(const Model& model) {
    ItemTree tree;
    for (const auto& [id, item] : model.items) {
        tree.insert(TreeNode{id, item.raw_name, item.parent,
                             item.folder ? std::nullopt : std::optional(NodeContent{"h", 1}),
                             item.folder ? NodeKind::Folder : NodeKind::File});
    }
    return tree;
}

const PlanContext kContext{.device_name = "Mac", .date = "2026-03-05", .unread = {}};

TEST(PlanProperty, RandomRoundsNeverShareAPlaceNeverDeleteKeptItemsAndConverge) {
    int converged = 0;
    int fully_read = 0;
    int failures = 0;
    constexpr int kRounds = 4000;
    for (int seed = 0; seed < kRounds && failures < 3; ++seed) {
        Random random(static_cast<unsigned>(seed));
        const Round round = random_round(random);
        const auto fail = [&](const std::string& problem, const Plan& plan) {
            ADD_FAILURE() << "seed " << seed << ": " << problem << "\n"
                          << describe_round(round, plan);
            ++failures;
        };
        PlanContext context = kContext;
        context.unread = round.unread;
        const auto plan = build_plan(round.resolutions, round.local, round.remote, context);
        if (!plan) {
            fail(plan.error().message(), Plan{});
            continue;
        }
        PlanRun run(round, *plan);
        if (const std::string problem = run.run(*plan); !problem.empty()) {
            fail(problem, *plan);
            continue;
        }
        if (std::string shared = shared_place(run.local_, left_as_they_are(round));
            !shared.empty()) {
            fail("locally " + shared, *plan);
            continue;
        }
        if (std::string shared = shared_place(run.server_, left_as_they_are(round));
            !shared.empty()) {
            fail("on the server " + shared, *plan);
            continue;
        }
        // What waits, or was not read, is settled by a later round.
        if (!round.unread.empty()) continue;
        ++fully_read;
        if (plan->skipped > 0) continue;
        // Both sides agree on every item's place once the plan ran.
        std::map<ItemId, std::pair<std::optional<ItemId>, std::string>> local_places;
        std::map<ItemId, std::pair<std::optional<ItemId>, std::string>> server_places;
        for (const auto& [id, item] : run.local_.items) local_places[id] = {item.parent, item.name};
        for (const auto& [id, item] : run.server_.items) {
            server_places[id] = {item.parent, item.name};
        }
        if (local_places != server_places) {
            fail("the two sides differ after the plan", *plan);
            continue;
        }
        // With what the server holds as the new base, a second round has nothing to do.
        const ItemTree local_after = tree_of(run.local_);
        const ItemTree server_after = tree_of(run.server_);
        const auto again =
            build_plan(resolve(diff_trees(server_after, local_after), {}, local_after), local_after,
                       server_after, kContext);
        if (!again || !again->ops.empty() || again->skipped > 0) {
            fail("a second plan is not empty", again.value_or(Plan{}));
            continue;
        }
        ++converged;
    }
    // The generator must mostly make rounds the plan carries out completely.
    EXPECT_GT(converged, fully_read * 9 / 10);
    EXPECT_GT(fully_read, kRounds * 3 / 4);
}

}  // namespace
}  // namespace tirva::sync::reconcile
