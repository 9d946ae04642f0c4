// Semantic versions 2.0.0: MAJOR.MINOR.PATCH[-PRE-RELEASE][+BUILD], parsed strictly, ordered by
// precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tirva::common {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // without the '-'; empty when absent
    std::string build;        // without the '+'; empty when absent

    [[nodiscard]] std::string to_string() const;

    // Every part is equal, build metadata included.
    bool operator==(const SemVer&) const = default;
    // Precedence: build metadata is ignored (two versions that differ only there are
    // equivalent, not equal); a pre-release ranks below its release; pre-release identifiers
    // compare one by one, numeric ones as numbers of any size and below alphanumeric ones.
    std::weak_ordering operator<=>(const SemVer& other) const;
};

// Parses "1.2.3", "1.2.3-rc.1", "1.2.3+build.5". Numbers have no leading zero and the three
// core numbers fit in 64 bits; a numeric pre-release identifier has no size limit. Identifiers
// are non-empty runs of [0-9A-Za-z-]. The error names the text and what is wrong with it.
[[nodiscard]] std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace tirva::common
