// TIRVA_TRY: unwraps a std::expected, or returns its error from the enclosing function.
//
//     auto file = TIRVA_TRY(open_file(path));   // `file` is the value
//     TIRVA_TRY(write_all(fd, bytes));          // expected<void, E> works too
//
// The enclosing function must return a std::expected whose error type can be built from the
// operand's. Use it as a whole statement or initializer, never inside a braced list or beside
// other arguments: g++ does not destroy what such a list has already built when it returns. Written
// as a GNU statement expression; `__extension__` keeps -Wpedantic quiet.
#pragma once

#include <expected>
#include <utility>

#define TIRVA_TRY_CONCAT_INNER(a, b) a##b
#define TIRVA_TRY_CONCAT(a, b) TIRVA_TRY_CONCAT_INNER(a, b)
#define TIRVA_TRY_WITH(result, expr)                                    \
    __extension__({                                                     \
        auto&& result = (expr);                                         \
        if (!result) return std::unexpected(std::move(result).error()); \
        std::move(result).value();                                      \
    })
#define TIRVA_TRY(expr) TIRVA_TRY_WITH(TIRVA_TRY_CONCAT(tirva_try_result_, __COUNTER__), expr)
