// Faults that the local drive server injects into its answers, chosen per operation and per
// rate, and the count of requests per operation. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tirva/common/thread_annotations.hpp"

namespace tirva::fakedrive {

enum class FaultKind {
    Status,     // answer `status` with `body` instead of handling the request
    Delay,      // wait `delay` before handling the request (clearing the faults ends the wait)
    CutBody,    // handle the request, then close the connection halfway through the body
    OmitEtag,   // leave the ETag header out
    OmitHash,   // leave the X-Zavik-Content-Hash header out
    WrongHash,  // send an X-Zavik-Content-Hash that does not match the content
};

struct Fault {
    std::string operation = "*";  // an operation name (see FakeDriveServer) or "*" for all
    FaultKind kind = FaultKind::Status;
    int status = 503;
    std::string body = "injected fault";
    std::chrono::milliseconds delay{0};
    std::optional<std::uint32_t> times{};  // how many requests it hits; absent: no limit
    double rate = 1.0;                     // the chance that a matching request is hit
};

// What the faults that hit one request ask for.
struct FaultEffects {
    std::optional<Fault> status;         // the first Status fault that hit
    std::chrono::milliseconds delay{0};  // already waited out by on_request
    bool cut_body = false;
    bool omit_etag = false;
    bool omit_hash = false;
    bool wrong_hash = false;
};

class FaultPlan {
  public:
    explicit FaultPlan(std::uint64_t seed = 1) : random_(seed) {}

    void add(Fault fault);
    // Drops every fault and ends the delays that requests are waiting out.
    void clear();

    // Counts the request, waits out the delay of the faults that hit it and gives their effects.
    FaultEffects on_request(std::string_view operation);

    std::map<std::string, std::uint64_t, std::less<>> request_counts() const;
    std::uint64_t request_count(std::string_view operation) const;
    void reset_counts();

  private:
    // Guards every member below it.
    mutable common::Mutex mutex_;
    std::condition_variable cleared_;
    std::uint64_t clear_count_ TIRVA_GUARDED_BY(mutex_) =
        0;  // lets a delay see that a clear happened
    std::vector<Fault> faults_ TIRVA_GUARDED_BY(mutex_);
    std::map<std::string, std::uint64_t, std::less<>> counts_ TIRVA_GUARDED_BY(mutex_);
    std::mt19937_64 random_ TIRVA_GUARDED_BY(mutex_);
};

// Parses the names used over the control API: "status", "delay", "cut-body", "omit-etag",
// "omit-hash", "wrong-hash".
std::optional<FaultKind> fault_kind_from_name(std::string_view name);

}  // namespace tirva::fakedrive
