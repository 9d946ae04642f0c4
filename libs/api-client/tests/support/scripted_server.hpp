// A raw HTTP/1.1 server on 127.0.0.1 for byte-exact client tests: it records each request
// (request line, headers in order, body bytes), answers with canned raw bytes in order, can
// close a connection after an answer (to cut a body short) and counts connections.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tirva/common/thread_annotations.hpp"

namespace tirva::api::testing {

struct RecordedRequest {
    std::string request_line;  // "GET /path HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::string method() const;
    std::string target() const;
    // The first header of that name, compared without letter case.
    std::optional<std::string> header(std::string_view name) const;
    // The header names in order.
    std::vector<std::string> header_names() const;
};

struct ScriptedAnswer {
    std::string raw;           // written as it is
    bool close_after = false;  // close the connection once written
};

// A complete answer: status line with `reason`, the headers, Content-Length (unless the
// headers hold one) and the body.
std::string raw_answer(int status, std::string_view reason,
                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                       std::string_view body = {});

class ScriptedServer {
  public:
    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string base_url() const;
    int port() const { return port_; }

    // Queues the answer to the next request that has none yet.
    void answer(std::string raw, bool close_after = false);

    std::vector<RecordedRequest> requests() const;
    int connections() const { return connections_.load(); }

  private:
    void accept_loop();
    void serve(int socket);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable common::Mutex mutex_;
    std::vector<ScriptedAnswer> answers_ TIRVA_GUARDED_BY(mutex_);
    std::size_t next_answer_ TIRVA_GUARDED_BY(mutex_) = 0;
    std::vector<RecordedRequest> requests_ TIRVA_GUARDED_BY(mutex_);
    std::vector<int> open_sockets_ TIRVA_GUARDED_BY(mutex_);
    std::vector<std::thread> workers_ TIRVA_GUARDED_BY(mutex_);
    std::thread acceptor_;
};

}  // namespace tirva::api::testing
