#include "tirva/api/http_client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>

#include "support/scripted_server.hpp"

namespace tirva::api {
namespace {

using namespace std::chrono_literals;
using testing::raw_answer;
using testing::ScriptedServer;

// Accepts every answer and keeps nothing of its body.
class DrainingReader final : public ResponseReader {
  public:
    bool begin(const ResponseHead& head) override {
        status = head.status;
        return true;
    }
    bool write(std::span<const std::byte>) override { return true; }
    bool only_draining() const override { return true; }

    int status = 0;
};

HttpRequest request_to(std::string method, std::string url) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    return request;
}

// An answer that promises a long body, sends one byte of it and then nothing, on a connection
// that stays open.
std::string stalled_answer(int status, std::string_view reason,
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Content-Length", "100000");
    return raw_answer(status, reason, headers, "x");
}

// Runs the request on another thread, so that a client that never gives up fails the test
// instead of holding it until the suite's time-out.
[[nodiscard]] std::expected<HttpExchange, std::string> send_within_a_minute(
    const HttpClient& http, const HttpRequest& request, ResponseReader& reader) {
    auto sent = std::async(std::launch::async, [&] { return http.send(request, reader); });
    if (sent.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "the request is still waiting for the stalled body";
        std::abort();  // the thread cannot be abandoned while it uses the test's objects
    }
    return sent.get();
}

TEST(HttpClient, StalledBodyThatIsOnlyDrainedDropsTheConnection) {
    ScriptedServer server;
    server.answer(stalled_answer(200, "OK"));
    server.answer(raw_answer(204, "No Content"));
    const HttpClient http(HttpClient::Options{.drain_time = 0ms});
    DrainingReader reader;
    const HttpRequest request = request_to("DELETE", server.base_url() + "/n");

    const auto stalled = send_within_a_minute(http, request, reader);
    ASSERT_TRUE(stalled) << stalled.error();
    EXPECT_EQ(stalled->head.status, 200);
    EXPECT_EQ(stalled->body_error, std::nullopt);  // the reader did not want the rest

    // The half-read connection was dropped, so the next request opens a new one.
    ASSERT_TRUE(http.send(request, reader));
    EXPECT_EQ(reader.status, 204);
    EXPECT_EQ(server.connections(), 2);
}

TEST(HttpClient, StalledRedirectBodyIsLeftAndTheRedirectFollowed) {
    ScriptedServer server;
    server.answer(stalled_answer(307, "Temporary Redirect", {{"Location", "/next"}}));
    server.answer(raw_answer(204, "No Content"));
    const HttpClient http(HttpClient::Options{.drain_time = 0ms});
    DrainingReader reader;

    const auto followed =
        send_within_a_minute(http, request_to("DELETE", server.base_url() + "/n"), reader);
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->head.status, 204);
    EXPECT_EQ(server.requests().at(1).request_line, "DELETE /next HTTP/1.1");
}

// A body that arrives too slowly ends at the request's total time, counted from the first hop.
TEST(HttpClient, TotalTimeCutsOffAStalledBodyAcrossRedirects) {
    ScriptedServer server;
    server.answer(raw_answer(302, "Found", {{"Location", "/next"}}));
    server.answer(stalled_answer(200, "OK"));
    const HttpClient http;
    class KeepingReader final : public ResponseReader {
      public:
        bool begin(const ResponseHead&) override { return true; }
        bool write(std::span<const std::byte> chunk) override {
            received += chunk.size();
            return true;
        }
        std::size_t received = 0;
    } reader;
    HttpRequest request = request_to("GET", server.base_url() + "/n");
    request.total_time = 300ms;

    const auto cut = send_within_a_minute(http, request, reader);
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(cut->head.status, 200);
    ASSERT_TRUE(cut->body_error);
    EXPECT_NE(cut->body_error->find("timed out"), std::string::npos) << *cut->body_error;
    EXPECT_EQ(reader.received, 1u);
}

// Sets an environment variable for one test and restores the state it found.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(HttpClient, CredentialOverPlainHttpNeverGoesThroughAProxy) {
    ScriptedServer server;
    ScriptedServer proxy;
    server.answer(raw_answer(204, "No Content"));
    proxy.answer(raw_answer(204, "No Content"));
    const ScopedEnv http_proxy("http_proxy", proxy.base_url());
    const ScopedEnv no_proxy("no_proxy", "");
    const HttpClient http;
    DrainingReader reader;

    HttpRequest request = request_to("GET", server.base_url() + "/secret");
    request.headers = {{"Authorization", "Bearer tok"}};
    request.confidential = true;
    const auto sent = http.send(request, reader);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
}  // namespace tirva::api
