#include "tirva/api/api_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "support/api_error_printer.hpp"
#include "support/bytes_of.hpp"
#include "support/fake_credential.hpp"
#include "support/scripted_server.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/try.hpp"

namespace tirva::api {
namespace {

using testing::bytes_of;
using testing::FakeCredential;
using testing::FakeKeychain;
using testing::raw_answer;
using testing::RecordedRequest;
using testing::ScriptedServer;
using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string kNode =
    R"({"id":"n1","kind":"file","name":"a","sizeBytes":1,"etag":"e1","updatedAt":"t"})";
const std::string kNodeAnswer = raw_answer(200, "OK", {}, R"({"node":)" + kNode + "}");
const NodeDto kNodeDto{"n1", std::nullopt, NodeKind::File, "a", std::nullopt,
                       1,    std::nullopt, "e1",           "t"};

class ApiClientTest : public ::testing::Test {
  protected:
    ApiClientTest() { keychain->store("tok"); }

    ApiClient client_for(const std::string& base_url) {
        return ApiClient(base_url, std::make_unique<FakeCredential>(keychain));
    }

    RecordedRequest only_request() const {
        const auto requests = server.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? RecordedRequest{} : requests.front();
    }

    ScriptedServer server;
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    ApiClient client = client_for(server.base_url() + "///");
};

// Every operation's request, byte for byte: request line, headers in order, body.
TEST_F(ApiClientTest, RequestsAreExact) {
    struct Case {
        const char* operation;
        std::function<bool(ApiClient&)> call;
        std::string answer;
        std::string request_line;
        Headers own_headers;  // after Host, Authorization and Accept
        std::string body;
    };
    const std::string session_answer =
        raw_answer(200, "OK", {}, R"({"uploadId":"u9","partSize":8388608})");
    const std::string upload_answer =
        raw_answer(201, "Created", {}, R"({"node":)" + kNode + R"(,"overwritten":true})");
    const std::string empty_page =
        raw_answer(200, "OK", {}, R"({"changes":[],"nextCursor":0,"hasMore":false,"latest":0})");
    const std::string empty_snapshot = raw_answer(200, "OK", {}, R"({"items":[],"cursor":3})");
    const Case cases[] = {
        {"create_folder",
         [](ApiClient& c) { return c.create_folder("Docs", std::nullopt) == kNodeDto; },
         kNodeAnswer,
         "POST /api/drive/nodes HTTP/1.1",
         {{"Content-Type", "application/json"}, {"Content-Length", "31"}},
         R"({"name":"Docs","parentId":null})"},
        {"rename_node",
         [](ApiClient& c) { return c.rename_node("n1", "b \"q\"").has_value(); },
         kNodeAnswer,
         "PATCH /api/drive/nodes/n1 HTTP/1.1",
         {{"Content-Type", "application/json"}, {"Content-Length", "18"}},
         R"({"name":"b \"q\""})"},
        {"move_node",
         [](ApiClient& c) { return c.move_node("n1", std::nullopt).has_value(); },
         kNodeAnswer,
         "PATCH /api/drive/nodes/n1 HTTP/1.1",
         {{"Content-Type", "application/json"}, {"Content-Length", "17"}},
         R"({"parentId":null})"},
        {"delete_node",
         [](ApiClient& c) { return c.delete_node("42").has_value(); },
         raw_answer(204, "No Content"),
         "DELETE /api/drive/nodes/42 HTTP/1.1",
         {},
         ""},
        {"upload",
         [](ApiClient& c) {
             return c.upload(std::nullopt, "My File.txt", "h1", bytes_of("abc"), true).has_value();
         },
         upload_answer,
         "POST /api/drive/upload?name=My+File.txt&parentId=root HTTP/1.1",
         {{"X-Zavik-Content-Hash", "h1"},
          {"Content-Type", "application/octet-stream"},
          {"If-None-Match", "*"},
          {"Content-Length", "3"}},
         "abc"},
        {"upload without create-only",
         [](ApiClient& c) { return c.upload("p 1", "é", "h1", bytes_of(""), false).has_value(); },
         upload_answer,
         "POST /api/drive/upload?name=%C3%A9&parentId=p+1 HTTP/1.1",
         {{"X-Zavik-Content-Hash", "h1"},
          {"Content-Type", "application/octet-stream"},
          {"Content-Length", "0"}},
         ""},
        {"overwrite",
         [](ApiClient& c) { return c.overwrite("n1", "h2", "abc", bytes_of("xy")) == kNodeDto; },
         kNodeAnswer,
         "PUT /api/drive/nodes/n1/content HTTP/1.1",
         {{"X-Zavik-Content-Hash", "h2"},
          {"If-Match", "\"abc\""},
          {"Content-Type", "application/octet-stream"},
          {"Content-Length", "2"}},
         "xy"},
        {"overwrite with an empty ETag",
         [](ApiClient& c) { return c.overwrite("n1", "h2", "", {}).has_value(); },
         kNodeAnswer,
         "PUT /api/drive/nodes/n1/content HTTP/1.1",
         {{"X-Zavik-Content-Hash", "h2"},
          {"If-Match", "\"\""},
          {"Content-Type", "application/octet-stream"},
          {"Content-Length", "0"}},
         ""},
        {"create_upload_session",
         [](ApiClient& c) {
             return c.create_upload_session("a", std::nullopt, 20971520, std::nullopt, false) ==
                    UploadSession{"u9", 8388608};
         },
         session_answer,
         "POST /api/drive/uploads HTTP/1.1",
         {{"Content-Type", "application/json"}, {"Content-Length", "83"}},
         R"({"mimeType":null,"name":"a","overwrite":false,"parentId":null,"sizeBytes":20971520})"},
        {"upload_part",
         [](ApiClient& c) {
             return c.upload_part("u9", 3, bytes_of("part")) == std::vector<std::uint32_t>{1, 3};
         },
         raw_answer(200, "OK", {}, R"({"received":[1,3]})"),
         "PUT /api/drive/uploads/u9/parts/3 HTTP/1.1",
         {{"Content-Type", "application/octet-stream"}, {"Content-Length", "4"}},
         "part"},
        {"complete_upload",
         [](ApiClient& c) { return c.complete_upload("u9", "h3").has_value(); },
         upload_answer,
         "POST /api/drive/uploads/u9/complete HTTP/1.1",
         {{"X-Zavik-Content-Hash", "h3"}, {"Content-Length", "0"}},
         ""},
        {"abort_upload",
         [](ApiClient& c) { return c.abort_upload("u9").has_value(); },
         raw_answer(200, "OK", {}, "whatever"),
         "DELETE /api/drive/uploads/u9 HTTP/1.1",
         {},
         ""},
        {"get_changes",
         [](ApiClient& c) { return c.get_changes(0, 500).has_value(); },
         empty_page,
         "GET /api/drive/sync/changes?cursor=0&limit=500 HTTP/1.1",
         {},
         ""},
        {"get_changes with the largest cursor",
         [](ApiClient& c) { return c.get_changes(UINT64_MAX, 1).has_value(); },
         empty_page,
         "GET /api/drive/sync/changes?cursor=18446744073709551615&limit=1 HTTP/1.1",
         {},
         ""},
        {"get_snapshot",
         [](ApiClient& c) { return c.get_snapshot(std::nullopt).has_value(); },
         empty_snapshot,
         "GET /api/drive/sync/snapshot HTTP/1.1",
         {},
         ""},
        {"get_snapshot with a token",
         [](ApiClient& c) { return c.get_snapshot("a+b=").has_value(); },
         empty_snapshot,
         "GET /api/drive/sync/snapshot?pageToken=a%2Bb%3D HTTP/1.1",
         {},
         ""},
        {"download_content with a range",
         [](ApiClient& c) {
             auto content = c.download_content("n1", ByteRange{0, 99});
             return content && content->etag == "e";
         },
         raw_answer(206, "Partial Content", {{"ETag", "\"e\""}}, "x"),
         "GET /api/drive/nodes/n1/content HTTP/1.1",
         {{"Range", "bytes=0-99"}},
         ""},
        {"an id that is not a plain segment",
         [](ApiClient& c) { return c.delete_node("a/../b?c#d é").has_value(); },
         raw_answer(204, "No Content"),
         "DELETE /api/drive/nodes/a%2F..%2Fb%3Fc%23d%20%C3%A9 HTTP/1.1",
         {},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        ScriptedServer fresh;
        ApiClient fresh_client(fresh.base_url() + "/", std::make_unique<FakeCredential>(keychain));
        fresh.answer(c.answer);
        EXPECT_TRUE(c.call(fresh_client));
        const auto requests = fresh.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].request_line, c.request_line);
        Headers expected = {{"Host", "127.0.0.1:" + std::to_string(fresh.port())},
                            {"Accept", "*/*"},
                            {"Authorization", "Bearer tok"}};
        expected.insert(expected.end(), c.own_headers.begin(), c.own_headers.end());
        EXPECT_EQ(requests[0].headers, expected);
        EXPECT_EQ(requests[0].body, c.body);
    }
}

TEST_F(ApiClientTest, BasePathPrefixIsKept) {
    server.answer(kNodeAnswer);
    ApiClient prefixed = client_for(server.base_url() + "/x/");
    ASSERT_TRUE(prefixed.create_folder("n", "p"));
    EXPECT_EQ(only_request().request_line, "POST /x/api/drive/nodes HTTP/1.1");
    EXPECT_EQ(only_request().body, R"({"name":"n","parentId":"p"})");
}

TEST_F(ApiClientTest, LargeBodyGoesWithoutExpect) {
    server.answer(kNodeAnswer);
    const Bytes big(9 * 1024 * 1024, std::byte{'z'});
    ASSERT_TRUE(client.overwrite("n1", "h", "e", big));
    const RecordedRequest request = only_request();
    EXPECT_EQ(request.header("Expect"), std::nullopt);
    EXPECT_EQ(request.body.size(), big.size());
}

// Each answer of the error table, through an operation that decodes JSON on success.
TEST_F(ApiClientTest, ErrorAnswersMapToClasses) {
    struct Case {
        std::string answer;
        ApiError expected;
    };
    const Case cases[] = {
        {raw_answer(401, "Unauthorized", {}, "expired"), ApiError::auth("expired")},
        {raw_answer(404, "Nope", {}, "not here"), ApiError::deleted("not here")},
        {raw_answer(409, "Whatever", {}, "stale"), ApiError::conflict("409 Conflict: stale")},
        {raw_answer(410, "Gone", {}, "old cursor"), ApiError::cursor_expired()},
        {raw_answer(412, "PF", {}, ""), ApiError::conflict("412 Precondition Failed: ")},
        {raw_answer(422, "U", {}, "x"), ApiError::conflict("422 Unprocessable Entity: x")},
        {raw_answer(429, "T", {}, "wait"), ApiError::transient("429 Too Many Requests: wait")},
        {raw_answer(503, "S", {}, ""), ApiError::transient("503 Service Unavailable: ")},
        {raw_answer(403, "F", {}, "no"), ApiError::terminal("403 Forbidden: no")},
        {raw_answer(302, "Found", {}, "moved"), ApiError::terminal("302 Found: moved")},
        {raw_answer(404, "N", {{"Content-Type", "text/plain; charset=iso-8859-1"}}, "\x80 caf\xE9"),
         ApiError::deleted("\u20ac caf\u00e9")},
        {raw_answer(404, "N", {{"Content-Type", "text/plain; charset=utf-8"}},
                    std::string("\xFF\xFE\x61\x00", 4)),
         ApiError::deleted("a")},
        {raw_answer(404, "N", {{"Content-Length", "50"}}, "cut"), ApiError::deleted("")},
    };
    for (const Case& c : cases) {
        ScriptedServer fresh;
        ApiClient fresh_client(fresh.base_url(), std::make_unique<FakeCredential>(keychain));
        fresh.answer(c.answer, true);
        const auto result = fresh_client.get_changes(1, 500);
        ASSERT_FALSE(result) << c.answer;
        EXPECT_EQ(result.error(), c.expected) << c.answer;
    }
}

TEST_F(ApiClientTest, UndecodableAnswersAreTerminalWithTheOperationsText) {
    server.answer(raw_answer(200, "OK", {},
                             R"({"node":{"id":"n","kind":"file","name":"a","sizeBytes":12.0,)"
                             R"("etag":"e","updatedAt":"t"}})"));
    server.answer(raw_answer(200, "OK", {}, R"({"changes":[],"nextCursor":1,"hasMore":false})"));
    server.answer(raw_answer(200, "OK", {{"Content-Length", "100"}}, R"({"changes":)"), true);

    EXPECT_EQ(client.create_folder("a", std::nullopt).error(),
              ApiError::terminal("invalid create_folder response: error decoding response body"));
    EXPECT_EQ(client.get_changes(0, 500).error(),
              ApiError::terminal("invalid changes response: error decoding response body"));
    const auto truncated = client.get_changes(0, 500);
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error().kind(), ApiError::Kind::Terminal);
    EXPECT_TRUE(truncated.error().message().starts_with("invalid changes response: error reading"))
        << truncated.error().message();
}

TEST_F(ApiClientTest, DownloadReadsHeadersThenBody) {
    server.answer(
        raw_answer(200, "OK", {{"ETag", "W/\"abc\""}, {"X-Zavik-Content-Hash", "h"}}, "content"));
    server.answer(raw_answer(200, "OK", {{"ETag", "\"abc\""}}, "x"));
    server.answer(raw_answer(200, "OK", {{"ETag", ""}, {"X-Zavik-Content-Hash", "caf\xE9"}}, ""));

    auto weak = client.download_content("n1", std::nullopt);
    ASSERT_TRUE(weak);
    EXPECT_EQ(*weak, (DownloadedContent{bytes_of("content"), "W/\"abc\"", "h"}));
    auto strong = client.download_content("n1", std::nullopt);
    ASSERT_TRUE(strong);
    EXPECT_EQ(strong->etag, "abc");
    EXPECT_EQ(strong->content_hash, std::nullopt);
    auto empty = client.download_content("n1", std::nullopt);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->etag, "");
    EXPECT_EQ(empty->content_hash, std::nullopt);  // not visible ASCII
    EXPECT_EQ(server.requests()[0].header("Range"), std::nullopt);
}

TEST_F(ApiClientTest, DownloadFailures) {
    const std::string missing_etag = raw_answer(200, "OK", {}, std::string(1 << 20, 'x'));
    const std::string bad_etag = raw_answer(200, "OK", {{"ETag", "\"caf\xE9\""}}, "x");
    const std::string truncated =
        raw_answer(200, "OK", {{"ETag", "e"}, {"Content-Length", "100"}}, "only ten b");
    struct Case {
        std::string answer;
        ApiError::Kind kind;
        std::string message_start;
    };
    const Case cases[] = {
        {missing_etag, ApiError::Kind::Terminal, "download response missing ETag header"},
        {bad_etag, ApiError::Kind::Terminal, "download response missing ETag header"},
        {truncated, ApiError::Kind::Transient, "error reading response body for url (http://"},
        {raw_answer(404, "Not Found", {}, "gone"), ApiError::Kind::Deleted, "gone"},
    };
    for (const Case& c : cases) {
        ScriptedServer fresh;
        ApiClient fresh_client(fresh.base_url(), std::make_unique<FakeCredential>(keychain));
        fresh.answer(c.answer, true);
        const auto result = fresh_client.download_content("n1", std::nullopt);
        ASSERT_FALSE(result) << c.message_start;
        EXPECT_EQ(result.error().kind(), c.kind) << c.message_start;
        EXPECT_TRUE(result.error().message().starts_with(c.message_start))
            << result.error().message();
    }
    EXPECT_EQ(display_api_error(ApiError::terminal("download response missing ETag header")),
              "terminal error: download response missing ETag header");
}

class RecordingSink final : public DownloadSink {
  public:
    [[nodiscard]] std::expected<void, std::string> write(
        std::span<const std::byte> chunk) override {
        if (fail_after && received.size() + chunk.size() > *fail_after) {
            return std::unexpected("disk full");
        }
        received.insert(received.end(), chunk.begin(), chunk.end());
        ++chunks;
        return {};
    }
    Bytes received;
    int chunks = 0;
    std::optional<std::size_t> fail_after;
};

TEST_F(ApiClientTest, StreamingDownloadHashesWhatItWrites) {
    std::string content(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
    server.answer(
        raw_answer(200, "OK", {{"ETag", "\"v2\""}, {"X-Zavik-Content-Hash", "srv"}}, content));
    server.answer(raw_answer(200, "OK", {{"ETag", "\"v2\""}}, content));

    RecordingSink sink;
    auto streamed = client.download_content_to("n1", std::nullopt, sink);
    ASSERT_TRUE(streamed) << display_api_error(streamed.error());
    EXPECT_EQ(*streamed,
              (StreamedDownload{"v2", "srv", content.size(), common::sha256_hex(content)}));
    EXPECT_EQ(sink.received, bytes_of(content));
    EXPECT_GT(sink.chunks, 1);  // written as it arrived, not in one piece

    RecordingSink failing;
    failing.fail_after = 1024 * 1024;
    EXPECT_EQ(client.download_content_to("n1", std::nullopt, failing).error(),
              ApiError::transient("download sink failed: disk full"));
}

// A fault of the caller's sink (an exception) comes back to the caller, not through libcurl,
// and leaves the client usable.
TEST_F(ApiClientTest, ExceptionOfTheSinkReachesTheCaller) {
    class ThrowingSink final : public DownloadSink {
        [[nodiscard]] std::expected<void, std::string> write(std::span<const std::byte>) override {
            throw std::runtime_error("sink fault");
        }
    };
    // Larger than a block, so that the sink is called during the transfer.
    server.answer(raw_answer(200, "OK", {{"ETag", "\"v\""}}, std::string(2 * 1024 * 1024, 'x')));
    server.answer(raw_answer(204, "No Content"));
    ThrowingSink sink;
    EXPECT_THROW((void)client.download_content_to("n1", std::nullopt, sink), std::runtime_error);
    const auto next = client.delete_node("n1");
    EXPECT_TRUE(next) << display_api_error(next.error());
}

TEST_F(ApiClientTest, TokenIsReadBeforeEveryRequest) {
    server.answer(raw_answer(204, "No Content"));
    server.answer(raw_answer(204, "No Content"));
    ASSERT_TRUE(client.delete_node("1"));
    keychain->store("rotated");
    ASSERT_TRUE(client.delete_node("2"));
    keychain->remove();
    const auto result = client.delete_node("3");
    ASSERT_FALSE(result);
    EXPECT_EQ(display_api_error(result.error()), "authentication error: no token available");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer rotated");
    EXPECT_EQ(server.connections(), 1);  // the connection served both
}

// Refusals that must happen before any connection is opened.
TEST_F(ApiClientTest, RefusedBeforeAnyConnection) {
    struct Case {
        const char* what;
        std::function<ApiResult<void>(ApiClient&)> call;
        std::optional<std::string> token;
        ApiError expected;
    };
    auto as_void = [](auto result) -> ApiResult<void> {
        TIRVA_TRY(std::move(result));
        return {};
    };
    const Case cases[] = {
        {"no credential", [&](ApiClient& c) { return as_void(c.get_changes(0, 500)); },
         std::nullopt, ApiError::auth("no token available")},
        {"no credential for an upload",
         [&](ApiClient& c) { return as_void(c.upload(std::nullopt, "a", "h", {}, true)); },
         std::nullopt, ApiError::auth("no token available")},
        {"token with a line break", [&](ApiClient& c) { return c.delete_node("1"); },
         "tok\r\nX-Injected: yes", ApiError::transient("invalid value for header Authorization")},
        {"ETag with a line break",
         [&](ApiClient& c) { return as_void(c.overwrite("n", "h", "e\"\r\nX: y", {})); }, "tok",
         ApiError::transient("invalid value for header If-Match")},
        {"empty id", [&](ApiClient& c) { return c.delete_node(""); }, "tok",
         ApiError::terminal("invalid node id")},
        {"dot id", [&](ApiClient& c) { return as_void(c.rename_node(".", "x")); }, "tok",
         ApiError::terminal("invalid node id")},
        {"dot-dot upload id", [&](ApiClient& c) { return c.abort_upload(".."); }, "tok",
         ApiError::terminal("invalid upload id")},
        {"name that is not UTF-8",
         [&](ApiClient& c) { return as_void(c.create_folder("bad\xFF", std::nullopt)); }, "tok",
         ApiError::terminal("invalid request body: text is not valid UTF-8")},
        {"upload name that is not UTF-8",
         [&](ApiClient& c) { return as_void(c.upload(std::nullopt, "bad\xC3", "h", {}, true)); },
         "tok", ApiError::terminal("invalid request: name is not valid UTF-8")},
    };
    for (const Case& c : cases) {
        if (c.token) {
            keychain->store(*c.token);
        } else {
            keychain->remove();
        }
        const auto result = c.call(client);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.expected) << c.what;
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(ApiClientTest, TokenGoesOnlyOverHttpsOrToLoopback) {
    for (const char* base :
         {"http://example.invalid", "http://10.0.0.1:8080/", "ftp://127.0.0.1"}) {
        ApiClient remote = client_for(base);
        const auto result = remote.delete_node("1");
        ASSERT_FALSE(result) << base;
        EXPECT_EQ(result.error(), ApiError::terminal("base_url must use https")) << base;
    }
    for (const char* base : {"http://localhost:1", "http://127.1.2.3:1", "http://[::1]:1"}) {
        ApiClient loopback = client_for(base);
        const auto result = loopback.delete_node("1");
        ASSERT_FALSE(result) << base;
        EXPECT_EQ(result.error().kind(), ApiError::Kind::Transient) << base;
    }
}

TEST_F(ApiClientTest, UnreachableServerIsTransient) {
    ApiClient unreachable = client_for("http://127.0.0.1:1");
    const auto result = unreachable.delete_node("42");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              ApiError::transient(
                  "error sending request for url (http://127.0.0.1:1/api/drive/nodes/42)"));
    EXPECT_TRUE(display_api_error(result.error()).starts_with("transient error: "));
}

TEST_F(ApiClientTest, RedirectsWithinTheOriginKeepTheToken) {
    server.answer(raw_answer(307, "Temporary Redirect", {{"Location", "/elsewhere"}}));
    server.answer(kNodeAnswer);
    ASSERT_TRUE(client.rename_node("n1", "b"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].request_line, "PATCH /elsewhere HTTP/1.1");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");
    EXPECT_EQ(requests[1].body, R"({"name":"b"})");
}

TEST_F(ApiClientTest, RedirectToAnotherOriginDropsTheToken) {
    ScriptedServer other;
    other.answer(raw_answer(204, "No Content"));
    server.answer(raw_answer(303, "See Other", {{"Location", other.base_url() + "/done"}}));
    ASSERT_TRUE(client.delete_node("n1"));
    const auto requests = other.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request_line, "GET /done HTTP/1.1");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
}

TEST_F(ApiClientTest, RedirectsThatAreNotFollowed) {
    // To a host where credentials may not go: the redirect answer itself is the result.
    server.answer(raw_answer(302, "Found", {{"Location", "http://example.invalid/x"}}, "moved"));
    EXPECT_EQ(client.delete_node("1").error(), ApiError::terminal("302 Found: moved"));
    // Another scheme.
    server.answer(raw_answer(301, "Moved", {{"Location", "file:///etc/passwd"}}));
    EXPECT_EQ(client.delete_node("1").error(), ApiError::terminal("301 Moved Permanently: "));
    // More than ten hops.
    for (int i = 0; i < 11; ++i) {
        server.answer(raw_answer(302, "Found", {{"Location", "/again"}}));
    }
    const auto looped = client.delete_node("1");
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error().kind(), ApiError::Kind::Transient);
    EXPECT_NE(looped.error().message().find("too many redirects"), std::string::npos);
    EXPECT_EQ(server.requests().size(), 2u + 11u);
}

TEST_F(ApiClientTest, RedirectToAUrlWithCredentialsIsRefusedWithoutShowingThem) {
    const std::string target = "http://user:hunter2@127.0.0.1:" + std::to_string(server.port());
    server.answer(raw_answer(302, "Found", {{"Location", target + "/x"}}));
    const auto result = client.delete_node("1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              ApiError::transient("error following redirect for url (" + server.base_url() +
                                  "/api/drive/nodes/1): the redirect location must not contain "
                                  "credentials"));
    EXPECT_EQ(server.requests().size(), 1u);
}

// A credential that notices a read starting while another is under way.
class OverlapNoticingCredential final : public KeychainCredential {
  public:
    [[nodiscard]] std::expected<std::string, std::string> read_secret() const override {
        if (reading_.exchange(true)) overlapped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        reading_ = false;
        return "tok";
    }
    mutable std::atomic<bool> overlapped{false};

  private:
    mutable std::atomic<bool> reading_{false};
};

TEST_F(ApiClientTest, OperationsRunConcurrentlyOnOneClientReadingTheTokenOneAtATime) {
    auto credential = std::make_unique<OverlapNoticingCredential>();
    const auto& reads = *credential;
    ApiClient shared(server.base_url(), std::move(credential));
    constexpr int kThreads = 6;
    constexpr int kEach = 5;
    for (int i = 0; i < kThreads * kEach; ++i) server.answer(raw_answer(204, "No Content"));
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) succeeded += shared.delete_node("n").has_value();
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(succeeded.load(), kThreads * kEach);
    EXPECT_FALSE(reads.overlapped);
}

}  // namespace
}  // namespace tirva::api
