// Semantic versions (2.0.0): parsing and precedence, to decide whether a release is newer than
// the running one.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tirva::app {

class SemVer {
  public:
    // Refuses anything that is not exactly MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD].
    static std::expected<SemVer, std::string> parse(std::string_view text);

    // Precedence: build metadata is ignored; a pre-release ranks below its release.
    std::strong_ordering operator<=>(const SemVer& other) const;
    bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }

  private:
    std::uint64_t major_ = 0;
    std::uint64_t minor_ = 0;
    std::uint64_t patch_ = 0;
    std::vector<std::string> prerelease_;
};

}  // namespace tirva::app
