// The command line of tirva-sync-once.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tirva::sync_once {

inline constexpr std::string_view kUsage =
    "usage: tirva-sync-once --server URL --email EMAIL --password PASSWORD --root DIR --db FILE "
    "[--device NAME] [--passes N | --watch] [--poll-ms MS]";

// Passes asked for by default: until one changes nothing, but never more than this.
inline constexpr std::uint32_t kMaxSettlePasses = 10;

struct Options {
    std::string server;
    std::string email;
    std::string password;
    std::filesystem::path root;
    std::filesystem::path db;
    std::string device = "sync-once";
    std::optional<std::uint32_t> passes;  // absent: until a pass changes nothing
    bool watch = false;
    std::chrono::milliseconds poll{60000};
};

// The error says what is wrong with the arguments (argv[0] excluded).
[[nodiscard]] std::expected<Options, std::string> parse_options(int argc, const char* const* argv);

}  // namespace tirva::sync_once
