// The URL of each request, built from the base URL parsed once: it must be exactly the URL a
// full parse of the whole text gives, or the same refusal, whatever the path and query hold.
#include <gtest/gtest.h>

#include <optional>

#include "support/api_error_printer.hpp"
#include "tirva/api/base_url.hpp"
#include "tirva/api/http_client.hpp"
#include "tirva/common/url.hpp"

namespace tirva::api {
namespace {

// What a full parse of the request's whole text gives.
[[nodiscard]] ApiResult<std::string> parsed_whole(const std::string& text) {
    auto url = common::Url::parse(text);
    if (!url) return std::unexpected(ApiError::transient(url.error().message));
    if (!may_carry_credentials(url->href())) {
        return std::unexpected(ApiError::terminal("base_url must use https"));
    }
    return url->href();
}

TEST(RequestUrl, IsTheUrlAFullParseOfTheWholeTextGives) {
    const std::string bases[] = {
        "http://127.0.0.1:8080",
        "https://drive.example.com/prefix",
        "HTTP://LOCALHOST:80/Pre%7efix",
        "http://127.0.0.1/a/..",
        "http://127.0.0.1/x%2e/.%2E",
        "http://drive.example.com",  // plain http to a host that is not loopback
        "http://[::1]:9",
    };
    const std::string paths[] = {
        "/api/drive/nodes/1",
        "/abc-DEF_0.9~/a!$&'()*+,;=:@b",
        "/a/./b",
        "/a/../b",
        "/a/.",
        "/a/..",
        "/..",
        "/.",
        "/a/%2e%2E/b",
        "/a/.%2e",
        "/%2E",
        "/a%zz",
        "/a%4",
        "/%41%7e",
        "/a?b",
        "/a#b",
        "/x\\y",
        "/caf\xc3\xa9",
        "/a`{}|^\"<>",
        "/a\tb",
        "/a b",
        "//double",
        "/",
        "",
        "relative",
        "/trailing/",
        "/%00",
    };
    const std::vector<std::pair<std::string, std::string>> queries[] = {
        {},
        {{"pageToken", "a b&c=d/.."}},
        {{"cursor", "7"}, {"limit", "500"}},
        {{"name", "caf\xc3\xa9%2e"}},
    };
    for (const auto& base : bases) {
        const BaseUrl parsed_once(base);
        for (const auto& path : paths) {
            for (const auto& query : queries) {
                const std::string text =
                    base + path + (query.empty() ? "" : "?" + common::form_urlencode(query));
                SCOPED_TRACE(text);
                EXPECT_EQ(parsed_once.request_url(path, query), parsed_whole(text));
            }
        }
    }
}

TEST(RequestUrl, ARefusedBaseOrQueryValueIsRefusedForEveryRequest) {
    const BaseUrl with_credentials("http://user:secret@127.0.0.1");
    const ApiResult<std::string> refused_base =
        std::unexpected(ApiError::terminal("invalid base_url: it must not contain credentials"));
    EXPECT_EQ(with_credentials.request_url("/api/drive/nodes/1", {}), refused_base);
    EXPECT_EQ(with_credentials.request_url("/a b", {}), refused_base);

    const BaseUrl base("http://127.0.0.1");
    const ApiResult<std::string> refused_value =
        std::unexpected(ApiError::terminal("invalid request: pageToken is not valid UTF-8"));
    EXPECT_EQ(base.request_url("/x", {{"pageToken", "\xff"}}), refused_value);
    EXPECT_EQ(base.request_url("/a b", {{"pageToken", "\xff"}}), refused_value);
}

}  // namespace
}  // namespace tirva::api
