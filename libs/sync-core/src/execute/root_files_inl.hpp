// move_aside, which takes any name generator.
#pragma once

#include <cerrno>

#include "sync_error.hpp"

namespace tirva::sync {

// Tries candidate(1) up to candidate(9999) and returns the first name the rename accepts. Only
// EEXIST leads to another try, since a different name cannot cure other errors; an existing entry
// is never overwritten.
template <typename NameFor>
[[nodiscard]] FileResult<std::string> move_aside(int dir, const std::string& name,
                                                 NameFor candidate) {
    for (unsigned counter = 1; counter < 10'000; ++counter) {
        std::string aside = candidate(counter);
        auto moved = rename_no_replace(dir, name, dir, aside);
        if (moved) return aside;
        if (moved.error() != EEXIST) {
            return std::unexpected(FileError{os_error_text(moved.error()), moved.error()});
        }
    }
    return std::unexpected(FileError{"no free name to move " + name + " aside"});
}

}  // namespace tirva::sync
