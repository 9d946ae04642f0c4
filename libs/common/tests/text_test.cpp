/*
 * Checks the text helpers against small tables of input and expected output: UTF-8 repair and
 * encoding, normalization, grapheme cuts, lowercasing, whitespace, ASCII case and path depth.
 * Ill-formed input is tried in many of them, because the helpers differ there: the repairing ones
 * put U+FFFD in its place, while trimming and ASCII lowercasing leave the bytes alone. Literals
 * with a zero byte carry the sv suffix, as a plain literal would end at that byte.
 */
#include "tirva/common/text.hpp"

#include <gtest/gtest.h>

namespace tirva::common {
namespace {

using namespace std::literals;

TEST(Utf8, ValidationAndLossyReplacementOfMaximalSubparts) {
    // One U+FFFD stands for the longest run of bytes that could still begin a valid character. F0
    // 9F 98 is such a start, so three bytes give one mark; E0 must be followed by A0 to BF, so in
    // E0 80 AF each byte gets its own.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"plain \u00e9\u20ac\U0001F600", "plain \u00e9\u20ac\U0001F600"},
        {"a\0b"sv, "a\0b"sv},
        {"\x80", "\uFFFD"},
        {"\xFF\xFE", "\uFFFD\uFFFD"},
        {"\xC3", "\uFFFD"},  // truncated at the end
        {"\xC3"
         "a",
         "\uFFFDa"},                             // truncated before ASCII
        {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong lead bytes are never valid
        {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},  // overlong three-byte form
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xF0\x9F\x98", "\uFFFD"},              // one maximal subpart of three bytes
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", "\uFFFD\U0001F600"},
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF5", "\uFFFD"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(utf8_lossy(input), expected);
        // No input here contains a U+FFFD of its own, so a text is valid exactly when the repair
        // leaves it unchanged.
        EXPECT_EQ(is_valid_utf8(input), input == expected);
    }
}

TEST(Nfc, ComposesDecomposedText) {
    EXPECT_EQ(to_nfc("Cafe\u0301"), "Caf\u00e9");
    EXPECT_EQ(to_nfc("A\u030a"), "\u00c5");
    EXPECT_EQ(to_nfc("\u212b"), "\u00c5");  // a singleton decomposition
    // Hangul syllables are composed by arithmetic: the first leading consonant and the first vowel
    // give the first syllable, U+AC00.
    EXPECT_EQ(to_nfc("\u1100\u1161"), "\uac00");
    EXPECT_EQ(to_nfc("already \u00e9"), "already \u00e9");
    EXPECT_EQ(to_nfc("a\0e\u0301"sv), "a\0\u00e9"sv);
    // A bad byte is replaced and does not stop the text before it from being composed.
    EXPECT_EQ(to_nfc("e\u0301\xFF"), "\u00e9\uFFFD");
    EXPECT_EQ(to_nfc(""), "");
}

TEST(GraphemePrefix, EndsBetweenUserPerceivedCharacters) {
    struct Case {
        std::string_view text;
        std::size_t max_bytes;
        // In bytes, like the limit, not in characters.
        std::size_t expected;
    };
    // Worked sizes: the euro sign takes 3 bytes, so a limit of 5 leaves room for one. The flag
    // text has four 4-byte symbols; 12 bytes would hold three, but the cut falls back to the pair
    // boundary at 8. The three jamo take 9 bytes as a single unit, so a limit of 8 yields 0, and
    // callers have to expect an empty prefix of a text that is not empty.
    const Case cases[] = {
        {"abc", 5, 3},
        {"abcdef", 4, 4},
        {"\u20ac\u20ac", 5, 3},     // never inside a character
        {"aq\u0307\u0323b", 4, 1},  // nor inside a combining sequence
        {"aq\u0307\u0323b", 6, 6},
        {"x\U0001F469\u200D\U0001F4BB", 9, 1},                // nor inside a joined emoji
        {"\U0001F1EB\U0001F1F7\U0001F1EB\U0001F1F7", 12, 8},  // flags are pairs
        {"\u1100\u1161\u11A8", 8, 0},                         // conjoining jamo form one syllable
        {"abc", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(grapheme_prefix_length(c.text, c.max_bytes), c.expected)
            << c.text << " within " << c.max_bytes;
    }
}

TEST(LowerFull, UnicodeCaseMapping) {
    EXPECT_EQ(to_lower_full("DES\u212aTOP.INI"), "desktop.ini");  // Kelvin sign
    // One code point becomes two, so the result can be longer than the input: 2 bytes turn into 3
    // here.
    EXPECT_EQ(to_lower_full("\u0130STANBUL"), "i\u0307stanbul");
    // The capital sigma ends its word and still becomes the ordinary small sigma, so the mapping
    // does not look at context.
    EXPECT_EQ(to_lower_full("\u00c9T\u00c9 \u0391\u03a3"), "\u00e9t\u00e9 \u03b1\u03c3");
    EXPECT_EQ(to_lower_full("Thumbs.DB"), "thumbs.db");
    // Sharp s is already lowercase and stays; turning it into "ss" would be case folding. The
    // second letter lies beyond U+FFFF.
    EXPECT_EQ(to_lower_full("\u00df\U00010400"), "\u00df\U00010428");
    EXPECT_EQ(to_lower_full("A\xFF"), "a\uFFFD");
}

TEST(UnicodeWhitespace, ExactlyTheWhiteSpaceProperty) {
    const char32_t whitespace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,
                                   0x85,   0xA0,   0x1680, 0x2000, 0x2005, 0x200A,
                                   0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (const char32_t code_point : whitespace) {
        // The cast is needed because C++20 deletes stream output of char32_t to a narrow stream.
        EXPECT_TRUE(is_unicode_whitespace(code_point))
            << std::hex << static_cast<std::uint32_t>(code_point);
    }
    // Mostly the neighbours of the ranges above, such as 0x08 and 0x0E around the controls and
    // 0x1FFF and 0x200B around the spaces, which catches a bound that is off by one.
    const char32_t not_whitespace[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x7F,  0x180E,
                                       0x1FFF, 0x200B, 0x200D, 0x2060, 0xFEFF, 0x3001};
    for (const char32_t code_point : not_whitespace) {
        EXPECT_FALSE(is_unicode_whitespace(code_point))
            << std::hex << static_cast<std::uint32_t>(code_point);
    }
}

TEST(UnicodeWhitespace, TrimKeepsInnerTextAsItIs) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {" \t\n\u00a0\u3000", ""},
        {"\u2003My  Mac\u202f\r\n", "My  Mac"},
        {"\u200bword\u200b", "\u200bword\u200b"},  // zero width space is not White_Space
        {" \xFF ", "\xFF"},                        // ill-formed bytes are content
        {"x", "x"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(trim_unicode_whitespace(input), expected);
    }
}

TEST(AppendUtf8, WritesEachLengthAtItsBoundaries) {
    // Takes both sides of each change in length. 0x7FF is eleven one bits: five go into DF and six
    // into BF, while 0x800 already needs three bytes.
    const std::pair<char32_t, std::string_view> cases[] = {
        {U'\0', "\0"sv},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [code_point, expected] : cases) {
        // Starts with content, so overwriting instead of appending would show.
        std::string out = "a";
        append_utf8(out, code_point);
        EXPECT_EQ(out, "a" + std::string(expected)) << std::hex << std::uint32_t{code_point};
    }
}

TEST(CodePoints, DecodeLossilyAndEncodeBack) {
    EXPECT_EQ(decode_utf8_lossy("a\u00e9\u20ac\U0001F600"), U"a\u00e9\u20ac\U0001F600");
    // The literal is split because "\xFFb" would read b as another hex digit. C3 lacks its second
    // byte and FF can never start a character, so each becomes one mark.
    EXPECT_EQ(decode_utf8_lossy("a\xC3\xFF"
                                "b"),
              U"a\uFFFD\uFFFDb");
    EXPECT_EQ(encode_utf8(U"a\u00e9\U0001F600"), "a\u00e9\U0001F600");
    EXPECT_EQ(encode_utf8(decode_utf8_lossy("")), "");
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lowercase("Content-TYPE \xC3\x89"), "content-type \xC3\x89");
    EXPECT_TRUE(equals_ascii_ignoring_case("Proxy-Authorization", "proxy-AUTHORIZATION"));
    EXPECT_FALSE(equals_ascii_ignoring_case("\xC3\x89", "\xC3\xA9"));  // not Unicode case
    EXPECT_FALSE(equals_ascii_ignoring_case("Cookie", "Cookies"));
    // These two differ by just the bit 0x20, as a letter and its other case do, so setting that
    // bit without a letter check would match them.
    EXPECT_FALSE(equals_ascii_ignoring_case("[", "{"));  // 0x5B is not a letter
}

TEST(PathDepth, CountsSeparators) {
    EXPECT_EQ(path_depth("top.txt"), 0u);
    // Two slashes give 2; the file name itself adds nothing.
    EXPECT_EQ(path_depth("a/b/c.txt"), 2u);
}

}  // namespace
}  // namespace tirva::common
