/*
 * Decides which planned faults hit a request and counts requests per operation. on_request counts
 * the call, merges the faults that hit into one FaultEffects and then sits out the summed delay on
 * the calling thread. One mutex guards the fault list, the counts and the random source, and
 * clear() wakes callers that are still waiting.
 */
#include "tirva/fakedrive/fault_plan.hpp"

#include <utility>

namespace tirva::fakedrive {

void FaultPlan::add(Fault fault) {
    common::Lock lock(mutex_);
    faults_.push_back(std::move(fault));
}

void FaultPlan::clear() {
    {
        common::Lock lock(mutex_);
        faults_.clear();
        // Waiters compare this counter with the value they saw, so a clear ends a delay but a
        // spurious wakeup does not.
        ++clear_count_;
    }
    cleared_.notify_all();
}

FaultEffects FaultPlan::on_request(std::string_view operation) {
    common::Lock lock(mutex_);
    auto count = counts_.find(operation);
    if (count == counts_.end()) count = counts_.emplace(std::string(operation), 0).first;
    ++count->second;

    FaultEffects effects;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    for (auto it = faults_.begin(); it != faults_.end();) {
        Fault& fault = *it;
        // A rate of 1.0 or more hits without a draw, so only matching faults with a lower rate
        // advance the random sequence.
        bool hits = (fault.operation == "*" || fault.operation == operation) &&
                    (fault.rate >= 1.0 || chance(random_) < fault.rate);
        if (!hits) {
            ++it;
            continue;
        }
        switch (fault.kind) {
            case FaultKind::Status:
                // The first Status fault to hit wins; a later one is ignored here yet still uses
                // up one of its times below.
                if (!effects.status) effects.status = fault;
                break;
            case FaultKind::Delay:
                effects.delay += fault.delay;
                break;
            case FaultKind::CutBody:
                effects.cut_body = true;
                break;
            case FaultKind::OmitEtag:
                effects.omit_etag = true;
                break;
            case FaultKind::OmitHash:
                effects.omit_hash = true;
                break;
            case FaultKind::WrongHash:
                effects.wrong_hash = true;
                break;
        }
        // With times at 2, the first hit leaves 1 and the second erases the fault; without times
        // it stays until clear().
        if (fault.times && --*fault.times == 0) {
            it = faults_.erase(it);
        } else {
            ++it;
        }
    }
    // Delays of 100 and 200 make one wait of 300. The wait releases the mutex, so other requests
    // and clear() can proceed; a clear cuts it short, but the effects gathered above are still
    // returned.
    if (effects.delay.count() > 0) {
        std::uint64_t clears = clear_count_;
        cleared_.wait_for(lock.native(), effects.delay,
                          [&]() TIRVA_REQUIRES(mutex_) { return clear_count_ != clears; });
    }
    return effects;
}

std::map<std::string, std::uint64_t, std::less<>> FaultPlan::request_counts() const {
    common::Lock lock(mutex_);
    return counts_;
}

std::uint64_t FaultPlan::request_count(std::string_view operation) const {
    common::Lock lock(mutex_);
    auto count = counts_.find(operation);
    return count == counts_.end() ? 0 : count->second;
}

void FaultPlan::reset_counts() {
    common::Lock lock(mutex_);
    counts_.clear();
}

std::optional<FaultKind> fault_kind_from_name(std::string_view name) {
    static const std::pair<std::string_view, FaultKind> kNames[] = {
        {"status", FaultKind::Status},      {"delay", FaultKind::Delay},
        {"cut-body", FaultKind::CutBody},   {"omit-etag", FaultKind::OmitEtag},
        {"omit-hash", FaultKind::OmitHash}, {"wrong-hash", FaultKind::WrongHash},
    };
    for (const auto& [text, kind] : kNames) {
        if (text == name) return kind;
    }
    return std::nullopt;
}

}  // namespace tirva::fakedrive
