/*
 * Checks how a failed HTTP answer turns into an ApiError and how that error reads as text.
 * map_error_response picks the kind of error from the status and builds the message from the body,
 * which it first decodes to UTF-8 with the help of the content type. The two string helpers, for
 * the charset parameter and for quoted etags, are tested directly on plain strings. The tests
 * share no state and start no server.
 */
#include "tirva/api/api_error.hpp"

#include <gtest/gtest.h>

#include "support/api_error_printer.hpp"
#include "tirva/api/body_text.hpp"

namespace tirva::api {
namespace {

TEST(ApiError, DisplayTexts) {
    EXPECT_EQ(display_api_error(ApiError::transient("x")), "transient error: x");
    EXPECT_EQ(display_api_error(ApiError::conflict("x")), "conflict: x");
    EXPECT_EQ(display_api_error(ApiError::auth("no token available")),
              "authentication error: no token available");
    EXPECT_EQ(display_api_error(ApiError::terminal("x")), "terminal error: x");
    EXPECT_EQ(display_api_error(ApiError::deleted("not here")), "deleted: not here");
    EXPECT_EQ(display_api_error(ApiError::cursor_expired()), "cursor expired");
}

TEST(MapErrorResponse, StatusTable) {
    struct Case {
        int status;
        std::string body;
        ApiError expected;
    };
    // For 401 and 404 the message is the body alone, and 410 drops the body. The other rows put
    // status and reason first, and keep the ": " when the body is empty. A status without a known
    // reason still gets a kind: 599 is transient like 500, 499 is terminal.
    const Case cases[] = {
        {401, "bad token", ApiError::auth("bad token")},
        {404, "not here", ApiError::deleted("not here")},
        {409, "stale", ApiError::conflict("409 Conflict: stale")},
        {412, "", ApiError::conflict("412 Precondition Failed: ")},
        {422, "bad", ApiError::conflict("422 Unprocessable Entity: bad")},
        {410, "gone for good", ApiError::cursor_expired()},
        {429, "slow down", ApiError::transient("429 Too Many Requests: slow down")},
        {503, "", ApiError::transient("503 Service Unavailable: ")},
        {500, "boom", ApiError::transient("500 Internal Server Error: boom")},
        {599, "", ApiError::transient("599 <unknown status code>: ")},
        {403, "no", ApiError::terminal("403 Forbidden: no")},
        {499, "x", ApiError::terminal("499 <unknown status code>: x")},
        {302, "", ApiError::terminal("302 Found: ")},
        {413, "", ApiError::terminal("413 Payload Too Large: ")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(map_error_response(c.status, "text/plain", c.body), c.expected) << c.status;
    }
}

TEST(MapErrorResponse, BodyCharsets) {
    struct Case {
        std::string content_type;
        std::string body;
        std::string text;
    };
    // A byte order mark beats the declared charset: FF FE 68 00 69 00 labelled iso-8859-1 still
    // reads as "hi". Bodies with zero bytes need the explicit length 6, as a plain literal would
    // end at the first zero.
    const Case cases[] = {
        {"text/plain; charset=iso-8859-1", "caf\xE9 \x80", "caf\u00e9 \u20ac"},
        {"text/plain; charset=\"Latin1\"", "\xE9", "\u00e9"},
        {"text/plain; charset=iso-8859-1", std::string("\xFF\xFEh\0i\0", 6), "hi"},
        {"", std::string("\xFE\xFF\0h\0i", 6), "hi"},
        {"text/plain; charset=utf-16le", std::string("h\0\x3D\xD8\x00\xDE", 6), "h\U0001F600"},
        {"text/plain; charset=utf-8", "ok \xFF!", "ok \uFFFD!"},
        {"text/plain; charset=no-such-charset", "\xC3\xA9", "\u00e9"},
        {"not a media type; charset=latin1", "\xC3\xA9", "\u00e9"},
        {"text/plain", "\xEF\xBB\xBFtext", "text"},
        {"text/plain; charset=koi8-r", "\xC1", "\u0430"},
        {"text/plain; charset=shift_jis", "\x82\xA0", "\u3042"},
        {"text/plain; charset=iso-2022-kr", "anything", "\uFFFD"},
    };
    for (const Case& c : cases) {
        // A 404 message is the body with no prefix, so the comparison sees just the decoded text.
        EXPECT_EQ(map_error_response(404, c.content_type, c.body), ApiError::deleted(c.text))
            << c.content_type;
    }
}

TEST(CharsetOfMediaType, Parameters) {
    EXPECT_EQ(charset_of_media_type("text/plain; charset=UTF-8"), "UTF-8");
    EXPECT_EQ(charset_of_media_type("text/html;foo=bar; charset=\"windows-1252\""), "windows-1252");
    EXPECT_EQ(charset_of_media_type("text/plain"), "");
    EXPECT_EQ(charset_of_media_type("charset=utf-8"), "");
    EXPECT_EQ(charset_of_media_type(""), "");
}

TEST(UnquoteEtag, Table) {
    // Quotes go only as a pair, one from each end: a lone quote stays, and so does a weak tag,
    // which starts with W.
    const std::pair<std::string, std::string> cases[] = {
        {"\"abc\"", "abc"},
        {"abc", "abc"},
        {"\"", "\""},
        {"\"\"", ""},
        {"W/\"abc\"", "W/\"abc\""},
        {"\"\"abc\"\"", "\"abc\""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(unquote_etag(input), expected) << input;
}

}  // namespace
}  // namespace tirva::api
