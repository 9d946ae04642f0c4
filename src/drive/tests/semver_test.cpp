/*
 * Checks the order of versions and the strictness of the parser. Valid texts go through `v()`,
 * which turns a parse error into an exception, so a mistyped version fails its test with the
 * parser's own message.
 */
#include "tirva/drive/updater/semver.hpp"

#include <gtest/gtest.h>

namespace tirva::app {
namespace {

SemVer v(std::string_view text) {
    auto version = SemVer::parse(text);
    if (!version) throw std::runtime_error(version.error());
    return *version;
}

// Numeric parts compare as numbers, so beta.2 comes before beta.11 and 0.25.0 before 0.100.0. The
// last entry has the largest unsigned 64-bit number as its major part.
TEST(SemVerTest, PrecedenceFollowsSemanticVersioning) {
    // Each is strictly older than the next.
    const std::string_view ascending[] = {
        "0.9.99",        "0.24.0-alpha",      "0.24.0-alpha.1",  "0.24.0-alpha.beta",
        "0.24.0-beta",   "0.24.0-beta.2",     "0.24.0-beta.11",  "0.24.0-rc.1",
        "0.24.0",        "0.24.1",            "0.25.0",          "0.100.0",
        "1.0.0",         "18446744073709551615.0.0",
    };
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
    }
    // Build metadata after '+' takes no part in comparison.
    EXPECT_EQ(v("0.24.0+build.5"), v("0.24.0"));
    EXPECT_EQ(v("1.0.0-rc.1+x"), v("1.0.0-rc.1"));
}

TEST(SemVerTest, RefusesWhatIsNotAVersion) {
    // The long number is 2^64, one more than the parser can hold.
    for (std::string_view text :
         {"", "0.24", "0.24.0.1", "v0.24.0", "00.24.0", "0.024.0", "0.24.0-", "0.24.0+",
          "0.24.0-01", "0.24.0-a..b", "0.24.0-\xc3\xa9", "0.24.0 ", " 0.24.0", "1.2.x",
          "18446744073709551616.0.0", "0.24.0-<b>", "-1.0.0"}) {
        EXPECT_FALSE(SemVer::parse(text)) << text;
    }
    // Leading zeros are refused in a numeric pre-release part ("-01" above) but allowed in build
    // metadata ("+001").
    EXPECT_TRUE(SemVer::parse("0.24.0-0.3.7+001.exp-sha.5114f85"));
}

}  // namespace
}  // namespace tirva::app
