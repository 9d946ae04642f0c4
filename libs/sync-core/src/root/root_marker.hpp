// The identity marker kept inside the sync root: a random text in ".zavik-tmp/root-marker", a
// folder that the scan and the server view leave out, so the marker is never synced and never
// deleted by a sync. All calls work relative to the root's open descriptor.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tirva::sync {

// Where the marker is, relative to the root (for messages).
inline constexpr std::string_view kRootMarkerPath = ".zavik-tmp/root-marker";

// The marker of the folder `root`, or nullopt when it has none; an error when it exists but
// cannot be read.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_root_marker(int root);

// Makes a new random marker in `root`, durably, and gives it. Where a marker appeared meanwhile
// (another engine on the same folder), that one is kept and given.
[[nodiscard]] std::expected<std::string, std::string> make_root_marker(int root);

// Whether `root` holds nothing but the engine's own ".zavik-tmp" folder.
[[nodiscard]] std::expected<bool, std::string> holds_nothing(int root);

}  // namespace tirva::sync
