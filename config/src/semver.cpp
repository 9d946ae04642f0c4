/*
 * Parses and prints semantic versions. parse cuts off build metadata, then the pre-release, and
 * reads what is left as three numbers. parse_semver puts the input text in front of the error.
 */
#include "tirva/config/semver.hpp"

#include <fmt/format.h>

#include <charconv>
#include <vector>

namespace tirva::config {
namespace {

// Returns at least one part and keeps empty ones: "1..2" gives "1", "" and "2". The checks on each
// part rely on this to catch stray dots.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

bool is_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_identifier(std::string_view text) {
    return !text.empty() &&
           text.find_first_not_of(
               "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
               std::string_view::npos;
}

// Accepts "0" but not "01". Digits that don't fit 64 bits fail too: 18446744073709551615 passes
// and 18446744073709551616 is out of range.
std::expected<std::uint64_t, std::string> parse_number(std::string_view part,
                                                       std::string_view what) {
    if (!is_digits(part)) return std::unexpected(fmt::format("{} is not a number", what));
    if (part.size() > 1 && part.front() == '0')
        return std::unexpected(fmt::format("{} has a leading zero", what));
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc{} || end != part.data() + part.size())
        return std::unexpected(fmt::format("{} is out of range", what));
    return value;
}

// The flag is set for pre-releases only, so "1.0.0-01" is refused while "1.0.0+01" is accepted.
// "0" and "0a" pass in both.
std::expected<void, std::string> check_identifiers(std::string_view text, std::string_view what,
                                                   bool numeric_without_leading_zero) {
    for (const auto identifier : split(text, '.')) {
        if (!is_identifier(identifier))
            return std::unexpected(fmt::format("{} has an empty or invalid identifier", what));
        if (numeric_without_leading_zero && is_digits(identifier) && identifier.size() > 1 &&
            identifier.front() == '0')
            return std::unexpected(
                fmt::format("{} has a numeric identifier with a leading zero", what));
    }
    return {};
}

std::expected<SemVer, std::string> parse(std::string_view text) {
    SemVer version;
    auto core = text;
    // The '+' must be handled before the '-', because build metadata may contain dashes:
    // "1.0.0+a-b" has no pre-release. A bare trailing '+' fails, as its text splits into one empty
    // identifier.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        core = core.substr(0, plus);
        if (auto checked = check_identifiers(version.build, "build metadata", false); !checked)
            return std::unexpected(checked.error());
    }
    // Cuts at the first dash, so "1.0.0-a-b" has the pre-release "a-b".
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
        if (auto checked = check_identifiers(version.pre_release, "pre-release", true); !checked)
            return std::unexpected(checked.error());
    }
    const auto numbers = split(core, '.');
    if (numbers.size() != 3) return std::unexpected("expected major.minor.patch");
    auto major = parse_number(numbers[0], "major version");
    if (!major) return std::unexpected(major.error());
    auto minor = parse_number(numbers[1], "minor version");
    if (!minor) return std::unexpected(minor.error());
    auto patch = parse_number(numbers[2], "patch version");
    if (!patch) return std::unexpected(patch.error());
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

}  // namespace

// Gives back the exact text of a parsed version, since leading zeros and empty suffixes are
// refused on input.
std::string SemVer::to_string() const {
    auto text = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre_release.empty()) text += "-" + pre_release;
    if (!build.empty()) text += "+" + build;
    return text;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    auto parsed = parse(text);
    if (!parsed)
        return std::unexpected(fmt::format("invalid version \"{}\": {}", text, parsed.error()));
    return parsed;
}

}  // namespace tirva::config
