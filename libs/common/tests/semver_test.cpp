/*
 * Pins down how version texts are parsed, printed and ordered. The tests feed literals through
 * v(), which turns a failed parse into an exception, except for the refusal test, which calls
 * parse_semver() itself because it needs the error text. Rank and equality are tested apart, since
 * two versions may rank the same and still differ. Several literals sit at or just past 2^64 - 1,
 * where core numbers end but identifiers go on.
 */
#include "tirva/common/semver.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace tirva::common {
namespace {

// Throws the parser's own message on a bad literal, so a test fails with the reason instead of
// reading a result that holds no value.
SemVer v(std::string_view text) {
    auto version = parse_semver(text);
    if (!version) throw std::runtime_error(version.error());
    return *version;
}

TEST(SemVerTest, ParsesEveryPart) {
    EXPECT_EQ(v("0.24.0"),
              (SemVer{.major = 0, .minor = 24, .patch = 0, .pre_release = "", .build = ""}));
    EXPECT_EQ(
        v("1.2.3-rc.1+build.05"),
        (SemVer{.major = 1, .minor = 2, .patch = 3, .pre_release = "rc.1", .build = "build.05"}));
    EXPECT_EQ(
        v("1.0.0-x-y.0+a-b.001"),
        (SemVer{.major = 1, .minor = 0, .patch = 0, .pre_release = "x-y.0", .build = "a-b.001"}));
    // Printing must give back the exact input. The last text pairs the largest 64-bit major with a
    // pre-release one above it, which survives because identifiers are kept as text.
    for (std::string_view text :
         {"0.24.0", "1.2.3-rc.1+build.05", "0.24.0-0.3.7+001.exp-sha.5114f85",
          "18446744073709551615.0.0-18446744073709551616"})
        EXPECT_EQ(v(text).to_string(), text);
}

TEST(SemVerTest, RefusesWhatIsNotAVersionAndSaysWhy) {
    // The hyphen in "-1.0.0" counts as the start of a pre-release and leaves no core to split; in
    // "1.2.-3" the core is "1.2.", so the patch is blamed. 18446744073709551616 is 2^64, one past
    // the range of a core number.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "expected major.minor.patch"},
        {"0.24", "expected major.minor.patch"},
        {"0.24.0.1", "expected major.minor.patch"},
        {"-1.0.0", "expected major.minor.patch"},
        {"01.2.3", "major version has a leading zero"},
        {"0.024.0", "minor version has a leading zero"},
        {"v0.24.0", "major version is not a number"},
        {" 0.24.0", "major version is not a number"},
        {"1.x.3", "minor version is not a number"},
        {"1.2.-3", "patch version is not a number"},
        {"0.24.0 ", "patch version is not a number"},
        {"1.2.18446744073709551616", "patch version is out of range"},
        {"18446744073709551616.0.0", "major version is out of range"},
        {"1.2.3-", "pre-release has an empty or invalid identifier"},
        {"1.2.3-rc..1", "pre-release has an empty or invalid identifier"},
        {"0.24.0-\xc3\xa9", "pre-release has an empty or invalid identifier"},
        {"0.24.0-<b>", "pre-release has an empty or invalid identifier"},
        {"1.2.3-01", "pre-release has a numeric identifier with a leading zero"},
        {"1.2.3-rc.018446744073709551616",
         "pre-release has a numeric identifier with a leading zero"},
        {"1.2.3+", "build metadata has an empty or invalid identifier"},
        {"1.2.3+a_b", "build metadata has an empty or invalid identifier"},
    };
    for (const auto& [text, why] : cases) {
        const auto parsed = parse_semver(text);
        // Has to end the test on a parsed value, because error() may not be read while a value is
        // held.
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(),
                  "invalid version \"" + std::string(text) + "\": " + std::string(why));
    }
}

TEST(SemVerTest, PrecedenceFollowsSemanticVersioning) {
    // Each is strictly older than the next: the examples of SemVer 2.0.0, then identifiers
    // beyond 64 bits, which compare as numbers.
    const std::string_view ascending[] = {
        "0.9.99",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0",
        "1.0.1",
        "1.1.0",
        "1.9.0",
        "1.10.0",
        "1.11.0",
        "2.0.0",
        "2.1.0",
        "2.1.1",
        "2.100.0-9",
        "2.100.0-18446744073709551615",
        "2.100.0-18446744073709551616",
        "2.100.0-99999999999999999999",
        "2.100.0-100000000000000000000",
        "2.100.0-100000000000000000000.0",
        "2.100.0-100000000000000000000.A",
        "2.100.0-100000000000000000000.a",
        "2.100.0-A",
        "2.100.0-a-",
        "2.100.0",
        "18446744073709551615.0.0",
    };
    // Compares neighbours, so the order of the table is the expectation. "beta.2" stands before
    // "beta.11" because 2 < 11, though as text "11" would sort first.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(v(ascending[i]), v(ascending[i + 1]))
            << ascending[i] << " < " << ascending[i + 1];
        // Swapped operands catch a comparison that answers "less" both ways.
        EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
    }
}

TEST(SemVerTest, BuildMetadataDoesNotCountForPrecedence) {
    const std::pair<std::string_view, std::string_view> equivalent[] = {
        {"1.0.0+20130313144700", "1.0.0"},
        {"1.0.0-beta+exp.sha.5114f85", "1.0.0-beta"},
        {"1.0.0+21AF26D3----117B344092BD", "1.0.0+1"},
        {"1.0.0-rc.18446744073709551616+x", "1.0.0-rc.18446744073709551616"},
    };
    for (const auto& [a, b] : equivalent) {
        EXPECT_TRUE(std::is_eq(v(a) <=> v(b))) << a << " ~ " << b;
        // A tie in <=> must not imply ==: "1.0.0-beta+exp.sha.5114f85" and "1.0.0-beta" rank the
        // same but stay distinct values.
        EXPECT_NE(v(a), v(b)) << a << " != " << b;
    }
}

}  // namespace
}  // namespace tirva::common
