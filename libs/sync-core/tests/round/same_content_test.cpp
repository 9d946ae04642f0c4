// Which items new on both sides become one item, and what the local view and the store get.
#include "round/same_content.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "paths.hpp"
#include "reconcile/trees.hpp"

namespace tirva::sync {
namespace {

using reconcile::testing::file;
using reconcile::testing::folder;
using reconcile::testing::tree;
using ::testing::ElementsAre;

// A local view and the scan it came from, written entry by entry, parents first.
struct LocalSide {
    LocalView view;
    ScanResult scan;

    // A file when `hash` is given, else a folder; `provisional` when the store does not know it.
    LocalSide& add(const std::string& path, const ItemId& id, bool provisional,
                   std::optional<std::string> hash = std::nullopt, std::uint64_t size = 1) {
        const auto kind = hash ? NodeKind::File : NodeKind::Folder;
        scan.entries.push_back(ScanEntry{.rel_path = path,
                                         .kind = kind,
                                         .size = hash ? size : 0,
                                         .mtime_ns = 7,
                                         .file_id = "1:" + id});
        std::optional<ItemId> parent;
        if (const auto found = view.ids_by_path.find(parent_rel_path(path));
            found != view.ids_by_path.end()) {
            parent = found->second;
        }
        std::optional<NodeContent> content;
        if (hash) content = NodeContent{*hash, size};
        view.tree.insert(TreeNode{id, std::string(file_name_of(path)), parent, content, kind});
        view.ids_by_path[path] = id;
        if (provisional) view.provisional.insert(id);
        return *this;
    }
};

TEST(SameContentTest, NestedNewFoldersAndEqualFilesTakeTheServersIds) {
    LocalSide local;
    local.add("A", "p-a", true)
        .add("A/B", "p-b", true)
        .add("A/B/c.txt", "p-c", true, "h1", 3)
        .add("A/d.txt", "p-d", true, "mine")
        .add("A/only-here.txt", "p-e", true, "h2");
    const ItemTree server =
        tree({folder("s-a", "A"), folder("s-b", "B", "s-a"), file("s-c", "c.txt", "s-b", "h1", 3),
              file("s-d", "d.txt", "s-a", "theirs")});
    const Etags etags = {{"s-a", "ea"}, {"s-c", "ec"}};

    const auto same = adopt_same_content(local.view, local.scan, {}, server, etags, {});

    EXPECT_THAT(same.retired_ids, ElementsAre("p-a", "p-b", "p-c"));
    ASSERT_EQ(same.rows.size(), 3u);
    EXPECT_EQ(same.rows[0], (NodeRow{.workspace_id = "drive",
                                     .remote_id = "s-a",
                                     .kind = NodeKind::Folder,
                                     .parent_remote_id = std::nullopt,
                                     .name = "A",
                                     .rel_path = "A",
                                     .content_hash = std::nullopt,
                                     .etag = "ea",
                                     .file_id = "1:p-a",
                                     .local_size = std::nullopt,
                                     .local_mtime_ns = std::nullopt}));
    EXPECT_EQ(same.rows[2], (NodeRow{.workspace_id = "drive",
                                     .remote_id = "s-c",
                                     .kind = NodeKind::File,
                                     .parent_remote_id = "s-b",
                                     .name = "c.txt",
                                     .rel_path = "A/B/c.txt",
                                     .content_hash = "h1",
                                     .etag = "ec",
                                     .file_id = "1:p-c",
                                     .local_size = 3,
                                     .local_mtime_ns = 7}));

    // The local view now holds the server's ids, and what stays new sits under them.
    const ItemTree& now = local.view.tree;
    for (const auto* gone : {"p-a", "p-b", "p-c"}) EXPECT_FALSE(now.contains(gone)) << gone;
    EXPECT_EQ(now.at("s-b").parent, "s-a");
    EXPECT_EQ(now.at("s-c").parent, "s-b");
    EXPECT_EQ(now.at("p-d").parent, "s-a");
    EXPECT_EQ(now.at("p-e").parent, "s-a");
    EXPECT_EQ(local.view.ids_by_path.at("A/B/c.txt"), "s-c");
    EXPECT_EQ(local.view.provisional, (std::unordered_set<ItemId>{"p-d", "p-e"}));
}

// Whether the local item "p" takes the id of the server item "s".
bool takes_server_id(LocalSide local, const ItemTree& server, const ItemTree& base = {},
                     const std::vector<std::string>& unread = {}) {
    const auto same = adopt_same_content(local.view, local.scan, base, server, {}, unread);
    const bool taken = local.view.tree.contains("s") && !local.view.tree.contains("p");
    EXPECT_EQ(!same.rows.empty(), taken);
    return taken;
}

TEST(SameContentTest, OnlyNewItemsOfKnownEqualContentAtOnePlaceAreOne) {
    const std::string nfc = "caf\xC3\xA9.txt";
    const std::string nfd = "cafe\xCC\x81.txt";
    const auto new_file = [](const std::string& path, std::optional<std::string> hash = "h") {
        return LocalSide().add(path, "p", true, std::move(hash));
    };
    const auto on_server = [](std::optional<std::string> hash = "h", std::uint64_t size = 1) {
        return tree({file("s", "f", std::nullopt, std::move(hash), size)});
    };
    EXPECT_TRUE(takes_server_id(new_file("f"), on_server()));
    EXPECT_TRUE(takes_server_id(new_file(nfc), tree({file("s", nfd, std::nullopt, "h")})));

    EXPECT_FALSE(takes_server_id(new_file("f"), on_server("other")));
    EXPECT_FALSE(takes_server_id(new_file("f"), on_server("h", 2)));
    EXPECT_FALSE(takes_server_id(new_file("f"), on_server(std::nullopt)));
    EXPECT_FALSE(takes_server_id(LocalSide().add("f", "p", true), on_server()));  // a folder
    // The base knows the server's item, or the local one.
    EXPECT_FALSE(takes_server_id(new_file("f"), on_server(), tree({file("s", "old")})));
    EXPECT_FALSE(takes_server_id(LocalSide().add("f", "k", false, "h"), on_server(),
                                 tree({file("k", "f")})));
    // Two new server items at the place: which one is meant cannot be told.
    EXPECT_FALSE(takes_server_id(new_file(nfc), tree({file("s", nfd, std::nullopt, "h"),
                                                      file("t", nfc, std::nullopt, "h")})));
    // In a folder the scan could not read whole, and in a folder of another item.
    const ItemTree in_folder = tree({folder("s-d", "d"), file("s", "f", "s-d", "h")});
    EXPECT_FALSE(takes_server_id(LocalSide().add("d", "p-d", true).add("d/f", "p", true, "h"),
                                 in_folder, {}, {"d"}));
    EXPECT_FALSE(takes_server_id(LocalSide().add("d", "k", false).add("d/f", "p", true, "h"),
                                 in_folder, tree({folder("k", "d")})));
}

}  // namespace
}  // namespace tirva::sync
