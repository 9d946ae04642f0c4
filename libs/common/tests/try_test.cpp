/*
 * Shows TIRVA_TRY unwrapping a std::expected inside small functions, or leaving the function with
 * the error. The helpers cover the uses that differ: two in a row, a result that is thrown away, a
 * move-only value and one use inside another.
 */
#include "tirva/common/try.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

[[nodiscard]] std::expected<int, std::string> parse_digit(char c) {
    if (c < '0' || c > '9') return std::unexpected(std::string("not a digit: ") + c);
    return c - '0';
}

// A failure in a returns before b is parsed, so 'x' and 'y' together report just 'x'.
[[nodiscard]] std::expected<int, std::string> sum_of_digits(char a, char b) {
    const int first = TIRVA_TRY(parse_digit(a));
    const int second = TIRVA_TRY(parse_digit(b));
    return first + second;
}

// The macro stands as a statement here, and the error passes from an expected<int> into an
// expected<void>.
[[nodiscard]] std::expected<void, std::string> check_digit(char c) {
    TIRVA_TRY(parse_digit(c));
    return {};
}

[[nodiscard]] std::expected<std::unique_ptr<int>, std::string> boxed(bool ok) {
    if (!ok) return std::unexpected(std::string("no box"));
    return std::make_unique<int>(7);
}

[[nodiscard]] std::expected<int, std::string> unbox(bool ok) {
    auto box = TIRVA_TRY(boxed(ok));  // move-only values are moved out
    return *box;
}

[[nodiscard]] std::expected<int, std::string> nested(char a, char b) {
    // The inner use returns from nested() itself, before sum_of_digits() is called. For '3' and
    // '1' the inner value is 1, which picks '1', and 3 + 1 gives 4.
    return TIRVA_TRY(sum_of_digits(a, TIRVA_TRY(parse_digit(b)) == 1 ? '1' : '2'));
}

}  // namespace

TEST(Try, UnwrapsValuesAndReturnsTheFirstError) {
    EXPECT_EQ(sum_of_digits('3', '4'), 7);
    EXPECT_EQ(sum_of_digits('x', 'y').error(), "not a digit: x");
    EXPECT_EQ(sum_of_digits('3', 'y').error(), "not a digit: y");
    EXPECT_TRUE(check_digit('5').has_value());
    EXPECT_EQ(check_digit('z').error(), "not a digit: z");
    EXPECT_EQ(unbox(true), 7);
    EXPECT_EQ(unbox(false).error(), "no box");
    EXPECT_EQ(nested('3', '1'), 4);
    EXPECT_EQ(nested('3', 'q').error(), "not a digit: q");
}
