#include "remote_view/etags.hpp"

#include <gtest/gtest.h>

namespace tirva::sync {
namespace {

NodeRow row_with_etag(std::string id, std::string etag) {
    return NodeRow{.workspace_id = "drive",
                   .remote_id = std::move(id),
                   .kind = NodeKind::File,
                   .parent_remote_id = std::nullopt,
                   .name = "n",
                   .rel_path = "n",
                   .content_hash = std::nullopt,
                   .etag = std::move(etag),
                   .file_id = std::nullopt,
                   .local_size = std::nullopt,
                   .local_mtime_ns = std::nullopt};
}

// The feed's changes hide the rows' ETags they replace or erase; a copy changes on its own.
TEST(Etags, ChangesOverTheRowsReadAsOneMap) {
    const auto rows = std::make_shared<const BaseRows>(
        std::vector{row_with_etag("a", "ea"), row_with_etag("b", "eb")});
    const Etags base(rows);
    Etags etags = base;
    etags.set("b", "eb2");
    etags.set("c", "ec");
    etags.erase("a");

    EXPECT_EQ(etags.find("a"), std::nullopt);
    EXPECT_EQ(etags.find("b"), std::optional<std::string_view>("eb2"));
    EXPECT_EQ(etags.at("c"), "ec");
    EXPECT_THROW((void)etags.at("a"), std::out_of_range);
    EXPECT_EQ(etags.size(), 2u);
    EXPECT_EQ(etags, (Etags{{"b", "eb2"}, {"c", "ec"}}));

    etags.erase("c");
    etags.set("a", "ea");
    EXPECT_EQ(etags, (Etags{{"a", "ea"}, {"b", "eb2"}}));
    EXPECT_NE(etags, base);

    EXPECT_EQ(base, (Etags{{"a", "ea"}, {"b", "eb"}}));
    EXPECT_EQ(base.size(), 2u);
}

// A table filled in bulk keeps the last ETag given to an id, whatever the order of the ids; the
// feed's changes then lie over it as over the rows.
TEST(Etags, TableKeepsTheLastOfEachIdUnderTheChanges) {
    EtagTable table;
    table.add("m", "em1");
    table.add("a", "ea");
    table.add("z", "ez");
    table.add("m", "em2");
    table.add("aa", "eaa");
    table.seal();
    Etags etags(std::move(table));

    EXPECT_EQ(etags.find("m"), std::optional<std::string_view>("em2"));
    EXPECT_EQ(etags.find("b"), std::nullopt);
    EXPECT_EQ(etags.size(), 4u);
    EXPECT_EQ(etags, (Etags{{"a", "ea"}, {"aa", "eaa"}, {"m", "em2"}, {"z", "ez"}}));

    const Etags before = etags;
    etags.erase("a");
    etags.set("z", "ez2");
    etags.set("b", "eb");
    EXPECT_EQ(etags.find("a"), std::nullopt);
    EXPECT_EQ(etags.size(), 4u);
    EXPECT_EQ(etags, (Etags{{"aa", "eaa"}, {"b", "eb"}, {"m", "em2"}, {"z", "ez2"}}));
    EXPECT_EQ(before.at("a"), "ea");
}

}  // namespace
}  // namespace tirva::sync
