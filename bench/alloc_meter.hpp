// Counts the bytes the program holds through operator new, and the most it held at once since
// the last reset; for the memory figures of the benchmarks (SQLite's own allocations are not
// counted).
#pragma once

#include <cstddef>

namespace tirva::bench {

std::size_t bytes_held();
std::size_t peak_bytes_held();
// Starts a new peak at what is held now.
void reset_peak();

}  // namespace tirva::bench
