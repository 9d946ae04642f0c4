// Small helpers shared by the server's route files: answers, JSON bodies and numbers.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tirva/common/json.hpp"
#include "tirva/common/url.hpp"
#include "tirva/fakedrive/drive_model.hpp"

namespace tirva::fakedrive {

void send_refusal(httplib::Response& res, const Refusal& refusal);
void send_json(httplib::Response& res, const common::OrderedJson& body, int status = 200);

// The request's body as a JSON object, or the refusal to answer.
[[nodiscard]] Result<common::Json> json_object_body(const httplib::Request& req);
// A string member; with `optional`, a missing key and null give nullopt.
[[nodiscard]] Result<std::optional<std::string>> text_member(const common::Json& object,
                                                             std::string_view key, bool optional);

// The request's query read as form data ('+' is a space). httplib's own parameters keep
// '+' as it is, which would turn a name with spaces into one with plus signs.
class Query {
  public:
    explicit Query(const httplib::Request& req);
    // The first value of `name`.
    std::optional<std::string> get(std::string_view name) const;

  private:
    common::FormPairs pairs_;
};

// A decimal number without sign, leading '+' or anything else, that fits 64 bits.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

}  // namespace tirva::fakedrive
