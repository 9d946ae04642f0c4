/*
 * Compiles glob patterns into tokens and matches whole texts against them. Glob::compile runs
 * parse, which reads the pattern from left to right and hands each bracket to parse_class;
 * Glob::matches then walks the tokens with no further parsing. "*" and "**" become the same token,
 * so both run across '/', and "**" differs only in where it may stand.
 */
#include "tirva/config/glob.hpp"

#include <fmt/format.h>

#include <utility>

#include "tirva/common/try.hpp"

namespace tirva::config {

bool Glob::Token::matches_one(char c) const {
    switch (kind) {
        case Kind::Literal:
            return c == literal;
        case Kind::AnyOne:
            // Takes one char of any value, '/' included, so a UTF-8 character of several bytes
            // needs several '?'.
            return true;
        case Kind::Class: {
            bool in = false;
            for (const auto& [low, high] : ranges) in = in || (low <= c && c <= high);
            // Flips the result for a negated class: 'b' fits "[a-c]" but not "[!a-c]".
            return in != negated;
        }
        case Kind::AnyRun:
            // A run has no fixed length, so Glob::matches handles it before calling this.
            return false;
    }
    return false;
}

namespace {

using Token = Glob::Token;

// Expects at on the '[' and leaves it just past the closing ']', where parse goes on.
[[nodiscard]] std::expected<Token, std::string> parse_class(std::string_view pattern,
                                                            std::size_t& at) {
    Token token{.kind = Token::Kind::Class};
    ++at;  // '['
    if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) {
        token.negated = true;
        ++at;
    }
    // A ']' straight after the opening is a member, not the end: "[]a]" takes ']' or 'a', while
    // "[]" is unclosed.
    bool first = true;
    while (at < pattern.size() && (pattern[at] != ']' || first)) {
        const char low = pattern[at];
        // A '-' just before the ']' is no range, so "[a-]" takes 'a' or '-'.
        if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
            const char high = pattern[at + 2];
            if (high < low) return std::unexpected(fmt::format("invalid range {}-{}", low, high));
            token.ranges.emplace_back(low, high);
            at += 3;
        } else {
            token.ranges.emplace_back(low, low);
            ++at;
        }
        first = false;
    }
    if (at >= pattern.size()) return std::unexpected("unclosed character class");
    ++at;  // ']'
    return token;
}

bool component_edge(std::string_view pattern, std::size_t at) {
    return at == 0 || at >= pattern.size() || pattern[at] == '/' || pattern[at - 1] == '/';
}

[[nodiscard]] std::expected<std::vector<Token>, std::string> parse(std::string_view pattern) {
    std::vector<Token> tokens;
    std::size_t at = 0;
    while (at < pattern.size()) {
        const char c = pattern[at];
        if (c == '*') {
            if (at + 1 < pattern.size() && pattern[at + 1] == '*') {
                // "**" stands for a whole component: any run, separators included.
                if (!component_edge(pattern, at) || !component_edge(pattern, at + 2))
                    return std::unexpected("invalid use of **; must be one path component");
                at += 2;
            } else {
                ++at;
            }
            if (tokens.empty() || tokens.back().kind != Token::Kind::AnyRun)
                tokens.push_back({.kind = Token::Kind::AnyRun});
        } else if (c == '?') {
            tokens.push_back({.kind = Token::Kind::AnyOne});
            ++at;
        } else if (c == '[') {
            tokens.push_back(TIRVA_TRY(parse_class(pattern, at)));
        } else if (c == ']') {
            return std::unexpected("unopened character class");
        } else if (c == '\\') {
            // The char after a backslash is taken as it is, so "\*" means a real star.
            if (at + 1 >= pattern.size()) return std::unexpected("dangling '\\'");
            tokens.push_back({.kind = Token::Kind::Literal, .literal = pattern[at + 1]});
            at += 2;
        } else {
            tokens.push_back({.kind = Token::Kind::Literal, .literal = c});
            ++at;
        }
    }
    return tokens;
}

}  // namespace

std::expected<Glob, std::string> Glob::compile(std::string_view pattern) {
    auto tokens = parse(pattern);
    if (!tokens)
        return std::unexpected(fmt::format("invalid glob \"{}\": {}", pattern, tokens.error()));
    Glob glob;
    glob.pattern_ = std::string(pattern);
    glob.tokens_ = std::move(*tokens);
    return glob;
}

// Greedy matching with one resume point: on a mismatch, the last '*' takes one more character.
bool Glob::matches(std::string_view text) const {
    std::size_t token = 0;
    std::size_t at = 0;
    // The value tokens_.size() means no run has been met yet, so a mismatch is final.
    std::size_t star_token = tokens_.size();
    std::size_t star_at = 0;
    while (at < text.size()) {
        if (token < tokens_.size() && tokens_[token].kind == Token::Kind::AnyRun) {
            // A run starts out empty and grows only on a mismatch.
            star_token = token++;
            star_at = at;
        } else if (token < tokens_.size() && tokens_[token].matches_one(text[at])) {
            ++token;
            ++at;
        } else if (star_token < tokens_.size()) {
            // For "a*bc" on "abbc", the run is empty at first and 'b' fits, but 'c' meets the
            // second 'b'. The run then takes the first 'b', matching resumes at index 2, and "bc"
            // fits.
            token = star_token + 1;
            at = ++star_at;
        } else {
            return false;
        }
    }
    while (token < tokens_.size() && tokens_[token].kind == Token::Kind::AnyRun) ++token;
    // The whole pattern must be used up: "ab" does not match "a", while "ab*" matches "ab". An
    // empty pattern matches only an empty text.
    return token == tokens_.size();
}

}  // namespace tirva::config
