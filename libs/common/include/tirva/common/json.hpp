// Strict JSON decoding and compact writing.
//
// Decoding accepts exactly one JSON value in UTF-8 with only space, tab, LF and CR around it;
// it refuses a byte-order mark, a raw NUL byte anywhere, nesting deeper than JSON_MAX_DEPTH,
// trailing text and a key repeated inside one object at any depth.
// The member readers apply the record rules shared by the server's records, the operation
// journal and the accounts file: optional means absent or null, required refuses null,
// unsigned integers accept no sign, fraction or exponent and are range checked, unknown
// members are left alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirva::common {

using Json = nlohmann::json;
// Object keys keep their insertion order: request bodies and stored files have a fixed order.
using OrderedJson = nlohmann::ordered_json;

// Why a decode failed, in words meant for a log line or a test.
struct JsonError {
    std::string message;
    bool operator==(const JsonError&) const = default;
};

// Arrays and objects nested deeper than this are refused before they are built: every record
// here is shallow, and deeper values would exhaust the stack when written or copied.
inline constexpr std::size_t JSON_MAX_DEPTH = 512;

template <typename T>
using JsonResult = std::expected<T, JsonError>;

// Parses `text` strictly (see above).
[[nodiscard]] JsonResult<Json> parse_json_strict(std::string_view text);

// Compact text (no whitespace between tokens). Strings escape '"', '\\', \b \t \n \f \r, other
// controls below U+0020 as lowercase \u00xx, and keep everything else raw; invalid UTF-8 is
// replaced by U+FFFD instead of throwing.
std::string write_json(const Json& value);
std::string write_json(const OrderedJson& value);

// Checks that `value` is an object (or an array) and says so in the error otherwise.
[[nodiscard]] JsonResult<const Json*> as_object(const Json& value);
[[nodiscard]] JsonResult<const Json*> as_array(const Json& value);

// Element readers, for list items and for the member readers below.
[[nodiscard]] JsonResult<std::string> as_string(const Json& value);
[[nodiscard]] JsonResult<bool> as_bool(const Json& value);
[[nodiscard]] JsonResult<std::uint64_t> as_u64(const Json& value);
[[nodiscard]] JsonResult<std::uint32_t> as_u32(const Json& value);

// Member readers on an object. `required_*` refuses a missing key and null.
// `optional_*` gives nullopt for a missing key and for null.
// `*_or` gives `fallback` for a missing key and refuses null.
[[nodiscard]] JsonResult<std::string> required_string(const Json& object, std::string_view key);
[[nodiscard]] JsonResult<std::optional<std::string>> optional_string(const Json& object,
                                                                     std::string_view key);
[[nodiscard]] JsonResult<std::string> string_or(const Json& object, std::string_view key,
                                                std::string fallback);

[[nodiscard]] JsonResult<bool> required_bool(const Json& object, std::string_view key);
[[nodiscard]] JsonResult<std::optional<bool>> optional_bool(const Json& object,
                                                            std::string_view key);
[[nodiscard]] JsonResult<bool> bool_or(const Json& object, std::string_view key, bool fallback);

[[nodiscard]] JsonResult<std::uint64_t> required_u64(const Json& object, std::string_view key);
[[nodiscard]] JsonResult<std::optional<std::uint64_t>> optional_u64(const Json& object,
                                                                    std::string_view key);

[[nodiscard]] JsonResult<std::uint32_t> required_u32(const Json& object, std::string_view key);
[[nodiscard]] JsonResult<std::optional<std::uint32_t>> optional_u32(const Json& object,
                                                                    std::string_view key);

// A required member that must be present and non-null, whatever its type; for nested records
// and lists that the caller decodes itself.
[[nodiscard]] JsonResult<const Json*> required_member(const Json& object, std::string_view key);

}  // namespace tirva::common
