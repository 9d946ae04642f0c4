/*
 * Compiles glob patterns and checks what they match and which ones are refused. Both tests are
 * tables: one pairs patterns with texts and the expected answer, the other pairs malformed
 * patterns with the exact reason.
 */
#include "tirva/config/glob.hpp"

#include <gtest/gtest.h>

namespace tirva::config {
namespace {

TEST(Glob, MatchesLabels) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    // A '*' may match nothing and may cross '/', but the literal parts must be there: "drive-*"
    // fails on "drive" for want of the hyphen. '?' takes exactly one character, so "ma?n" refuses
    // "man". Inside brackets, a leading ']' and a trailing '-' stand for themselves.
    const Case cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main ", false},
        {"main", "mai", false},
        {"main", "", false},
        {"", "", true},
        {"drive-settings", "drive-settings", true},
        {"*", "", true},
        {"*", "anything/at all", true},
        {"drive-*", "drive-settings", true},
        {"drive-*", "drive", false},
        {"*-settings", "drive-settings", true},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},  // no blow-up
        {"ma?n", "main", true},
        {"ma?n", "man", false},
        {"[mn]ain", "nain", true},
        {"[!m]ain", "main", false},
        {"[!m]ain", "rain", true},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[]]x", "]x", true},
        {"[a-]x", "-x", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"**", "a/b/c", true},
        {"a/**/b", "a/x/y/b", true},
        {"a/**", "a/b", true},
    };
    for (const auto& c : cases) {
        const auto glob = Glob::compile(c.pattern);
        ASSERT_TRUE(glob.has_value()) << c.pattern << ": " << glob.error();
        EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " vs \"" << c.text << "\"";
    }
}

TEST(Glob, RefusesMalformedPatterns) {
    const std::pair<const char*, const char*> cases[] = {
        {"[ab", "unclosed character class"},
        {"[!", "unclosed character class"},
        {"x]", "unopened character class"},
        {"[z-a]", "invalid range z-a"},
        {"a\\", "dangling '\\'"},
        {"a**", "invalid use of **; must be one path component"},
        {"**b", "invalid use of **; must be one path component"},
    };
    for (const auto& [pattern, reason] : cases) {
        const auto glob = Glob::compile(pattern);
        ASSERT_FALSE(glob.has_value()) << pattern;
        EXPECT_EQ(glob.error(), std::string("invalid glob \"") + pattern + "\": " + reason);
    }
}

}  // namespace
}  // namespace tirva::config
