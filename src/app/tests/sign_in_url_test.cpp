/*
 * Checks how a typed server address becomes the address of the sign-in page, or the text that
 * refuses it. Both tests run a table through the same function with the same page path. One
 * compares the complete resulting address, the other the error, so a change to the order of the
 * checks can show up as a different text.
 */
#include "sign_in_url.hpp"

#include <gtest/gtest.h>

namespace tirva::app {
namespace {

constexpr std::string_view kPage = "/desktop/authorize";
constexpr std::string_view kCharacters =
    "invalid base_url: it must not contain '\\', whitespace or control characters";

TEST(SignInUrl, AcceptsHttpsAndLoopbackOnly) {
    struct Case {
        std::string_view base_url;
        std::string_view href;
    };
    const Case accepted[] = {
        {"https://drive.example.com", "https://drive.example.com/desktop/authorize"},
        {"HTTPS://Drive.Example.com:443/team", "https://drive.example.com/team/desktop/authorize"},
        {"http://localhost:8080", "http://localhost:8080/desktop/authorize"},
        {"http://LOCALHOST", "http://localhost/desktop/authorize"},
        {"http://127.0.0.1", "http://127.0.0.1/desktop/authorize"},
        {"http://[::1]:9", "http://[::1]:9/desktop/authorize"},
        {"http://[0:0::1]", "http://[::1]/desktop/authorize"},
    };
    for (const auto& c : accepted) {
        auto url = sign_in_url(c.base_url, kPage);
        ASSERT_TRUE(url) << c.base_url << ": " << url.error();
        EXPECT_EQ(url->href(), c.href);
    }
}

TEST(SignInUrl, RefusalsHaveTheirTexts) {
    struct Case {
        std::string_view base_url;
        std::string_view text;
    };
    const Case refused[] = {
        {"", "invalid base_url: "},
        {"drive.example.com", "invalid base_url: "},
        {"http://drive.example.com", "base_url must use https"},
        {"http://127.0.0.2", "base_url must use https"},
        {"http://localhost.example.com", "base_url must use https"},
        {"https://ann@drive.example.com", "base_url must not contain credentials"},
        {"https://ann:pw@drive.example.com", "base_url must not contain credentials"},
        {"https://:pw@drive.example.com", "base_url must not contain credentials"},
        {"http://ann:pw@localhost", "base_url must not contain credentials"},
        {" https://drive.example.com", kCharacters},
        {"https://drive.example.com\\evil.example", kCharacters},
        {"https://drive.example.com\t", kCharacters},
        {"https://drive.example.com\x7f", kCharacters},
        {"https://evil.example#@drive.example.com",
         "invalid base_url: it must not contain '?' or '#'"},
        {"https://drive.example.com?x=1", "invalid base_url: it must not contain '?' or '#'"},
    };
    for (const auto& c : refused) {
        auto url = sign_in_url(c.base_url, kPage);
        ASSERT_FALSE(url) << c.base_url;
        // An invalid URL names the parser's reason after the prefix.
        if (c.text == "invalid base_url: ") {
            EXPECT_TRUE(url.error().starts_with(c.text)) << url.error();
            // The text must go on after the prefix, so an empty reason would fail here.
            EXPECT_GT(url.error().size(), c.text.size());
        } else {
            EXPECT_EQ(url.error(), c.text) << c.base_url;
        }
    }
}

}  // namespace
}  // namespace tirva::app
