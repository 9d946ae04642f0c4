/*
 * Checks an index that finds a row number by its text, where a functor supplies the text of each
 * row. One test looks up many distinct keys, the other repeats a key with and without replacement.
 */
#include "local_view/row_text_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tirva::sync {
namespace {

struct Keys {
    std::vector<std::string> texts;
    std::string_view operator()(std::uint32_t row) const { return texts[row]; }
};

// Returned by find for an unknown key, and by insert when no earlier row had the key.
constexpr auto kNone = RowTextIndex<Keys>::kNone;

TEST(RowTextIndex, FindsEveryKeyAmongManyAndNothingElse) {
    Keys keys;
    for (int i = 0; i < 5000; ++i) keys.texts.push_back("folder/" + std::to_string(i));
    RowTextIndex index(keys.texts.size(), keys);
    for (std::uint32_t row = 0; row < keys.texts.size(); ++row) {
        ASSERT_EQ(index.insert(row, /*replace=*/false), kNone);
    }
    for (std::uint32_t row = 0; row < keys.texts.size(); ++row) {
        ASSERT_EQ(index.find(keys.texts[row]), row);
    }
    // Rows end at 4999, and "folder/" is only a prefix of the stored keys.
    EXPECT_EQ(index.find("folder/5000"), kNone);
    EXPECT_EQ(index.find("folder/"), kNone);
    EXPECT_EQ(index.find(""), kNone);
}

TEST(RowTextIndex, ASecondRowWithTheSameKeyReplacesTheFirstOnlyWhenAsked) {
    const Keys keys{{"a", "b", "a", "a"}};
    RowTextIndex kept(keys.texts.size(), keys);
    RowTextIndex replaced(keys.texts.size(), keys);
    const std::vector<std::uint32_t> before_kept = {kNone, kNone, 0, 0};
    // insert returns the row held until then: row 3 gets 2 here, because row 2 had taken over from
    // 0.
    const std::vector<std::uint32_t> before_replaced = {kNone, kNone, 0, 2};
    for (std::uint32_t row = 0; row < keys.texts.size(); ++row) {
        EXPECT_EQ(kept.insert(row, /*replace=*/false), before_kept[row]) << row;
        EXPECT_EQ(replaced.insert(row, /*replace=*/true), before_replaced[row]) << row;
    }
    EXPECT_EQ(kept.find("a"), 0u);
    EXPECT_EQ(replaced.find("a"), 3u);
    EXPECT_EQ(kept.find("b"), 1u);
}

}  // namespace
}  // namespace tirva::sync
