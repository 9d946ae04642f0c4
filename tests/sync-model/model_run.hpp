// One run of the two-sided model: a random tree on both sides, then random operations by the
// user and by another client, server faults and engine restarts between passes, then the
// engine left to settle without faults and the settled state checked. A seed fixes every draw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tirva::model {

struct ModelOptions {
    std::uint64_t seed = 1;
    int steps = 40;
    // Deleted local files free their inodes at once, so that a new file may take one over.
    bool free_inodes = false;
    // The watcher wakes the daemon while the user works, so passes and operations overlap
    // and a seed no longer fixes the run.
    bool watcher = false;
};

struct ModelReport {
    std::vector<std::string> log;       // what happened, one line per step
    std::vector<std::string> failures;  // empty when the run passed
};

ModelReport run_model(const ModelOptions& options);

}  // namespace tirva::model
