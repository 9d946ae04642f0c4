// A client's base URL, checked and parsed once, from which the URL of each request that
// carries a credential is built: the base, the request's path and its form-encoded query, as
// the URL parser writes them. A path the parser would write unchanged is appended as it is;
// any other goes through the parser, so every URL is the same as a full parse would give.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tirva/api/api_error.hpp"

namespace tirva::api {

class BaseUrl {
  public:
    // `text` without its trailing '/' characters.
    explicit BaseUrl(std::string text);

    const std::string& text() const { return text_; }

    // The URL of a request to `path` (beginning with '/') with the `query` pairs. Before
    // anything is sent it refuses, as `Terminal`, a base URL with credentials, a query, a
    // fragment, '\', whitespace or control characters, or that does not parse; a query value
    // that is not valid UTF-8; and a URL that is neither https nor plain http to a loopback
    // host. A built URL that does not parse is `Transient`.
    [[nodiscard]] ApiResult<std::string> request_url(
        std::string_view path, const std::vector<std::pair<std::string, std::string>>& query) const;

  private:
    std::string text_;
    ApiResult<void> checked_;
    // Whether the base followed by a path is written by the parser as it is.
    bool kept_as_written_ = false;
    bool may_carry_credentials_ = false;
};

}  // namespace tirva::api
