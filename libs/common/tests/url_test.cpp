/*
 * Compares the URL parser and the form encoder with recorded Node results, then adds tables for
 * what the recording does not cover: error messages, departures from Node, blob origins, host
 * names outside ASCII and broken UTF-8. The recorded cases are loaded once by node_cases() and
 * shared by the fixture-driven tests. For each URL case expect_same_as_node() parses the base
 * first, then the input against it, and compares each component. describe() names the case in the
 * trace of a failure.
 */
#include "tirva/common/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>

namespace tirva::common {
namespace {

// Results of Node's URL and URLSearchParams, written by data/make-url-fixture.mjs.
const nlohmann::json& node_cases() {
    // Loaded on first use and kept for the whole run. A missing or malformed file makes parse()
    // throw, so the test that asked for it fails instead of looping over nothing.
    static const nlohmann::json cases = [] {
        std::ifstream file(std::string(TIRVA_COMMON_TEST_DATA) + "/url_cases.json");
        return nlohmann::json::parse(file);
    }();
    return cases;
}

// Each case has to carry a "base" key, null when there is none, because operator[] on a const json
// object may not be used with a key that is absent. dump() quotes and escapes, which keeps spaces
// and control characters visible.
std::string describe(const nlohmann::json& test_case) {
    std::string text = "input " + test_case["input"].dump();
    if (!test_case["base"].is_null()) text += " against base " + test_case["base"].dump();
    return text;
}

// One fixture case; a failed assertion ends only this case.
void expect_same_as_node(const nlohmann::json& expected) {
    SCOPED_TRACE(describe(expected));
    // Optional because a Url cannot be made empty, and because it has to outlive the parse below,
    // which gets a pointer to it.
    std::optional<Url> base;
    if (!expected["base"].is_null()) {
        auto parsed_base = Url::parse(expected["base"].get<std::string>());
        // ASSERT macros return from the enclosing function, which must therefore return void. The
        // caller's loop goes on with the next case.
        ASSERT_TRUE(parsed_base.has_value());
        base = std::move(*parsed_base);
    }
    const auto url = Url::parse(expected["input"].get<std::string>(), base ? &*base : nullptr);
    // The mere presence of the key marks an input that has to be refused; such a case is not
    // compared any further.
    if (expected.contains("failure")) {
        // href() is evaluated only when the expectation fails, which is exactly when url holds a
        // value.
        EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
        return;
    }
    ASSERT_TRUE(url.has_value()) << url.error().message;
    const auto field = [&](const char* name) { return expected[name].get<std::string>(); };
    EXPECT_EQ(url->href(), field("href"));
    EXPECT_EQ(url->protocol(), field("protocol"));
    EXPECT_EQ(url->username(), field("username"));
    EXPECT_EQ(url->password(), field("password"));
    EXPECT_EQ(url->host(), field("host"));
    EXPECT_EQ(url->hostname(), field("hostname"));
    // A missing port is written as an empty string in the fixture, while the parser reports it as
    // an empty optional.
    EXPECT_EQ(url->port() ? std::to_string(*url->port()) : "", field("port"));
    EXPECT_EQ(url->pathname(), field("pathname"));
    EXPECT_EQ(url->search(), field("search"));
    EXPECT_EQ(url->hash(), field("hash"));
    EXPECT_EQ(url->origin(), field("origin"));
}

TEST(UrlParse, AgreesWithNodeOnEveryFixtureCase) {
    const auto& cases = node_cases()["urls"];
    // Keeps a truncated or empty fixture from passing unnoticed.
    ASSERT_GT(cases.size(), 500u);
    for (const auto& expected : cases) expect_same_as_node(expected);
}

TEST(UrlParse, SerializationParsesBackToItself) {
    for (const auto& expected : node_cases()["urls"]) {
        // Refused inputs have no serialized form to parse again.
        if (expected.contains("failure")) continue;
        SCOPED_TRACE(describe(expected));
        // No base is given, so the serialized form has to be absolute on its own.
        const auto reparsed = Url::parse(expected["href"].get<std::string>());
        ASSERT_TRUE(reparsed.has_value()) << reparsed.error().message;
        EXPECT_EQ(reparsed->href(), expected["href"].get<std::string>());
    }
}

TEST(UrlParse, FailuresSayWhy) {
    // Must outlive the table, which stores its address.
    const Url opaque_base = *Url::parse("tirva:opaque");
    // The limits are hit exactly: 65536 is one above the largest port, and 4294967296 is 2^32, one
    // more than a single-part IPv4 address can hold. In "256.1" the first part stands for one
    // byte, so it ends at 255. "1.x.3" counts as an IPv4 address because its last part is a
    // number, and then fails on the x.
    const struct {
        std::string_view input;
        const Url* base;
        std::string_view message;
    } cases[] = {
        {"/relative", nullptr, "invalid URL: missing scheme"},
        {"x", &opaque_base, "invalid URL: cannot resolve against a base with an opaque path"},
        {"http://user@/", nullptr, "invalid URL: credentials without a host"},
        {"http:///", nullptr, "invalid URL: empty host"},
        {"http://h:8x/", nullptr, "invalid URL: invalid port"},
        {"http://h:65536/", nullptr, "invalid URL: port out of range"},
        {"http://a b/", nullptr, "invalid URL: forbidden character in host"},
        {"tirva://a<b/", nullptr, "invalid URL: forbidden character in host"},
        {"http://[::1/", nullptr, "invalid URL: unclosed IPv6 address"},
        {"http://[1::2::3]/", nullptr, "invalid URL: invalid IPv6 address"},
        {"http://1.2.3.4.5/", nullptr, "invalid URL: IPv4 address with more than four parts"},
        {"http://1.x.3/", nullptr, "invalid URL: invalid IPv4 address"},
        {"http://256.1/", nullptr, "invalid URL: IPv4 address part out of range"},
        {"http://4294967296/", nullptr, "invalid URL: IPv4 address out of range"},
    };
    for (const auto& test_case : cases) {
        const auto url = Url::parse(test_case.input, test_case.base);
        ASSERT_FALSE(url.has_value()) << test_case.input;
        EXPECT_EQ(url.error().message, test_case.message) << test_case.input;
    }
}

// Node 20 gets these wrong, so the fixture leaves them out.
TEST(UrlParse, FollowsTheStandardWhereNodeDeparts) {
    const Url base = *Url::parse("tirva://drive-auth/cb/x?code=a");
    // From /cb/x the first ".." leads to the root and the second stays there. The query of the
    // base is not inherited.
    EXPECT_EQ(Url::parse("../..", &base)->href(), "tirva://drive-auth/");
    EXPECT_EQ(Url::parse("tirva://h/..")->pathname(), "/");
    const Url opaque_base = *Url::parse("tirva:opaque?x");
    // Against an opaque path only a bare fragment can be resolved. "#s" keeps the path and the
    // query of the base, while "g#s" would need a path to replace.
    EXPECT_FALSE(Url::parse("g#s", &opaque_base).has_value());
    EXPECT_FALSE(Url::parse("g?y#s", &opaque_base).has_value());
    EXPECT_EQ(Url::parse("#s", &opaque_base)->href(), "tirva:opaque?x#s");
}

// The fixture's oracle predates these changes to the standard, so they are checked here
// against the answers of the standard's own test data.
TEST(UrlParse, FollowsTheStandardWhereItChangedAfterNode20) {
    const struct {
        std::string_view input;
        std::string_view href;
        std::string_view pathname;
    } cases[] = {
        {"http://example.com/\"<>`{}|^", "http://example.com/%22%3C%3E%60%7B%7D|%5E",
         "/%22%3C%3E%60%7B%7D|%5E"},
        {"foo://host/a^b", "foo://host/a%5Eb", "/a%5Eb"},
        {"tirva:a ?x", "tirva:a%20?x", "a%20"},
        {"tirva:a #x", "tirva:a%20#x", "a%20"},
        {"tirva:a b", "tirva:a b", "a b"},          // a space elsewhere stays as it is
        {"tirva:a  ?x", "tirva:a %20?x", "a %20"},  // only the last one is encoded
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.input);
        ASSERT_TRUE(url.has_value()) << c.input;
        EXPECT_EQ(url->href(), c.href) << c.input;
        EXPECT_EQ(url->pathname(), c.pathname) << c.input;
        // Parsing the result again must change nothing, so a percent sign written by the first
        // pass is not encoded a second time.
        EXPECT_EQ(Url::parse(url->href())->href(), c.href) << "reparsed " << c.input;
    }
    // '^' still stands as it is in a query and a fragment.
    EXPECT_EQ(Url::parse("http://h/?^#^")->href(), "http://h/?^#^");
}

TEST(UrlParse, BlobUrlsTakeTheOriginOfAnHttpInnerUrl) {
    // The path is parsed as a URL, and its origin counts only for http and https. Port 443 is the
    // https default and disappears, 88 stays. The nested blob gives "null" although there is an
    // https URL further in.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"blob:https://example.com:443/", "https://example.com"},
        {"blob:http://example.org:88/uuid", "http://example.org:88"},
        {"blob:d3958f5c-0777-0845-9dcf-2cb28783acaf", "null"},
        {"blob:", "null"},
        {"blob:ftp://host/path", "null"},
        {"blob:ws://example.org/", "null"},
        {"blob:file://host/path", "null"},
        {"blob:blob:https://example.org/", "null"},
    };
    for (const auto& [input, origin] : cases) {
        const auto url = Url::parse(input);
        ASSERT_TRUE(url.has_value()) << input;
        EXPECT_EQ(url->origin(), origin) << input;
    }
}

TEST(UrlParse, RefusesNonAsciiDomainsOfSpecialSchemes) {
    // The second host is ASCII as written but not after percent-decoding, so the check has to see
    // the decoded form. The third is in fullwidth letters, which are refused too and not mapped to
    // plain ones.
    for (const std::string_view input :
         {"http://\u00e9xample.com/", "https://ex%C3%A9mple.com/", "http://\uff27\uff2f.com/"}) {
        const auto url = Url::parse(input);
        ASSERT_FALSE(url.has_value()) << input;
        EXPECT_EQ(url.error().message, "invalid URL: non-ASCII host names are not supported");
    }
    // Hosts of other schemes are opaque: percent-encoded, never converted.
    EXPECT_EQ(Url::parse("tirva://\u00e9/")->hostname(), "%C3%A9");
}

TEST(UrlParse, InvalidUtf8InInputIsEncodedAsReplacementCharacter) {
    // The literal is split so that b is not read as a hex digit of \xFF. E2 82 is one unfinished
    // character and becomes a single U+FFFD, written as %EF%BF%BD.
    EXPECT_EQ(Url::parse("http://h/a\xFF"
                         "b?\xC3#\xE2\x82")
                  ->href(),
              "http://h/a%EF%BF%BDb?%EF%BF%BD#%EF%BF%BD");
}

TEST(UrlParse, TellsAnEmptyQueryAndFragmentFromNone) {
    const auto with = *Url::parse("tirva://drive-auth?#");
    EXPECT_EQ(with.query(), "");
    EXPECT_EQ(with.fragment(), "");
    // search() is empty although a '?' is there, so code that cares about the bare mark has to ask
    // query().
    EXPECT_EQ(with.search(), "");
    const auto without = *Url::parse("tirva://drive-auth");
    EXPECT_EQ(without.query(), std::nullopt);
    EXPECT_EQ(without.fragment(), std::nullopt);
    EXPECT_EQ(without.href(), "tirva://drive-auth");
}

// A Url only comes from parsing; an empty one would serialize as ":".
static_assert(!std::is_default_constructible_v<Url>);

TEST(UrlParse, ExposesSchemePortAndPathKind) {
    const auto api = *Url::parse("HTTP://[::1]:0/api");
    EXPECT_EQ(api.scheme(), "http");
    // Port 0 is a real port and differs from no port; the default 443 below is reported as none.
    EXPECT_EQ(api.port(), 0);
    EXPECT_TRUE(api.is_special());
    EXPECT_FALSE(api.has_opaque_path());
    EXPECT_EQ(Url::parse("https://h:443/")->port(), std::nullopt);
    const auto link = *Url::parse("tirva:foo");
    EXPECT_FALSE(link.is_special());
    EXPECT_TRUE(link.has_opaque_path());
    // Equality holds after normalization: the host is lowercased and "a/.." is removed.
    EXPECT_EQ(*Url::parse("http://H/a/../b"), *Url::parse("http://h/b"));
}

TEST(UrlParse, ReadsQueryPairs) {
    // Pairs are split before they are decoded, so the %26 in state stays part of the value "x&y".
    // A plus sign becomes a space, the empty piece between && is skipped, and the fragment is not
    // read.
    const auto url = *Url::parse("tirva://drive-auth?code=4%2F0A+b&state=x%26y&&empty=#code=z");
    const FormPairs expected{{"code", "4/0A b"}, {"state", "x&y"}, {"empty", ""}};
    EXPECT_EQ(url.query_pairs(), expected);
    EXPECT_TRUE(Url::parse("tirva://drive-auth")->query_pairs().empty());
}

TEST(FormUrlencoded, EncodesLikeNode) {
    for (const auto& expected : node_cases()["form"]["encode"]) {
        // Traces the pairs, as the encoded output alone would not tell which case failed.
        SCOPED_TRACE(expected["pairs"].dump());
        EXPECT_EQ(form_urlencode(expected["pairs"].get<FormPairs>()),
                  expected["output"].get<std::string>());
    }
}

TEST(FormUrlencoded, DecodesLikeNode) {
    for (const auto& expected : node_cases()["form"]["decode"]) {
        SCOPED_TRACE(expected["input"].dump());
        EXPECT_EQ(form_urldecode(expected["input"].get<std::string>()),
                  expected["pairs"].get<FormPairs>());
    }
}

TEST(FormUrlencoded, ComponentEncodingKeepsOnlyTheUnreservedSet) {
    // A space becomes '+', so a real plus has to be written as %2B. Bytes are encoded one by one:
    // the stray FF stays %FF and is not replaced, unlike in decoding.
    EXPECT_EQ(form_urlencode_component("aZ09*-._ ~+\xC3\xA9\xFF"), "aZ09*-._+%7E%2B%C3%A9%FF");
    EXPECT_EQ(form_urlencode_component(""), "");
}

TEST(FormUrlencoded, DecodingReplacesInvalidUtf8) {
    const FormPairs expected{{"a\xEF\xBF\xBD",
                              "\xEF\xBF\xBD"
                              "b"}};
    // %C3 takes two hex digits and leaves b as text. The decoded byte C3 has no continuation, so
    // it turns into U+FFFD and the b is kept; the raw FF in the name is replaced the same way.
    EXPECT_EQ(form_urldecode("a\xFF=%C3b"), expected);
}

}  // namespace
}  // namespace tirva::common
