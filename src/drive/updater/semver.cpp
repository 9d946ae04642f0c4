/*
 * Parses semantic versions and orders them by precedence. Parsing cuts the text from its end,
 * first the build metadata, then the pre-release part, and leaves three numbers. Build metadata is
 * checked and dropped, so it plays no part in the ordering. The comparison relies on parsing
 * having refused leading zeros in pre-release numbers.
 */
#include "tirva/drive/updater/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace tirva::app {
namespace {

bool is_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// A numeric identifier: digits without a leading zero, within 64 bits.
bool parse_number(std::string_view text, std::uint64_t& value) {
    if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) return false;
    // `from_chars` reports overflow as an error: 18446744073709551615 is accepted, one more is
    // refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Keeps empty parts: `a..b` gives `a`, an empty part and `b`, and an empty text gives one empty
// part. `parse` relies on this to refuse stray dots and an empty suffix.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    const bool a_numeric = is_digits(a);
    const bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        // Without leading zeros more digits mean a larger number, so 9 sorts below 10, where
        // comparing the text alone would put it above.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less
                                                 : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
    const auto invalid = std::unexpected("not a semantic version: " + std::string(text));
    std::string_view rest = text;
    // Build metadata is cut first because it may contain a hyphen: the one in `1.0.0+a-b` starts
    // no pre-release.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        for (auto part : split(rest.substr(plus + 1), '.')) {
            if (!is_identifier(part)) return invalid;
        }
        rest = rest.substr(0, plus);
    }
    SemVer version;
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto part : split(rest.substr(dash + 1), '.')) {
            // The number is parsed just to validate it; the identifier is stored as text.
            std::uint64_t ignored = 0;
            if (!is_identifier(part) || (is_digits(part) && !parse_number(part, ignored))) {
                return invalid;
            }
            version.prerelease_.emplace_back(part);
        }
        rest = rest.substr(0, dash);
    }
    const auto core = split(rest, '.');
    if (core.size() != 3 || !parse_number(core[0], version.major_) ||
        !parse_number(core[1], version.minor_) || !parse_number(core[2], version.patch_)) {
        return invalid;
    }
    return version;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
    if (auto order = std::tie(major_, minor_, patch_) <=>
                     std::tie(other.major_, other.minor_, other.patch_);
        order != 0) {
        return order;
    }
    // A version without a pre-release ranks above one with it: 1.0.0 over 1.0.0-rc.1. At least one
    // list is empty here, so equal sizes mean that both are.
    if (prerelease_.empty() || other.prerelease_.empty()) {
        return other.prerelease_.size() == prerelease_.size() ? std::strong_ordering::equal
               : prerelease_.empty()                          ? std::strong_ordering::greater
                                                              : std::strong_ordering::less;
    }
    for (std::size_t i = 0; i < std::min(prerelease_.size(), other.prerelease_.size()); ++i) {
        if (auto order = compare_identifiers(prerelease_[i], other.prerelease_[i]); order != 0) {
            return order;
        }
    }
    // The shared identifiers are equal, so the longer list ranks higher: `alpha` below `alpha.1`.
    return prerelease_.size() <=> other.prerelease_.size();
}

}  // namespace tirva::app
