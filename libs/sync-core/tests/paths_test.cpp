/*
 * Checks by table which names are valid, how a relative path splits into parent and name and is
 * joined again, and how a SHA-256 digest is printed. Splitting and joining are not exact inverses:
 * a split returns the bytes as they stand, while a join composes the name to NFC, so a decomposed
 * name comes back changed. Neither rejects odd input; "a//b" still splits, into "a/" and "b".
 */
#include "paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tirva::sync {
namespace {

using namespace std::string_literals;

// "é" decomposed (e + COMBINING ACUTE ACCENT) and composed.
const std::string kNfdE = "e\xCC\x81";
const std::string kNfcE = "\xC3\xA9";

// The `s` suffix keeps the NUL cases whole: "a\0b"s holds three bytes, where a plain literal would
// stop at "a".
TEST(IsValidName, Table) {
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"", false},         {".", false},         {"..", false},         {"...", true},
        {".hidden", true},   {" ", true},          {"report.pdf", true},  {"a/b", false},
        {"/", false},        {"trailing/", false}, {"a\\b", false},       {"\\", false},
        {"a\0b"s, false},    {"\0"s, false},       {"caf" + kNfdE, true}, {"caf" + kNfcE, true},
        {"\xFF", false},  // not UTF-8
        {"tab\there", true}, {".zavik-tmp", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_name(c.name), c.valid) << '"' << c.name << '"';
    }
}

TEST(RelPaths, SplitAtTheLastSlashOnly) {
    const struct {
        std::string path;
        std::string parent;
        std::string name;
    } cases[] = {
        {"a/b/c", "a/b", "c"},
        {"a", "", "a"},
        {"/a", "", "a"},
        {"a/", "a", ""},
        {"", "", ""},
        {"a//b", "a/", "b"},
        {"x/" + kNfdE, "x", kNfdE},  // no normalisation
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parent_rel_path(c.path), c.parent) << c.path;
        EXPECT_EQ(file_name_of(c.path), c.name) << c.path;
    }
}

TEST(RelPaths, FileNameIsAViewIntoThePath) {
    const std::string path = "a/b/c";
    const std::string_view name = file_name_of(path);
    // The last slash is at index 3, so the name starts at 4. Equal pointers show that nothing was
    // copied: the path must outlive the view.
    EXPECT_EQ(name.data(), path.data() + 4);
}

TEST(RelPaths, JoinNormalisesOnlyTheName) {
    const struct {
        std::string parent;
        std::string name;
        std::string joined;
    } cases[] = {
        {"", "x", "x"},
        {"a/b", "x", "a/b/x"},
        {"", kNfdE, kNfcE},
        {"a", kNfdE, "a/" + kNfcE},
        {kNfdE, kNfdE, kNfdE + "/" + kNfcE},
        {"a", "", "a/"},  // not validated
    };
    for (const auto& c : cases) {
        EXPECT_EQ(join_rel_path(c.parent, c.name), c.joined) << c.parent << " + " << c.name;
    }
}

TEST(Sha256Hex, LowercaseAndZeroPadded) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The first digest byte is 00, which shows the padding.
    EXPECT_EQ(sha256_hex("286"),
              "00328ce57bbc14b33bd6695bc8eb32cdf2fb5f3a7d89ec14a42825e15d39df60");
}

}  // namespace
}  // namespace tirva::sync
