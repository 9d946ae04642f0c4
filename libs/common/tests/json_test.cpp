/*
 * Checks the JSON layer in three parts: the strict parser, the typed readers and the writer. The
 * parser tests pin down what is refused and the exact messages, including the nesting limit. The
 * reader tests mostly parse their documents first, then ask for members by key and compare values
 * or error texts. The writer tests compare the output byte for byte, so spacing, key order and
 * escaping are all part of what callers can rely on.
 */
#include "tirva/common/json.hpp"

#include <gtest/gtest.h>

namespace tirva::common {
namespace {

using namespace std::literals;

TEST(ParseJsonStrict, AcceptsOneValueWithJsonWhitespaceAround) {
    const std::string_view accepted[] = {
        "{}",
        " \t\r\n{\"a\":1} \t\r\n",
        "[]",
        "\"text\"",
        "0",
        "true",
        "null",
        "{\"a\":{\"b\":1},\"c\":{\"b\":2}}",  // the same key in different objects
        "[{\"a\":1},{\"a\":2}]",
    };
    for (const auto text : accepted) {
        EXPECT_TRUE(parse_json_strict(text)) << text;
    }
}

TEST(ParseJsonStrict, RefusesMalformedInput) {
    // The list mixes texts that break the JSON grammar with ones a lenient parser might accept,
    // such as repeated keys, comments or a leading byte-order mark.
    const std::string_view refused[] = {
        "",
        "   ",
        "\xEF\xBB\xBF{}",                             // byte-order mark
        "{} x",                                       // trailing text
        "{}{}",                                       // two values
        "{}\f",                                       // form feed is not JSON whitespace
        "\v1",                                        // nor is vertical tab
        "{}\xC2\xA0",                                 // nor no-break space
        "{\"a\":1,\"a\":2}",                          // repeated key
        "{\"a\":1,\"a\":1}",                          // repeated key, even with the same value
        "{\"x\":[{\"a\":{\"b\":null,\"b\":null}}]}",  // repeated key deep inside
        "\"\xFF\"",                                   // invalid UTF-8 in a string
        "\"\xC3\"",                                   // truncated sequence
        "\"\xED\xA0\x80\"",                           // encoded surrogate
        "\"\xC0\xAF\"",                               // overlong form
        "{\"\xFF\":1}",                               // invalid UTF-8 in a key
        "\"\\ud800\"",                                // lone surrogate escape
        "\"a\nb\"",                                   // raw control character in a string
        "[1,]",
        "{\"a\":1,}",
        "// comment\n{}",
        "01",
        "NaN",
        "{'a':1}",
        "\0{}"sv,                       // the text's own length is used, not a C string's
        "123\0"sv,                      // a NUL must not end the input early
        "{\"a\":1}\0{\"b\":2} junk"sv,  // nor hide a second value and junk
        "\"a\0b\"",                     // inside a string a NUL must be escaped
    };
    for (const auto text : refused) {
        const auto result = parse_json_strict(text);
        EXPECT_FALSE(result) << "accepted: " << text;
    }
}

TEST(ParseJsonStrict, ErrorsSayWhatWasWrong) {
    EXPECT_EQ(parse_json_strict("{\"a\":{\"name\":1,\"name\":2}}").error().message,
              "invalid JSON: duplicate key `name`");
    EXPECT_EQ(parse_json_strict("\xEF\xBB\xBF{}").error().message,
              "invalid JSON: byte-order mark not allowed");
    // The position counts from 1 here: in "{} x" the stray x is the fourth byte.
    const auto trailing = parse_json_strict("{} x").error().message;
    EXPECT_TRUE(trailing.starts_with("invalid JSON at byte 4: ")) << trailing;
    EXPECT_EQ(trailing.find("last read"), std::string::npos) << trailing;
    // A number too large for a double is the library's range error, not a syntax error.
    EXPECT_EQ(parse_json_strict("[1E400]").error().message,
              "invalid JSON at byte 6: number overflow parsing '1E400'");
}

TEST(ParseJsonStrict, NulByteIsRefusedWhereverItStands) {
    // Here the position is an offset from 0: the NUL follows the three digits. As "123" alone is a
    // complete value, a parser that took NUL for the end would accept this text.
    EXPECT_EQ(parse_json_strict("123\0"sv).error().message,
              "invalid JSON at byte 3: NUL byte not allowed");
    EXPECT_EQ(parse_json_strict(R"(["\u0000"])").value()[0], "\0"sv);  // escaped, it is text
}

TEST(ParseJsonStrict, NestingIsLimitedBeforeTheValueIsBuilt) {
    const auto nested = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    // The limit itself is still allowed; one level more is refused below, for arrays and objects
    // alike.
    EXPECT_TRUE(parse_json_strict(nested(JSON_MAX_DEPTH, '[', ']')));
    const std::string deep_objects = [] {
        std::string text;
        // The loop runs to JSON_MAX_DEPTH inclusive, which opens one object more than the limit;
        // the closing braces match that count.
        for (std::size_t i = 0; i <= JSON_MAX_DEPTH; ++i) text += "{\"a\":";
        return text + "1" + std::string(JSON_MAX_DEPTH + 1, '}');
    }();
    // The last text never closes its brackets, yet it must give the depth message and not a syntax
    // error, so the limit has to act before the end of the input is reached.
    for (const auto& text : {nested(JSON_MAX_DEPTH + 1, '[', ']'), deep_objects,
                             nested(100'000, '[', ']'), std::string(100'000, '[')}) {
        const auto result = parse_json_strict(text);
        ASSERT_FALSE(result) << text.size();
        EXPECT_EQ(result.error().message, "invalid JSON: nested deeper than 512 levels");
    }
}

TEST(ParseJsonStrict, KeepsValuesAndDecodesEscapes) {
    const auto parsed =
        parse_json_strict(R"({"s":"a\"\\\/\u00e9\ud83d\ude00","n":18446744073709551615,"l":[]})");
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ((*parsed)["s"], "a\"\\/\u00e9\U0001F600");
    EXPECT_EQ((*parsed)["n"].get<std::uint64_t>(), 18446744073709551615u);
    EXPECT_TRUE((*parsed)["l"].is_array());
}

// Each unsigned reader case is parsed from text, so the numbers arrive as the parser sees them.
TEST(JsonReaders, UnsignedIntegers) {
    struct Case {
        std::string_view value;
        std::optional<std::uint64_t> u64;
        std::optional<std::uint32_t> u32;
    };
    // The limits are tested on both sides: 4294967296 is 2^32, one too large for u32, and
    // 18446744073709551616 is 2^64, one too large for u64. Notation counts as well as value: 1.0
    // and 1e2 are whole numbers but are refused, and so is -0.
    const Case cases[] = {
        {"0", 0, 0},
        {"4294967295", 4294967295u, 4294967295u},
        {"4294967296", 4294967296u, std::nullopt},
        {"18446744073709551615", 18446744073709551615u, std::nullopt},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"-0", std::nullopt, std::nullopt},
        {"1.0", std::nullopt, std::nullopt},
        {"12.5", std::nullopt, std::nullopt},
        {"1e2", std::nullopt, std::nullopt},
        {"1E2", std::nullopt, std::nullopt},
        {"\"1\"", std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_json_strict(c.value);
        ASSERT_TRUE(parsed) << c.value;
        const auto u64 = as_u64(*parsed);
        const auto u32 = as_u32(*parsed);
        // Turning the result into an optional drops the error text, so one comparison covers both
        // success and refusal.
        EXPECT_EQ(u64 ? std::optional(*u64) : std::nullopt, c.u64) << c.value;
        EXPECT_EQ(u32 ? std::optional(*u32) : std::nullopt, c.u32) << c.value;
    }
}

TEST(JsonReaders, MemberPresenceAndNull) {
    // The reader families differ in how they treat absence and null. The required ones refuse
    // both, the optional ones return nullopt for both, and the `_or` ones use the default for an
    // absent key but refuse null. A value of the wrong type is an error in each family.
    const Json record = *parse_json_strict(
        R"({"name":"a","nothing":null,"flag":true,"size":7,"part":9,"unknown":{"x":[1]}})");

    EXPECT_EQ(required_string(record, "name"), "a");
    EXPECT_EQ(required_string(record, "absent").error().message, "missing field `absent`");
    EXPECT_EQ(required_string(record, "nothing").error().message,
              "invalid type for `nothing`: expected string, found null");
    EXPECT_EQ(required_string(record, "flag").error().message,
              "invalid type for `flag`: expected string, found boolean");

    EXPECT_EQ(optional_string(record, "name").value(), std::optional<std::string>("a"));
    EXPECT_EQ(optional_string(record, "absent").value(), std::nullopt);
    EXPECT_EQ(optional_string(record, "nothing").value(), std::nullopt);
    // Optional covers absence and null only: a number where a string belongs is still refused.
    EXPECT_FALSE(optional_string(record, "size"));

    EXPECT_EQ(string_or(record, "absent", "dflt"), "dflt");
    EXPECT_EQ(string_or(record, "name", "dflt"), "a");
    EXPECT_FALSE(string_or(record, "nothing", "dflt"));

    EXPECT_EQ(required_bool(record, "flag"), true);
    EXPECT_EQ(optional_bool(record, "nothing").value(), std::nullopt);
    EXPECT_EQ(bool_or(record, "absent", false), false);
    EXPECT_EQ(bool_or(record, "nothing", false).error().message,
              "invalid type for `nothing`: expected bool, found null");

    EXPECT_EQ(required_u64(record, "size"), 7u);
    EXPECT_EQ(optional_u64(record, "absent").value(), std::nullopt);
    EXPECT_EQ(required_u64(record, "name").error().message,
              "invalid type for `name`: expected unsigned integer, found string");
    EXPECT_EQ(required_u32(record, "part"), 9u);
    EXPECT_EQ(optional_u32(record, "nothing").value(), std::nullopt);

    // Compares addresses: the reader returns a pointer to the member inside `record`, not to a
    // copy, so the document must outlive it.
    EXPECT_EQ(*required_member(record, "unknown"), &record["unknown"]);
    EXPECT_EQ(required_member(record, "nothing").error().message,
              "invalid type for `nothing`: expected non-null value, found null");
    EXPECT_EQ(required_member(record, "absent").error().message, "missing field `absent`");
}

TEST(JsonReaders, NumberErrorsNameTheKeyAndTheValue) {
    const Json record = *parse_json_strict(R"({"sizeBytes":1.0,"part":4294967296,"neg":-0})");
    EXPECT_EQ(required_u64(record, "sizeBytes").error().message,
              "invalid type for `sizeBytes`: expected unsigned integer, found number 1.0");
    // 4294967296 is a valid unsigned integer, only too large for 32 bits, so the message speaks of
    // range and not of type.
    EXPECT_EQ(required_u32(record, "part").error().message,
              "value of `part` 4294967296 out of range for unsigned 32-bit integer");
    // The value appears as -0.0 and not as written, because the parsed number is what gets
    // printed.
    EXPECT_EQ(required_u64(record, "neg").error().message,
              "invalid type for `neg`: expected unsigned integer, found number -0.0");
}

TEST(JsonReaders, ContainerChecks) {
    const Json array = *parse_json_strict("[1]");
    EXPECT_TRUE(as_array(array));
    EXPECT_EQ(as_object(array).error().message, "invalid type: expected object, found array");
    // The container is checked before the key, so the message names no field.
    EXPECT_EQ(required_string(array, "a").error().message,
              "invalid type: expected object, found array");
    EXPECT_FALSE(as_array(Json::object()));
}

// Documents built in code hold small numbers as signed integers.
TEST(JsonReaders, NonNegativeSignedValuesFromCodeAreAccepted) {
    // Json(5) holds a signed integer, unlike a 5 parsed from text, so the reader must accept both
    // kinds and refuse only negative values.
    EXPECT_EQ(as_u64(Json(5)), 5u);
    EXPECT_FALSE(as_u64(Json(-5)));
}

TEST(WriteJson, EscapesOnlyWhatJsonRequires) {
    // Quotes, backslashes and control characters below 0x20 are escaped; the slash, 0x7F and
    // non-ASCII characters pass through. Invalid UTF-8 becomes U+FFFD, one for each broken
    // sequence: F0 9F 98 is the start of a valid character and gives one, while 80 cannot follow
    // E0, so E0 80 gives two. The "a" after a cut sequence is kept.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x1b", R"("\u001b")"},
        {"\x7f", "\"\x7f\""},
        {"\u00e9\u2028\U0001F600", "\"\u00e9\u2028\U0001F600\""},
        {"a\xFF"
         "b",
         "\"a\uFFFDb\""},
        {"\xC3", "\"\uFFFD\""},
        {"\xE0\x80", "\"\uFFFD\uFFFD\""},
        {"\xF0\x9F\x98"
         "a",
         "\"\uFFFDa\""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(write_json(Json(text)), expected);
    }
}

TEST(WriteJson, CompactWithFixedKeyOrder) {
    OrderedJson body;
    body["mimeType"] = nullptr;
    body["name"] = "n\xFF";  // invalid UTF-8 in a value never throws
    body["overwrite"] = false;
    body["sizeBytes"] = std::uint64_t{18446744073709551615u};
    // Added last although it would sort first, so the expected text shows that keys keep their
    // insertion order.
    body["list"] = OrderedJson::array({1, "x"});
    EXPECT_EQ(write_json(body),
              "{\"mimeType\":null,\"name\":\"n\uFFFD\",\"overwrite\":false,"
              "\"sizeBytes\":18446744073709551615,\"list\":[1,\"x\"]}");
    EXPECT_EQ(write_json(Json::array()), "[]");
}

}  // namespace
}  // namespace tirva::common
