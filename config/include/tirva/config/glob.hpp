// Shell-style glob patterns over labels: '*' (any run, '/' included), '?' (one character),
// "[...]" and "[!...]" (a class, with ranges), "**" (as a whole '/'-separated component), and
// '\' to escape the next character. Compiled once; matching never backtracks exponentially.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tirva::config {

class Glob {
  public:
    // Fails with the pattern and the reason ("unclosed character class", ...).
    [[nodiscard]] static std::expected<Glob, std::string> compile(std::string_view pattern);

    bool matches(std::string_view text) const;
    const std::string& pattern() const { return pattern_; }

    bool operator==(const Glob& other) const { return pattern_ == other.pattern_; }

    // One compiled element of the pattern.
    struct Token {
        enum class Kind { Literal, AnyOne, AnyRun, Class };
        Kind kind;
        char literal = 0;
        bool negated = false;
        std::vector<std::pair<char, char>> ranges{};  // inclusive, for `Class`

        bool matches_one(char c) const;
    };

  private:
    Glob() = default;

    std::string pattern_;
    std::vector<Token> tokens_;
};

}  // namespace tirva::config
