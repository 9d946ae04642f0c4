/*
 * Turns request text into checked values and results into responses. A bad JSON body or member
 * comes back as a 400 Refusal rather than an exception, ready for send_refusal, while Query and
 * parse_decimal report failure as nullopt and leave the answer to the caller.
 */
#include "http_util.hpp"

#include <charconv>

#include "json_records.hpp"

namespace tirva::fakedrive {

void send_refusal(httplib::Response& res, const Refusal& refusal) {
    res.status = refusal.status;
    res.set_content(refusal.message, "text/plain; charset=utf-8");
}

void send_json(httplib::Response& res, const common::OrderedJson& body, int status) {
    res.status = status;
    res.set_content(dump(body), "application/json");
}

Result<common::Json> json_object_body(const httplib::Request& req) {
    // With exceptions off, a syntax error yields a discarded value, which is tested before the
    // type.
    common::Json body = common::Json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return std::unexpected(Refusal{400, "body is not valid JSON"});
    if (!body.is_object()) return std::unexpected(Refusal{400, "body is not a JSON object"});
    return body;
}

Result<std::optional<std::string>> text_member(const common::Json& object, std::string_view key,
                                               bool optional) {
    auto member = object.find(key);
    // An empty string does not count as missing: it is returned as a value even for a required
    // member.
    if (member == object.end() || member->is_null()) {
        if (optional) return std::nullopt;
        return std::unexpected(Refusal{400, "missing " + std::string(key)});
    }
    if (!member->is_string()) {
        return std::unexpected(Refusal{400, std::string(key) + " must be a string"});
    }
    return member->get<std::string>();
}

Query::Query(const httplib::Request& req) {
    auto question = req.target.find('?');
    if (question != std::string::npos) {
        pairs_ = common::form_urldecode(std::string_view(req.target).substr(question + 1));
    }
}

std::optional<std::string> Query::get(std::string_view name) const {
    for (const auto& [key, value] : pairs_) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    // "12a" stops before the end and "18446744073709551616" is out of range, so both give nullopt;
    // "007" gives 7.
    if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

}  // namespace tirva::fakedrive
