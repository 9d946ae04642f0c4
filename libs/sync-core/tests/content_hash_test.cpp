/*
 * Checks that a ContentHash cannot be told apart from the text it was made from, whether that text
 * is held as bytes or kept as given. The first test compares reading back, equality and order with
 * plain strings over one shared list, the second pins down which texts convert to bytes, and the
 * last covers printing.
 */
#include "tirva/sync/content_hash.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tirva::sync {
namespace {

// Must stay above kTexts, which is built from it during static initialisation, in order of
// definition.
const std::string kHex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Texts held as bytes and texts kept as given, chosen so that each form meets the other
// around the same prefix.
const std::vector<std::string> kTexts = {
    kHex,
    std::string(64, '0'),
    std::string(64, 'f'),
    "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef",  // uppercase digits
    kHex.substr(0, 63),
    kHex + "0",
    kHex.substr(0, 63) + "g",
    kHex.substr(0, 63) + "/",
    "h1",
    "",
    std::string(64, 'F'),
};

TEST(ContentHash, ReadsBackComparesAndOrdersAsItsText) {
    for (const auto& a : kTexts) {
        // A separate copy is moved from, so that a stays intact for the comparisons below.
        std::string moved = a;
        for (const ContentHash& made : {ContentHash(a), ContentHash(std::string_view(a)),
                                        ContentHash(a.c_str()), ContentHash(std::move(moved))}) {
            EXPECT_EQ(made.text(), a);
            EXPECT_EQ(made, ContentHash(a)) << a;
        }
        // Pairs are tried in both orders and with themselves, 121 for the eleven texts, so
        // byte-held and text-held values meet on either side.
        for (const auto& b : kTexts) {
            EXPECT_EQ(ContentHash(a) == ContentHash(b), a == b) << a << " / " << b;
            EXPECT_EQ(ContentHash(a) <=> ContentHash(b), a <=> b) << a << " / " << b;
        }
    }
    EXPECT_EQ(ContentHash().text(), "");
}

TEST(ContentHash, OnlyLowercaseHexOfSixtyFourDigitsIsHeldAsBytes) {
    const auto bytes = ContentHash::bytes_of_hex(kHex);
    ASSERT_TRUE(bytes);
    EXPECT_EQ((*bytes)[0], 0x01);
    // Byte 7 comes from digits 14 and 15, "ef".
    EXPECT_EQ((*bytes)[7], 0xef);
    EXPECT_EQ(ContentHash(*bytes), ContentHash(kHex));
    EXPECT_EQ(ContentHash(*bytes).text(), kHex);
    for (const auto& text : kTexts) {
        // The three texts left out are the valid ones. The others fail by length (63 or 65
        // digits), by uppercase, or by "g" and "/", the characters right after "f" and right
        // before "0" in ASCII.
        if (text != kHex && text != std::string(64, '0') && text != std::string(64, 'f')) {
            EXPECT_FALSE(ContentHash::bytes_of_hex(text)) << text;
        }
    }
}

TEST(ContentHash, PrintsAsItsText) {
    std::ostringstream out;
    out << ContentHash(kHex) << ' ' << ContentHash("h1");
    EXPECT_EQ(out.str(), kHex + " h1");
    // The parentheses come from googletest's printing of an optional; the text inside is the
    // hash's own.
    EXPECT_EQ(testing::PrintToString(std::optional<ContentHash>("h1")), "(h1)");
    EXPECT_EQ(text_of(std::optional<ContentHash>(kHex)), kHex);
    EXPECT_EQ(text_of(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tirva::sync
