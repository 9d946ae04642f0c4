/*
 * Turns the argument array into an Options value or an error text. One loop reads the flags from
 * left to right and stops at the first bad one; the rules that span several flags are checked
 * after it, so flags may come in any order. A repeated flag overwrites its earlier value.
 */
#include "options.hpp"

#include <charconv>
#include <limits>

namespace tirva::sync_once {
namespace {

// A decimal number between `min` and `max`, digits only.
std::optional<std::uint32_t> parse_count(std::string_view text, std::uint32_t min,
                                         std::uint32_t max) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text without leading digits and numbers too big for 32 bits set error. The end test rejects
    // trailing characters: "12x" parses as 12 but stops at the x.
    if (error != std::errc{} || end != text.data() + text.size() || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::expected<Options, std::string> parse_options(int argc, const char* const* argv) {
    Options options;
    bool server = false, email = false, password = false, root = false, db = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        // Handled before the value lookup because it is the one flag that takes no value.
        if (flag == "--watch") {
            options.watch = true;
            continue;
        }
        if (i + 1 >= argc) return std::unexpected("missing value after " + std::string(flag));
        // The next argument is taken whatever it looks like, so "--device --watch" names the
        // device "--watch" and leaves watch off.
        const std::string_view value = argv[++i];
        if (flag == "--server") {
            options.server = value;
            server = true;
        } else if (flag == "--email") {
            options.email = value;
            email = true;
        } else if (flag == "--password") {
            options.password = value;
            password = true;
        } else if (flag == "--root") {
            options.root = value;
            // An empty path counts as not given, even after an earlier valid one.
            root = !value.empty();
        } else if (flag == "--db") {
            options.db = value;
            db = !value.empty();
        } else if (flag == "--device") {
            options.device = value;
        } else if (flag == "--passes") {
            const auto passes = parse_count(value, 1, std::numeric_limits<std::uint32_t>::max());
            if (!passes) return std::unexpected("--passes takes a whole number of at least 1");
            options.passes = passes;
        } else if (flag == "--poll-ms") {
            // Zero is allowed here, unlike for --passes.
            const auto poll = parse_count(value, 0, std::numeric_limits<std::uint32_t>::max());
            if (!poll) return std::unexpected("--poll-ms takes a whole number of milliseconds");
            options.poll = std::chrono::milliseconds(*poll);
        } else {
            return std::unexpected("unknown option " + std::string(flag));
        }
    }
    if (!server || !email || !password || !root || !db) {
        return std::unexpected("--server, --email, --password, --root and --db are required");
    }
    if (options.passes && options.watch) {
        return std::unexpected("--passes and --watch cannot be combined");
    }
    return options;
}

}  // namespace tirva::sync_once
