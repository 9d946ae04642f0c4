// The two-sided model, one test per seed. Without arguments it runs the seeds this build was
// configured with; a failing seed prints the command that runs it alone again.
//
//   sync_model_test [--seed=N | --first-seed=N --seeds=COUNT] [--steps=N] [--free-inodes]
//                   [--watcher] [gtest flags]
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "model_run.hpp"

namespace {

// What to run. The build's macros give the defaults, and main() overwrites them field by field
// from the command line.
struct Selection {
    std::uint64_t first_seed = TIRVA_MODEL_FIRST_SEED;
    std::uint64_t seeds = TIRVA_MODEL_SEEDS;
    int steps = TIRVA_MODEL_STEPS;
    bool free_inodes = false;
    bool watcher = false;
};

// Gives the number behind `flag`, or nothing when the flag differs or the rest is not wholly a
// number that fits 64 bits. "--seed=12" gives 12; "--seed=", "--seed=-1" and "--seed=12x" give
// nothing, and main() then reports them as unknown arguments.
std::optional<std::uint64_t> number_after(std::string_view argument, std::string_view flag) {
    if (!argument.starts_with(flag)) return std::nullopt;
    argument.remove_prefix(flag.size());
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), value);
    // from_chars stops quietly at the first character that is no digit, so only the comparison
    // with the end catches "12x".
    if (error != std::errc() || end != argument.data() + argument.size()) return std::nullopt;
    return value;
}

class ModelSeed : public ::testing::Test {
  public:
    ModelSeed(std::string program, std::uint64_t seed, const Selection& selection)
        : program_(std::move(program)), seed_(seed), selection_(selection) {}

    // The log is printed only on failure. The replay line spells out the steps and switches as
    // well as the seed, because they shape the run too.
    void TestBody() override {
        const auto report = tirva::model::run_model({.seed = seed_,
                                                     .steps = selection_.steps,
                                                     .free_inodes = selection_.free_inodes,
                                                     .watcher = selection_.watcher});
        if (report.failures.empty()) return;
        std::string log;
        for (const auto& line : report.log) log += "  " + line + "\n";
        ADD_FAILURE() << "seed " << seed_ << " failed:\n"
                      << log << "replay: " << program_ << " --seed=" << seed_
                      << " --steps=" << selection_.steps
                      << (selection_.free_inodes ? " --free-inodes" : "")
                      << (selection_.watcher ? " --watcher" : "");
    }

  private:
    std::string program_;
    std::uint64_t seed_;
    Selection selection_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already taken its own flags out of argv, so the loop below sees only what
    // is left.
    Selection selection;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (auto seed = number_after(argument, "--seed=")) {
            selection.first_seed = *seed;
            // Arguments apply in order: "--seeds=3 --seed=5" runs seed 5 alone, while "--seed=5
            // --seeds=3" runs 5, 6 and 7.
            selection.seeds = 1;
        } else if (auto first = number_after(argument, "--first-seed=")) {
            selection.first_seed = *first;
        } else if (auto count = number_after(argument, "--seeds=")) {
            selection.seeds = *count;
        } else if (auto steps = number_after(argument, "--steps=")) {
            selection.steps = static_cast<int>(*steps);
        } else if (argument == "--free-inodes") {
            selection.free_inodes = true;
        } else if (argument == "--watcher") {
            selection.watcher = true;
        } else {
            std::cerr << "unknown argument: " << argument << "\n"
                      << "usage: " << argv[0]
                      << " [--seed=N | --first-seed=N --seeds=COUNT] [--steps=N] [--free-inodes] "
                         "[--watcher]\n";
            return 2;
        }
    }
    const std::string program = argv[0];
    // The end is exclusive: first seed 10 with 3 seeds registers Seed10, Seed11 and Seed12.
    // Registration has to happen before RUN_ALL_TESTS.
    for (std::uint64_t seed = selection.first_seed; seed < selection.first_seed + selection.seeds;
         ++seed) {
        ::testing::RegisterTest("SyncModel", ("Seed" + std::to_string(seed)).c_str(), nullptr,
                                nullptr, __FILE__, __LINE__, [=]() -> ::testing::Test* {
                                    // Called during RUN_ALL_TESTS, when the loop's `seed` no
                                    // longer exists, hence the capture by value. GoogleTest
                                    // deletes the returned object.
                                    return new ModelSeed(program, seed, selection);
                                });
    }
    return RUN_ALL_TESTS();
}
