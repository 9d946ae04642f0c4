/*
 * Accepts loopback connections on one thread and serves each on a worker thread, which cuts
 * requests out of the byte stream and writes back queued raw answers. The connections share one
 * answer queue and one request record under a single mutex, so answers are used up in the order in
 * which requests are recorded, whichever connection they came on. A request is recorded before its
 * answer is written, so a client that has its answer will find the request in requests().
 */
#include "support/scripted_server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace tirva::api::testing {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

bool write_all(int socket, std::string_view data) {
    while (!data.empty()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a connection
        // closed by the peer an error return instead of a SIGPIPE, which by default would end the
        // test process.
        const ssize_t sent = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace

std::string RecordedRequest::method() const {
    return request_line.substr(0, request_line.find(' '));
}

std::string RecordedRequest::target() const {
    const std::size_t first = request_line.find(' ');
    const std::size_t last = request_line.rfind(' ');
    // With "GET /a HTTP/1.1" the spaces are at 3 and 6, so this is substr(4, 2), "/a".
    return request_line.substr(first + 1, last - first - 1);
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
    std::vector<std::string> names;
    for (const auto& [key, value] : headers) names.push_back(key);
    return names;
}

std::string raw_answer(int status, std::string_view reason,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       std::string_view body) {
    std::string raw = fmt::format("HTTP/1.1 {} {}\r\n", status, reason);
    bool has_length = false;
    for (const auto& [name, value] : headers) {
        has_length = has_length || iequals(name, "Content-Length");
        raw += name + ": " + value + "\r\n";
    }
    // A length passed in by the caller stands even if it differs from the body: 10 announced with
    // a 4-byte body and close_after gives an answer cut short.
    if (!has_length) raw += fmt::format("Content-Length: {}\r\n", body.size());
    raw += "\r\n";
    raw += body;
    return raw;
}

ScriptedServer::ScriptedServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("scripted server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    // Joined first: after this no socket or worker is added, so both vectors can be walked safely
    // below.
    acceptor_.join();
    {
        common::Lock lock(mutex_);
        // Shutdown wakes workers blocked in recv. Closing must wait until they are joined, or a
        // descriptor number could be reused while a worker still holds it.
        for (int socket : open_sockets_) ::shutdown(socket, SHUT_RDWR);
    }
    // Joined without the lock, since a worker may still need mutex_ to record its request.
    for (std::thread& worker : workers_) worker.join();
    for (int socket : open_sockets_) ::close(socket);
    ::close(listener_);
}

std::string ScriptedServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void ScriptedServer::answer(std::string raw, bool close_after) {
    common::Lock lock(mutex_);
    answers_.push_back({std::move(raw), close_after});
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
    common::Lock lock(mutex_);
    return requests_;
}

void ScriptedServer::accept_loop() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 5 ms timeout lets the loop notice stopping_ when no client connects.
        if (::poll(&waiting, 1, 5) <= 0) continue;
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        ++connections_;
        common::Lock lock(mutex_);
        open_sockets_.push_back(socket);
        workers_.emplace_back([this, socket] { serve(socket); });
    }
}

void ScriptedServer::serve(int socket) {
    std::string buffer;
    char chunk[65536];
    auto read_more = [&] {
        const ssize_t received = ::recv(socket, chunk, sizeof(chunk), 0);
        if (received <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(received));
        return true;
    };
    while (true) {
        std::size_t head_end;
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!read_more()) return;
        }
        RecordedRequest request;
        std::string_view head(buffer.data(), head_end);
        std::size_t line_end = head.find("\r\n");
        request.request_line = std::string(head.substr(0, line_end));
        while (line_end != std::string_view::npos && line_end < head.size()) {
            const std::size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            // On the last header line line_end is npos; the count is then larger than what is
            // left, and substr stops at the end of head.
            const std::string_view line = head.substr(start, line_end - start);
            const std::size_t colon = line.find(':');
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        const std::size_t body_length =
            request.header("Content-Length") ? std::stoul(*request.header("Content-Length")) : 0;
        // head points into buffer, so the request had to be copied out before this erase. Bytes
        // past the body stay for the next request on the connection.
        buffer.erase(0, head_end + 4);
        while (buffer.size() < body_length) {
            if (!read_more()) return;
        }
        request.body = buffer.substr(0, body_length);
        buffer.erase(0, body_length);

        ScriptedAnswer answer{raw_answer(500, "Internal Server Error", {}, "no scripted answer")};
        {
            common::Lock lock(mutex_);
            requests_.push_back(std::move(request));
            if (next_answer_ < answers_.size()) answer = answers_[next_answer_++];
        }
        // Only shut down here: the descriptor stays in open_sockets_ and the destructor closes it,
        // once.
        if (!write_all(socket, answer.raw) || answer.close_after) {
            ::shutdown(socket, SHUT_RDWR);
            return;
        }
    }
}

}  // namespace tirva::api::testing
