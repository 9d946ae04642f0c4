// The setup hook with its one outside input replaced: where the first-run marker lives.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tirva/shell/app_handle.hpp"

namespace tirva::app {

// The per-user data directory, or nothing to skip the first-run step.
using DataDirResolver = std::function<std::optional<std::filesystem::path>()>;

// `setup_app` with the data directory resolved by `data_dir` (the real one: `first_run_data_dir`).
[[nodiscard]] std::expected<void, std::string> setup_app(
    const std::shared_ptr<shell::AppHandle>& app, const DataDirResolver& data_dir);

}  // namespace tirva::app
