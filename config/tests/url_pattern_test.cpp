/*
 * Compiles URL patterns and checks them against whole URLs. The broad check replays a generated
 * fixture, so its expected answers come from another implementation and not from this code. Two
 * hand-written tables add the port rules and the syntax that compile must refuse.
 */
#include "tirva/config/url_pattern.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tirva/common/json.hpp"

namespace tirva::config {
namespace {

// Cases written by data/make-url-pattern-fixture.mjs from the URL Pattern polyfill.
common::Json load_cases() {
    // A missing fixture reads as empty text, which is not a JSON document, so the parse below
    // reports it.
    std::ifstream file(std::string(TIRVA_CONFIG_TEST_DATA) + "/url_pattern_cases.json");
    std::stringstream text;
    text << file.rdbuf();
    auto parsed = common::parse_json_strict(text.str());
    if (!parsed) throw std::runtime_error("url_pattern_cases.json: " + parsed.error().message);
    return (*parsed)["cases"];
}

TEST(UrlPattern, AgreesWithTheReferenceImplementation) {
    const auto cases = load_cases();
    // Without this, an empty or cut-down fixture would let the loop pass with little or nothing
    // checked.
    ASSERT_GT(cases.size(), 1000u);
    for (const auto& entry : cases) {
        const auto pattern_text = entry["pattern"].get<std::string>();
        const auto url = entry["url"].get<std::string>();
        const auto pattern = UrlPattern::compile(pattern_text);
        // The fixture may hold supported patterns only, since one that fails to compile ends the
        // test, even if its expected answer is no match.
        ASSERT_TRUE(pattern.has_value()) << pattern.error();
        EXPECT_EQ(pattern->matches(url), entry["matches"].get<bool>())
            << "pattern " << pattern_text << ", URL " << url;
    }
}

// A port is kept unless it is the default of the scheme the pattern names literally: a '*'
// scheme names none, so "*://h:443" is port 443 under every scheme.
TEST(UrlPattern, KeepsAPortUnlessItIsTheDefaultOfTheNamedScheme) {
    struct Case {
        const char* pattern;
        const char* url;
        bool matches;
    };
    const Case cases[] = {
        {"*://h:443", "http://h:443/", true},
        {"*://h:443", "https://h/", false},
        {"*://h:443", "https://h:443/", false},
        {"*://h:443", "http://h/", false},
        {"*://h:80", "https://h:80/", true},
        {"*://h:80", "http://h/", false},
        {"*://h:8443", "https://h:8443/", true},
        {"*://h:8443", "http://h:8443/", true},
        {"*://h", "https://h/", true},
        {"*://h", "http://h:443/", false},
        {"https://h:443", "https://h/", true},
        {"https://h:443", "https://h:443/", true},
        {"http://h:443", "http://h:443/", true},
        {"http://h:443", "https://h/", false},
        {"ws://h:80", "ws://h/", true},
        {"tirva-app://h:80", "tirva-app://h:80/", true},
        {"tirva-app://h:80", "tirva-app://h/", false},
    };
    for (const auto& [text, url, matches] : cases) {
        const auto pattern = UrlPattern::compile(text);
        ASSERT_TRUE(pattern.has_value()) << pattern.error();
        EXPECT_EQ(pattern->matches(std::string_view(url)), matches) << text << " " << url;
    }
}

TEST(UrlPattern, RefusesSyntaxBeyondTheSupportedForms) {
    const char* const refused[] = {
        "",                              // no scheme
        "https:/x",                      // no authority
        "mailto:*",                      // no "//"
        "https://:name/*",               // named group
        "https://app.example.com/(.*)",  // regular expression
        "https://{app,www}.example.com/*",
        "https://app.example.com/*?",   // modifier (and a search part)
        "https://app.example.com/a+",   // modifier
        "https://app.example.com/\\*",  // escape
        "https://app.example.com/#x",
        "https://u:p@app.example.com/*",
        "https://[::1]/*",
        "https://*.example.com/*",  // wildcard inside a host
        "https://app.example.com:8x/*",
        "https://app.example.com:/*",
        "https://app.example.com:99999/*",
        "*://app.example.com:99999/*",
        "https://app.example.com/**",
        "https://app.example.com/a/../b",
        "1https://x/*",
        "https://app example.com/*",
    };
    for (const auto* text : refused) {
        const auto pattern = UrlPattern::compile(text);
        ASSERT_FALSE(pattern.has_value()) << text;
        // Just the start is compared: the message must quote the pattern as it was given, while
        // the reason after the colon is left open.
        EXPECT_TRUE(
            pattern.error().starts_with(std::string("invalid URL pattern \"") + text + "\": "))
            << pattern.error();
    }
}

}  // namespace
}  // namespace tirva::config
