// What must hold once the engine has settled: both sides hold the same tree, every content
// that no side overwrote or deleted is on both sides (under its own name or as a conflict
// copy), and no file holds a content that no side wrote.
#pragma once

#include <string>
#include <vector>

#include "operations.hpp"

namespace tirva::model {

// One line per broken rule; empty when all hold. `trash` is what the engine trashed, to tell
// a lost content that ended up there from one that vanished.
std::vector<std::string> check_settled(const Tree& local, const Tree& remote,
                                       const std::vector<std::string>& kept, const Tree& trash);

}  // namespace tirva::model
