#include "remote_view/remote_view.hpp"

#include <fmt/format.h>

#include <charconv>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "paths.hpp"
#include "remote_kind.hpp"
#include "scan/ignored_names.hpp"
#include "tirva/common/try.hpp"

namespace tirva::sync {
namespace {

SyncError api_error(api::ApiError error) { return SyncError{std::move(error)}; }

SyncError repeated_paging(std::string what) {
    return api_error(api::ApiError::terminal("server paging made no progress: repeated " + what));
}

TreeNode node_from(const std::string& id, const std::string& name, std::optional<ItemId> parent,
                   NodeKind kind, const std::optional<std::string>& hash, std::uint64_t size) {
    TreeNode node{
        .id = id, .name = name, .parent = std::move(parent), .content = std::nullopt, .kind = kind};
    if (kind == NodeKind::File) node.content = NodeContent{.hash = hash, .size = size};
    return node;
}

// A value shared with the base until it is first changed, then a copy of its own; one built
// here is its own from the start.
template <typename Value>
class CopyOnChange {
  public:
    explicit CopyOnChange(std::shared_ptr<const Value> shared) : shared_(std::move(shared)) {}
    explicit CopyOnChange(Value own) { take(std::make_shared<Value>(std::move(own))); }
    // Moved only: a copy would change the value it shares.
    CopyOnChange(CopyOnChange&&) noexcept = default;
    CopyOnChange& operator=(CopyOnChange&&) noexcept = default;

    const Value& get() const { return *shared_; }
    Value& to_change() {
        if (own_ == nullptr) take(std::make_shared<Value>(*shared_));
        return *own_;
    }
    bool is_own() const { return own_ != nullptr; }
    std::shared_ptr<const Value> share() && { return std::move(shared_); }

  private:
    void take(std::shared_ptr<Value> own) {
        own_ = own.get();
        shared_ = std::move(own);
    }

    std::shared_ptr<const Value> shared_;
    Value* own_ = nullptr;
};

// The view while it is built.
struct ViewDraft {
    CopyOnChange<ItemTree> tree;
    CopyOnChange<Etags> etags;
    std::uint64_t cursor = 0;
    std::uint64_t left_out = 0;

    RemoteView finish() && {
        return RemoteView{.tree = std::move(tree).share(),
                          .etags = std::move(etags).share(),
                          .cursor = cursor,
                          .left_out = left_out};
    }
};

// Drops what the local side cannot hold: every item under (or being) an item of `left_out`
// or with a name that is not syncable. An item the base knows gets its base node back.
void leave_out_unsyncable(ViewDraft& view, std::unordered_set<ItemId> left_out,
                          const ItemTree& base) {
    // The base's own tree, unchanged, holds nothing the base does not: each item it would leave
    // out keeps the base node it already has.
    if (!view.tree.is_own()) return;
    const ItemTree& tree = view.tree.get();
    for (const TreeNode& node : tree) {
        if (!is_syncable_name(node.name)) left_out.insert(node.id);
    }
    if (left_out.empty()) return;              // no subtree to leave out
    std::unordered_map<ItemId, bool> verdict;  // whether an item lies in a left-out subtree
    const auto is_out = [&](const ItemId& start) {
        std::vector<ItemId> chain;
        std::optional<ItemId> current = start;
        bool out = false;
        while (current) {
            if (const auto known = verdict.find(*current); known != verdict.end()) {
                out = known->second;
                break;
            }
            if (left_out.contains(*current)) {
                out = true;
                break;
            }
            chain.push_back(*current);
            if (chain.size() > tree.size() + 1) break;  // a parent cycle: the plan refuses it
            const auto* node = item_tree_get(tree, *current);
            current = node != nullptr ? node->parent : std::nullopt;
        }
        for (const auto& id : chain) verdict[id] = out;
        return out;
    };
    std::vector<ItemId> out_ids(left_out.begin(), left_out.end());
    for (const TreeNode& node : tree) {
        if (!left_out.contains(node.id) && is_out(node.id)) out_ids.push_back(node.id);
    }
    ItemTree& own = view.tree.to_change();  // already its own: no copy
    for (const auto& id : out_ids) {
        const auto* base_node = item_tree_get(base, id);
        const auto* remote_node = item_tree_get(own, id);
        if (base_node == nullptr) {
            own.erase(id);
            continue;
        }
        if (remote_node == nullptr || *remote_node != *base_node) ++view.left_out;
        item_tree_insert(own, *base_node);
    }
}

// Applies one feed change; `left_out` collects the upserts whose names were refused.
void apply_change(ViewDraft& view, std::unordered_set<ItemId>& left_out,
                  const api::ChangeDto& change) {
    ItemTree& tree = view.tree.to_change();
    if (change.op == api::ChangeOp::Delete) {
        tree.erase(change.id);
        view.etags.to_change().erase(change.id);
        left_out.erase(change.id);
        return;
    }
    if (change.etag) view.etags.to_change().set(change.id, *change.etag);
    if (is_valid_name(change.name)) {
        item_tree_insert(tree, tree_node_of(change));
        left_out.erase(change.id);
    } else {
        tree.erase(change.id);
        left_out.insert(change.id);
    }
}

// The feed from `cursor` on top of the base, its first page `first` when given; nullopt when the
// server says the cursor expired.
[[nodiscard]] std::expected<std::optional<ViewDraft>, SyncError> replay_feed(
    api::DriveApi& client, const std::shared_ptr<const ItemTree>& base,
    const std::shared_ptr<const Etags>& base_etags, std::uint64_t cursor,
    std::optional<api::ApiResult<api::ChangesPage>> first, std::unordered_set<ItemId>& left_out) {
    ViewDraft view{.tree = CopyOnChange<ItemTree>(base),
                   .etags = CopyOnChange<Etags>(base_etags),
                   .cursor = cursor,
                   .left_out = 0};
    std::unordered_set<std::uint64_t> requested{cursor};
    while (true) {
        auto page = first ? std::move(*std::exchange(first, std::nullopt))
                          : client.get_changes(view.cursor, kChangesPageLimit);
        if (!page) {
            if (page.error().kind() == api::ApiError::Kind::CursorExpired) return std::nullopt;
            return std::unexpected(api_error(page.error()));
        }
        for (const auto& change : page->changes) apply_change(view, left_out, change);
        view.cursor = page->next_cursor;
        if (!page->has_more) return view;
        if (!requested.insert(view.cursor).second) {
            return std::unexpected(repeated_paging(fmt::format("cursor {}", view.cursor)));
        }
    }
}

// The whole tree from the snapshot's pages, each page's items applied as it comes in (in the
// server's order, so a later item of an id wins) and then let go.
[[nodiscard]] std::expected<ViewDraft, SyncError> snapshot_view(
    api::DriveApi& client, std::unordered_set<ItemId>& left_out) {
    std::uint64_t cursor = 0;
    std::unordered_set<std::string> tokens;
    std::optional<std::string> token;
    ItemTree tree;
    EtagTable etags;
    while (true) {
        auto page = client.get_snapshot(token);
        if (!page) return std::unexpected(api_error(page.error()));
        for (auto& item : page->items) {
            etags.add(item.id, item.etag);
            if (is_valid_name(item.name)) {
                // A parent that came first lends its node's id.
                std::optional<ItemId> parent;
                if (item.parent_id) parent = shared_id(tree, *item.parent_id);
                item_tree_insert(
                    tree, node_from(item.id, item.name, std::move(parent), to_node_kind(item.kind),
                                    item.content_hash, item.size_bytes));
                left_out.erase(item.id);
            } else {
                tree.erase(item.id);
                left_out.insert(item.id);
            }
        }
        cursor = page->cursor;
        token = std::move(page->next_page_token);
        if (!token) break;
        if (!tokens.insert(*token).second) {
            return std::unexpected(repeated_paging("snapshot page token"));
        }
    }
    etags.seal();
    // The tree grew by doubling; its spare room would stay held through the whole round.
    tree.shrink_to_fit();
    return ViewDraft{.tree = CopyOnChange<ItemTree>(std::move(tree)),
                     .etags = CopyOnChange<Etags>(Etags(std::move(etags))),
                     .cursor = cursor,
                     .left_out = 0};
}

}  // namespace

TreeNode tree_node_of(const api::ChangeDto& change) {
    return node_from(change.id, change.name, change.parent_id, to_node_kind(change.kind),
                     change.content_hash, change.size_bytes.value_or(0));
}

std::uint64_t parse_stored_cursor(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return 0;
    return value;
}

bool is_syncable_name(std::string_view name) {
    return is_valid_name(name) && name != TEMP_DOWNLOAD_DIR && !is_ignored_name(name);
}

std::expected<RemoteView, SyncError> fetch_snapshot(api::DriveApi& client) {
    std::unordered_set<ItemId> left_out;
    return std::move(TIRVA_TRY(snapshot_view(client, left_out))).finish();
}

std::expected<RemoteView, SyncError> build_remote_view(
    api::DriveApi& client, const std::shared_ptr<const ItemTree>& base,
    const std::shared_ptr<const Etags>& base_etags, const std::optional<std::string>& stored_cursor,
    std::optional<FirstChanges> first) {
    std::unordered_set<ItemId> left_out;
    std::optional<ViewDraft> view;
    if (stored_cursor) {
        std::optional<api::ApiResult<api::ChangesPage>> first_page;
        if (first && first->stored_cursor == *stored_cursor) first_page = std::move(first->answer);
        view = TIRVA_TRY(replay_feed(client, base, base_etags, parse_stored_cursor(*stored_cursor),
                                     std::move(first_page), left_out));
    }
    if (!view) {
        left_out.clear();
        view = TIRVA_TRY(snapshot_view(client, left_out));
    }
    leave_out_unsyncable(*view, std::move(left_out), *base);
    return std::move(*view).finish();
}

}  // namespace tirva::sync
