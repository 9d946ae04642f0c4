// Semantic versions (major.minor.patch with optional pre-release and build parts).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tirva::config {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // without the '-'; empty when absent
    std::string build;        // without the '+'; empty when absent

    std::string to_string() const;
    bool operator==(const SemVer&) const = default;
};

// Parses "1.2.3", "1.2.3-rc.1", "1.2.3+build.5". Numbers have no leading zero; identifiers are
// non-empty runs of [0-9A-Za-z-]. The error names the text and what is wrong with it.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace tirva::config
