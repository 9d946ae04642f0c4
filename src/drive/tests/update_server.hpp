// A loopback HTTP server for update tests: serves the feed at /latest.json and the archive at
// /tirva.tar.gz, counts requests, can hold archive downloads until released, and can send an
// answer's body a byte at a time without ever sending its last byte.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "tirva/common/thread_annotations.hpp"

namespace tirva::app::testing {

// Handlers run on the HTTP library's threads while the test changes and reads the same state, so
// `mutex_` guards it. One condition variable serves several conditions (request counted, downloads
// released, server stopping), hence notify_all and a predicate on each wait.
class UpdateServer {
  public:
    UpdateServer() {
        // Keeps the single bytes of a trickling answer from being held back and sent together.
        server_.set_tcp_nodelay(true);
        server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& response) {
            common::Lock lock(mutex_);
            ++feed_requests_;
            changed_.notify_all();
            answer(response, feed_, "application/json", trickling_feed_);
        });
        server_.Get("/tirva.tar.gz", [this](const httplib::Request&, httplib::Response& response) {
            common::Lock lock(mutex_);
            ++archive_requests_;
            // Counts the requests held at the same moment: two that overlap raise the maximum to
            // 2, two in turn leave it at 1.
            max_concurrent_archives_ = std::max(max_concurrent_archives_, ++concurrent_archives_);
            // Comes before the wait, so a test learns of a request while its answer is still held.
            changed_.notify_all();
            // Waiting gives up the mutex, so a second request can be counted and the test can
            // release both.
            changed_.wait_for(lock.native(), std::chrono::seconds(10),
                              [this]() TIRVA_REQUIRES(mutex_) { return !holding_; });
            --concurrent_archives_;
            answer(response, archive_, "application/gzip", trickling_archives_);
        });
        // Binding before the thread starts fixes the port, so `url()` works once the constructor
        // is done. The system picks a free port, which lets test programs run side by side.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() does nothing before the serving loop runs, so wait until it does.
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~UpdateServer() {
        {
            // `stopping_` ends the trickling answers, which would otherwise go on without end. The
            // lock is dropped before stop and join because those answers need the mutex to finish.
            common::Lock lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        server_.stop();
        thread_.join();
    }

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    void set_feed(std::string feed) {
        common::Lock lock(mutex_);
        feed_ = std::move(feed);
    }
    void set_archive(std::string archive) {
        common::Lock lock(mutex_);
        archive_ = std::move(archive);
    }
    // Archive answers wait (at most 10 s) from `hold_archives` until `release_archives`.
    void hold_archives() {
        common::Lock lock(mutex_);
        holding_ = true;
    }
    void release_archives() {
        common::Lock lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    // Answers from now on trickle: one byte every 20 ms, all but the last, which never comes.
    void trickle_feed(bool trickling) {
        common::Lock lock(mutex_);
        trickling_feed_ = trickling;
    }
    void trickle_archives(bool trickling) {
        common::Lock lock(mutex_);
        trickling_archives_ = trickling;
    }
    // `count` is the total since the server started, not since this call. The wait has no time
    // limit.
    void wait_for_archive_requests(int count) {
        common::Lock lock(mutex_);
        changed_.wait(lock.native(),
                      [&]() TIRVA_REQUIRES(mutex_) { return archive_requests_ >= count; });
    }

    int feed_requests() const {
        common::Lock lock(mutex_);
        return feed_requests_;
    }
    int archive_requests() const {
        common::Lock lock(mutex_);
        return archive_requests_;
    }
    int max_concurrent_archives() const {
        common::Lock lock(mutex_);
        return max_concurrent_archives_;
    }

  private:
    // Called with `mutex_` held.
    void answer(httplib::Response& response, const std::string& body, const char* type,
                bool trickling) {
        if (!trickling) return response.set_content(body, type);
        // A chunked answer announces no length, so the client keeps waiting for more. `body` is
        // captured by copy because the provider runs after the handler has returned and the lock
        // is gone, when a test may already have set another feed or archive.
        response.set_chunked_content_provider(
            type, [this, body](std::size_t offset, httplib::DataSink& sink) {
                common::Lock lock(mutex_);
                // Waiting on the condition instead of sleeping lets the destructor cut the 20 ms
                // short.
                changed_.wait_for(lock.native(), std::chrono::milliseconds(20),
                                  [this]() TIRVA_REQUIRES(mutex_) { return stopping_; });
                // Returning false makes the library abandon the answer.
                if (stopping_) return false;
                // With a body of 10 bytes, offsets 0 to 8 are sent one by one. At offset 9 nothing
                // is written but true is returned, so the provider is called again with the same
                // offset until the server stops or the client leaves.
                return offset + 1 >= body.size() || sink.write(body.data() + offset, 1);
            });
    }

    httplib::Server server_;
    std::thread thread_;
    // Set before the serving thread starts and not changed later, so it needs no lock.
    int port_ = 0;
    // Mutable so that the const counters can lock it.
    mutable common::Mutex mutex_;
    std::condition_variable changed_;
    std::string feed_ TIRVA_GUARDED_BY(mutex_);
    std::string archive_ TIRVA_GUARDED_BY(mutex_);
    bool holding_ TIRVA_GUARDED_BY(mutex_) = false;
    bool trickling_feed_ TIRVA_GUARDED_BY(mutex_) = false;
    bool trickling_archives_ TIRVA_GUARDED_BY(mutex_) = false;
    bool stopping_ TIRVA_GUARDED_BY(mutex_) = false;
    int feed_requests_ TIRVA_GUARDED_BY(mutex_) = 0;
    int archive_requests_ TIRVA_GUARDED_BY(mutex_) = 0;
    int concurrent_archives_ TIRVA_GUARDED_BY(mutex_) = 0;
    int max_concurrent_archives_ TIRVA_GUARDED_BY(mutex_) = 0;
};

}  // namespace tirva::app::testing
