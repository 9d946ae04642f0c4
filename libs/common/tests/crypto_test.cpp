/*
 * Checks the hashing, encoding, comparison and random helpers against known values or, where the
 * output is random, against its form and its variation.
 */
#include "tirva/common/crypto.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace tirva::common {
namespace {

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, RawDigestIsTheHexDigestsBytes) {
    const auto digest = sha256_digest("abc");
    EXPECT_EQ(digest[0], std::byte{0xba});
    EXPECT_EQ(digest[31], std::byte{0xad});
}

TEST(Sha256, IncrementalEqualsOneShot) {
    Sha256 hasher;
    // The split falls inside the message, so the hasher must carry a partial block between
    // updates.
    hasher.update("a");
    hasher.update("bc");
    EXPECT_EQ(hasher.finish_hex(), sha256_hex("abc"));
}

TEST(Base64Url, NoPaddingAndUrlAlphabet) {
    // A remainder of one byte gives two characters and of two bytes three, without "=". The bytes
    // FB FF split into 62, 63 and 60, written "-", "_" and "8".
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {"\xfb\xff", "-_8"},
        {"\xff\xfe\xfd", "__79"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(base64url_encode(input), expected);
}

TEST(ConstantTimeEquals, ComparesWholeTexts) {
    EXPECT_TRUE(constant_time_equals("", ""));
    EXPECT_TRUE(constant_time_equals("abc", "abc"));
    EXPECT_FALSE(constant_time_equals("abc", "abd"));
    EXPECT_FALSE(constant_time_equals("abc", "ab"));
    // The texts differ only after a NUL, so a comparison that stopped there would call them equal.
    EXPECT_FALSE(constant_time_equals(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

TEST(Random, GivesRequestedCountAndVaries) {
    auto a = random_bytes(32);
    auto b = random_bytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    // Two equal 32-byte draws are too unlikely to cause a false failure.
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(random_bytes(0).has_value());
}

TEST(Uuid, VersionFourForm) {
    // The fixed 4 is the version digit; 8, 9, a or b carries the variant bits 10.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto id = uuid_v4();
        ASSERT_TRUE(id);
        EXPECT_TRUE(std::regex_match(*id, form)) << *id;
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace tirva::common
