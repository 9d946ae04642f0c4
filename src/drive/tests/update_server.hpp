// A loopback HTTP server for update tests: serves the feed at /latest.json and the archive at
// /tirva.tar.gz, counts requests, and can hold archive downloads until released.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tirva::app::testing {

class UpdateServer {
  public:
    UpdateServer() {
        server_.set_tcp_nodelay(true);
        server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            ++feed_requests_;
            changed_.notify_all();
            response.set_content(feed_, "application/json");
        });
        server_.Get("/tirva.tar.gz", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            ++archive_requests_;
            max_concurrent_archives_ = std::max(max_concurrent_archives_, ++concurrent_archives_);
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(10), [this] { return !holding_; });
            --concurrent_archives_;
            response.set_content(archive_, "application/gzip");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() does nothing before the serving loop runs, so wait until it does.
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~UpdateServer() {
        server_.stop();
        thread_.join();
    }

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    void set_feed(std::string feed) {
        std::lock_guard lock(mutex_);
        feed_ = std::move(feed);
    }
    void set_archive(std::string archive) {
        std::lock_guard lock(mutex_);
        archive_ = std::move(archive);
    }
    // Archive answers wait (at most 10 s) from `hold_archives` until `release_archives`.
    void hold_archives() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release_archives() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    void wait_for_archive_requests(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return archive_requests_ >= count; });
    }

    int feed_requests() const {
        std::lock_guard lock(mutex_);
        return feed_requests_;
    }
    int archive_requests() const {
        std::lock_guard lock(mutex_);
        return archive_requests_;
    }
    int max_concurrent_archives() const {
        std::lock_guard lock(mutex_);
        return max_concurrent_archives_;
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string feed_;
    std::string archive_;
    bool holding_ = false;
    int feed_requests_ = 0;
    int archive_requests_ = 0;
    int concurrent_archives_ = 0;
    int max_concurrent_archives_ = 0;
};

}  // namespace tirva::app::testing
