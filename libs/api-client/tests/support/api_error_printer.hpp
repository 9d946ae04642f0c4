// Shows an `ApiError` by its display text in test failures.
#pragma once

#include <ostream>

#include "tirva/api/api_error.hpp"

namespace tirva::api {

inline void PrintTo(const ApiError& error, std::ostream* out) { *out << display_api_error(error); }

}  // namespace tirva::api
