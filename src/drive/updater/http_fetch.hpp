// The updater's two downloads over the HTTP client: a small text (the feed) and a file (the
// archive), each with a size limit. Redirects may lead only to https or to loopback.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "tirva/api/http_client.hpp"

namespace tirva::app {

// The body of a successful (2xx) answer, refused above `limit` bytes.
std::expected<std::string, std::string> fetch_text(const api::HttpClient& http,
                                                   const std::string& url, std::uint64_t limit);

// Writes the body of a successful answer to `file`, a new file; refused above `limit` bytes.
std::expected<void, std::string> fetch_to_file(const api::HttpClient& http, const std::string& url,
                                               const std::filesystem::path& file,
                                               std::uint64_t limit);

}  // namespace tirva::app
