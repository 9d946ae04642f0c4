#include "tirva/common/json.hpp"

#include <limits>
#include <utility>

#include "tirva/common/try.hpp"

namespace tirva::common {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Builds the document from the parser's events and refuses a key repeated inside one object.
// Containers are reached through `open_`; a container's own storage only changes while it is
// the innermost open one, so the pointers stay valid.
class StrictDomBuilder {
  public:
    Json take_result() { return std::move(root_); }
    const std::optional<JsonError>& error() const { return error_; }

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
    bool number_integer(Json::number_integer_t value) {
        // Only a text with a minus sign arrives here, so 0 is "-0": keep its sign as a float,
        // which the unsigned readers refuse like any other signed number.
        if (value == 0) return add(-0.0);
        return add(value);
    }
    bool number_float(Json::number_float_t value, const Json::string_t& /*text*/) {
        return add(value);
    }
    bool string(Json::string_t& value) { return add(std::move(value)); }
    bool binary(Json::binary_t& value) { return add(std::move(value)); }

    bool start_object(std::size_t /*size*/) { return open(Json::object()); }
    bool key(Json::string_t& key) {
        if (open_.back()->contains(key)) {
            error_ = JsonError{"invalid JSON: duplicate key `" + key + "`"};
            return false;
        }
        pending_key_ = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t /*size*/) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t position, const std::string& /*last_token*/,
                     const nlohmann::detail::exception& failure) {
        error_ = JsonError{"invalid JSON at byte " + std::to_string(position) + ": " +
                           reason_of(failure.what())};
        return false;
    }

  private:
    // The library's text without its id prefix ("[json.exception.parse_error.101] "), the
    // position that syntax errors carry ("parse error at line 1, column 4: ") and the echoed
    // input ("; last read: ...").
    static std::string reason_of(std::string_view what) {
        if (const auto id_end = what.find("] "); what.starts_with('[') && id_end != what.npos) {
            what.remove_prefix(id_end + 2);
        }
        if (const auto colon = what.find(": ");
            what.starts_with("parse error") && colon != what.npos) {
            what.remove_prefix(colon + 2);
        }
        if (const auto echo = what.find("; last read"); echo != std::string_view::npos) {
            what = what.substr(0, echo);
        }
        return std::string(what);
    }

    Json* add(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        return &(parent[std::move(pending_key_)] = std::move(value));
    }
    bool open(Json container) {
        if (open_.size() == JSON_MAX_DEPTH) {
            error_ = JsonError{"invalid JSON: nested deeper than " +
                               std::to_string(JSON_MAX_DEPTH) + " levels"};
            return false;
        }
        open_.push_back(add(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json root_;
    std::vector<Json*> open_;
    std::string pending_key_;
    std::optional<JsonError> error_;
};

// Names the type, and for a number the number itself: "-1", "1.0" and "1e2" all say "number".
std::string describe(const Json& value) {
    if (value.is_number()) return "number " + value.dump();
    return value.type_name();
}

JsonError type_error(std::string_view expected, const Json& found,
                     std::optional<std::string_view> key) {
    std::string message = "invalid type";
    if (key) message += " for `" + std::string(*key) + "`";
    return JsonError{message + ": expected " + std::string(expected) + ", found " +
                     describe(found)};
}

JsonError missing_field(std::string_view key) {
    return JsonError{"missing field `" + std::string(key) + "`"};
}

// Element readers with the member's key, when there is one, for the error text.
[[nodiscard]] JsonResult<std::string> read_string(const Json& value,
                                                  std::optional<std::string_view> key) {
    if (!value.is_string()) return std::unexpected(type_error("string", value, key));
    return value.get<std::string>();
}

[[nodiscard]] JsonResult<bool> read_bool(const Json& value, std::optional<std::string_view> key) {
    if (!value.is_boolean()) return std::unexpected(type_error("bool", value, key));
    return value.get<bool>();
}

[[nodiscard]] JsonResult<const Json*> read_non_null(const Json& value,
                                                    std::optional<std::string_view> key) {
    if (value.is_null()) return std::unexpected(type_error("non-null value", value, key));
    return &value;
}

// Parsed text gives only unsigned values for integers without a sign; a non-negative signed
// value can only come from a document built in code, and is accepted as the same number.
[[nodiscard]] JsonResult<std::uint64_t> read_u64(const Json& value,
                                                 std::optional<std::string_view> key) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::unexpected(type_error("unsigned integer", value, key));
}

[[nodiscard]] JsonResult<std::uint32_t> read_u32(const Json& value,
                                                 std::optional<std::string_view> key) {
    const auto number = TIRVA_TRY(read_u64(value, key));
    if (number > std::numeric_limits<std::uint32_t>::max()) {
        std::string message = "value";
        if (key) message += " of `" + std::string(*key) + "`";
        return std::unexpected(JsonError{message + " " + std::to_string(number) +
                                         " out of range for unsigned 32-bit integer"});
    }
    return static_cast<std::uint32_t>(number);
}

// The member named `key`, or nullptr when it is missing.
[[nodiscard]] JsonResult<const Json*> find_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::unexpected(type_error("object", object, std::nullopt));
    const auto member = object.find(key);
    return member == object.end() ? nullptr : &*member;
}

// The element readers refuse null, so a required member and a member with a fallback only
// differ in what a missing key gives.
template <typename Reader>
auto read_required(const Json& object, std::string_view key, Reader read)
    -> decltype(read(object, key)) {
    const auto member = TIRVA_TRY(find_member(object, key));
    if (member == nullptr) return std::unexpected(missing_field(key));
    return read(*member, key);
}

template <typename Reader>
auto read_optional(const Json& object, std::string_view key, Reader read)
    -> JsonResult<std::optional<typename decltype(read(object, key))::value_type>> {
    const auto member = TIRVA_TRY(find_member(object, key));
    if (member == nullptr || member->is_null()) return std::nullopt;
    return TIRVA_TRY(read(*member, key));
}

template <typename Reader, typename T>
auto read_or(const Json& object, std::string_view key, T fallback, Reader read)
    -> decltype(read(object, key)) {
    const auto member = TIRVA_TRY(find_member(object, key));
    if (member == nullptr) return fallback;
    return read(*member, key);
}

}  // namespace

JsonResult<Json> parse_json_strict(std::string_view text) {
    // The library would skip a byte-order mark silently; the format has none.
    if (text.starts_with(kByteOrderMark)) {
        return std::unexpected(JsonError{"invalid JSON: byte-order mark not allowed"});
    }
    // The parser takes a NUL byte for the end of the input, which would hide what follows it;
    // JSON allows none outside a string and requires it escaped inside one.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return std::unexpected(
            JsonError{"invalid JSON at byte " + std::to_string(nul) + ": NUL byte not allowed"});
    }
    StrictDomBuilder builder;
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder,
                                        Json::input_format_t::json, /*strict=*/true,
                                        /*ignore_comments=*/false);
    if (!parsed) {
        return std::unexpected(builder.error().value_or(JsonError{"invalid JSON"}));
    }
    return builder.take_result();
}

// The library's compact form already escapes exactly as required ('"', '\\', the five short
// escapes, other controls as lowercase \u00xx, everything else raw) and, with `replace`, turns
// each invalid UTF-8 sequence into U+FFFD instead of throwing.
std::string write_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string write_json(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

JsonResult<const Json*> as_object(const Json& value) {
    if (!value.is_object()) return std::unexpected(type_error("object", value, std::nullopt));
    return &value;
}

JsonResult<const Json*> as_array(const Json& value) {
    if (!value.is_array()) return std::unexpected(type_error("array", value, std::nullopt));
    return &value;
}

JsonResult<std::string> as_string(const Json& value) { return read_string(value, std::nullopt); }
JsonResult<bool> as_bool(const Json& value) { return read_bool(value, std::nullopt); }
JsonResult<std::uint64_t> as_u64(const Json& value) { return read_u64(value, std::nullopt); }
JsonResult<std::uint32_t> as_u32(const Json& value) { return read_u32(value, std::nullopt); }

JsonResult<std::string> required_string(const Json& object, std::string_view key) {
    return read_required(object, key, read_string);
}

JsonResult<std::optional<std::string>> optional_string(const Json& object, std::string_view key) {
    return read_optional(object, key, read_string);
}

JsonResult<std::string> string_or(const Json& object, std::string_view key, std::string fallback) {
    return read_or(object, key, std::move(fallback), read_string);
}

JsonResult<bool> required_bool(const Json& object, std::string_view key) {
    return read_required(object, key, read_bool);
}

JsonResult<std::optional<bool>> optional_bool(const Json& object, std::string_view key) {
    return read_optional(object, key, read_bool);
}

JsonResult<bool> bool_or(const Json& object, std::string_view key, bool fallback) {
    return read_or(object, key, fallback, read_bool);
}

JsonResult<std::uint64_t> required_u64(const Json& object, std::string_view key) {
    return read_required(object, key, read_u64);
}

JsonResult<std::optional<std::uint64_t>> optional_u64(const Json& object, std::string_view key) {
    return read_optional(object, key, read_u64);
}

JsonResult<std::uint32_t> required_u32(const Json& object, std::string_view key) {
    return read_required(object, key, read_u32);
}

JsonResult<std::optional<std::uint32_t>> optional_u32(const Json& object, std::string_view key) {
    return read_optional(object, key, read_u32);
}

JsonResult<const Json*> required_member(const Json& object, std::string_view key) {
    return read_required(object, key, read_non_null);
}

}  // namespace tirva::common
