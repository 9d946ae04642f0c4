// The updater's two downloads over the HTTP client: a small text (the feed) and a file (the
// archive), each with a size limit and a total deadline. Redirects may lead only to https or to
// loopback.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "tirva/api/http_client.hpp"

namespace tirva::app {

// Bounds of one download: its size and the time it may take in all.
struct FetchLimits {
    std::uint64_t max_bytes;
    std::chrono::milliseconds total_time;
};

// The body of a successful (2xx) answer, refused beyond its limits.
[[nodiscard]] std::expected<std::string, std::string> fetch_text(const api::HttpClient& http,
                                                                 const std::string& url,
                                                                 FetchLimits limits);

// Writes the body of a successful answer to `file`, a new file; refused beyond its limits.
[[nodiscard]] std::expected<void, std::string> fetch_to_file(const api::HttpClient& http,
                                                             const std::string& url,
                                                             const std::filesystem::path& file,
                                                             FetchLimits limits);

}  // namespace tirva::app
