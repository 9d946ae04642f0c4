/*
 * Parses, prints and orders semantic versions. parse_semver calls parse, which cuts the build
 * metadata and then the pre-release off the end before it reads the three numbers, and adds the
 * input text to the message of the first check that fails. Ordering relies on a rule that parsing
 * enforces, that numeric pre-release identifiers have no leading zeros, and it leaves build
 * metadata out.
 */
#include "tirva/common/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <vector>

#include "tirva/common/try.hpp"

namespace tirva::common {
namespace {

// Empty parts are kept, so the callers can refuse them: "1..2" gives "1", "" and "2", and an empty
// text gives one empty part. The views point into the caller's text.
std::vector<std::string_view> split_at_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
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

std::string with_subject(std::string_view what, std::string_view problem) {
    std::string text(what);
    text += ' ';
    text += problem;
    return text;
}

[[nodiscard]] std::expected<std::uint64_t, std::string> parse_number(std::string_view part,
                                                                     std::string_view what) {
    if (!is_digits(part)) return std::unexpected(with_subject(what, "is not a number"));
    if (part.size() > 1 && part.front() == '0')
        return std::unexpected(with_subject(what, "has a leading zero"));
    // Only digits are left here, so the conversion can fail only by overflow: 18446744073709551615
    // passes and 18446744073709551616 does not.
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc{} || end != part.data() + part.size())
        return std::unexpected(with_subject(what, "is out of range"));
    return value;
}

// An empty text splits into one empty identifier, so "1.0.0-" and "1.0.0+" are both refused. With
// the flag off, as for build metadata, "001" passes.
[[nodiscard]] std::expected<void, std::string> check_identifiers(
    std::string_view text, std::string_view what, bool numeric_without_leading_zero) {
    for (const auto identifier : split_at_dots(text)) {
        if (!is_identifier(identifier))
            return std::unexpected(with_subject(what, "has an empty or invalid identifier"));
        if (numeric_without_leading_zero && is_digits(identifier) && identifier.size() > 1 &&
            identifier.front() == '0')
            return std::unexpected(
                with_subject(what, "has a numeric identifier with a leading zero"));
    }
    return {};
}

[[nodiscard]] std::expected<SemVer, std::string> parse(std::string_view text) {
    SemVer version;
    auto core = text;
    // '+' is cut first because build metadata may contain '-': "1.0.0+a-b" has no pre-release. A
    // second '+' ends up in the build text and fails its check.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        core = core.substr(0, plus);
        TIRVA_TRY(check_identifiers(version.build, "build metadata", false));
    }
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
        TIRVA_TRY(check_identifiers(version.pre_release, "pre-release", true));
    }
    const auto numbers = split_at_dots(core);
    // "1.2" fails here, while "1..2" has three parts and fails below as a minor version that is
    // not a number.
    if (numbers.size() != 3) return std::unexpected("expected major.minor.patch");
    version.major = TIRVA_TRY(parse_number(numbers[0], "major version"));
    version.minor = TIRVA_TRY(parse_number(numbers[1], "minor version"));
    version.patch = TIRVA_TRY(parse_number(numbers[2], "patch version"));
    return version;
}

// Numeric identifiers have no leading zero, so the longer one is the larger.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const bool a_numeric = is_digits(a);
    const bool b_numeric = is_digits(b);
    // A numeric identifier sorts before an alphanumeric one, so "1.0.0-1" is less than "1.0.0-a".
    if (a_numeric != b_numeric)
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    // Comparing lengths puts "9" before "10" without converting, so identifiers too long for 64
    // bits still order correctly.
    if (a_numeric && a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

}  // namespace

std::string SemVer::to_string() const {
    auto text = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    if (!pre_release.empty()) text += "-" + pre_release;
    if (!build.empty()) text += "+" + build;
    return text;
}

// The order is weak because versions that differ only in build metadata are equivalent without
// being the same.
std::weak_ordering SemVer::operator<=>(const SemVer& other) const {
    if (const auto order =
            std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
        order != 0)
        return order;
    // false sorts before true, so a version with a pre-release is less than the same version
    // without one, and two without are equivalent.
    if (pre_release.empty() || other.pre_release.empty())
        return pre_release.empty() <=> other.pre_release.empty();
    const auto mine = split_at_dots(pre_release);
    const auto theirs = split_at_dots(other.pre_release);
    for (std::size_t i = 0; i < std::min(mine.size(), theirs.size()); ++i) {
        if (const auto order = compare_identifiers(mine[i], theirs[i]); order != 0) return order;
    }
    // All shared identifiers are equal here, so the longer list is the larger: "alpha" comes
    // before "alpha.1".
    return mine.size() <=> theirs.size();
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    auto parsed = parse(text);
    if (!parsed)
        return std::unexpected("invalid version \"" + std::string(text) + "\": " + parsed.error());
    return parsed;
}

}  // namespace tirva::common
