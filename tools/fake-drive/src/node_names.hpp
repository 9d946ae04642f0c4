// The rule every node name of the drive follows.
#pragma once

#include <optional>
#include <string>

#include "tirva/fakedrive/drive_model.hpp"

namespace tirva::fakedrive {

// Why `name` cannot name a node (400), or nothing when it can.
std::optional<Refusal> check_name(const std::string& name);

}  // namespace tirva::fakedrive
