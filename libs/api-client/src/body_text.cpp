/*
 * Turns the raw bytes of a response body into UTF-8 text. One entry point pulls the charset
 * parameter out of a media type string; the other takes such a label, looks it up in a fixed table
 * and runs the decoder the table names. A byte order mark at the start of the body overrides the
 * label. Input that cannot be decoded does not raise an error: the decoders put U+FFFD in its
 * place or fall back to UTF-8. Nothing is kept between calls.
 */
#include "tirva/api/body_text.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>

#include "tirva/common/text.hpp"

namespace tirva::api {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Has no form feed, unlike is_ascii_whitespace below: this set is for splitting a media type, the
// other for trimming an encoding label.
bool is_http_whitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Explicit ranges keep the answer independent of the locale, and bytes from 0x80 up fail every
// test. The separators '/', ';', '=' and '"' are not token characters, which is what lets a
// malformed type or subtype be noticed.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // The view's length leaves out the literal's terminator, so a NUL byte is not found here.
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    // Without this check the loop would accept empty text, and "/html" or "text/" would pass as a
    // media type.
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

// Returns a view into the caller's text, so that text must outlive the result. Text made only of
// whitespace comes back empty.
std::string_view trim(std::string_view text, bool (*is_space)(char)) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Encodings that we decode ourselves; every other known encoding goes through iconv.
enum class Decoder { Utf8, Utf16Le, Utf16Be, Windows1252, UserDefined, Replacement, Iconv };

// What a label resolves to. iconv_name is null for every decoder but Iconv, so only that case may
// read it.
struct Encoding {
    Decoder decoder;
    const char* iconv_name;  // for Decoder::Iconv
};

// One row of the lookup table. The label must be written in lower case without outer whitespace,
// because the search key is normalized that way and compared byte for byte; a row with a capital
// letter would never match.
struct Label {
    std::string_view label;
    Encoding encoding;
};

constexpr Encoding kUtf8{Decoder::Utf8, nullptr};
constexpr Encoding kUtf16Le{Decoder::Utf16Le, nullptr};
constexpr Encoding kUtf16Be{Decoder::Utf16Be, nullptr};
constexpr Encoding kWindows1252{Decoder::Windows1252, nullptr};
constexpr Encoding kUserDefined{Decoder::UserDefined, nullptr};
constexpr Encoding kReplacementEncoding{Decoder::Replacement, nullptr};
// Builds a table entry and converts nothing. Inside this namespace the name hides the C library
// function, so calls to the real one must be written ::iconv.
constexpr Encoding iconv(const char* name) { return {Decoder::Iconv, name}; }

// The labels of the web's encoding standard, each with the encoding it names.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", kUtf8},
    {"unicode11utf8", kUtf8},
    {"unicode20utf8", kUtf8},
    {"utf-8", kUtf8},
    {"utf8", kUtf8},
    {"x-unicode20utf8", kUtf8},
    {"866", iconv("IBM866")},
    {"cp866", iconv("IBM866")},
    {"csibm866", iconv("IBM866")},
    {"ibm866", iconv("IBM866")},
    {"csisolatin2", iconv("ISO-8859-2")},
    {"iso-8859-2", iconv("ISO-8859-2")},
    {"iso-ir-101", iconv("ISO-8859-2")},
    {"iso8859-2", iconv("ISO-8859-2")},
    {"iso88592", iconv("ISO-8859-2")},
    {"iso_8859-2", iconv("ISO-8859-2")},
    {"iso_8859-2:1987", iconv("ISO-8859-2")},
    {"l2", iconv("ISO-8859-2")},
    {"latin2", iconv("ISO-8859-2")},
    {"csisolatin3", iconv("ISO-8859-3")},
    {"iso-8859-3", iconv("ISO-8859-3")},
    {"iso-ir-109", iconv("ISO-8859-3")},
    {"iso8859-3", iconv("ISO-8859-3")},
    {"iso88593", iconv("ISO-8859-3")},
    {"iso_8859-3", iconv("ISO-8859-3")},
    {"iso_8859-3:1988", iconv("ISO-8859-3")},
    {"l3", iconv("ISO-8859-3")},
    {"latin3", iconv("ISO-8859-3")},
    {"csisolatin4", iconv("ISO-8859-4")},
    {"iso-8859-4", iconv("ISO-8859-4")},
    {"iso-ir-110", iconv("ISO-8859-4")},
    {"iso8859-4", iconv("ISO-8859-4")},
    {"iso88594", iconv("ISO-8859-4")},
    {"iso_8859-4", iconv("ISO-8859-4")},
    {"iso_8859-4:1988", iconv("ISO-8859-4")},
    {"l4", iconv("ISO-8859-4")},
    {"latin4", iconv("ISO-8859-4")},
    {"csisolatincyrillic", iconv("ISO-8859-5")},
    {"cyrillic", iconv("ISO-8859-5")},
    {"iso-8859-5", iconv("ISO-8859-5")},
    {"iso-ir-144", iconv("ISO-8859-5")},
    {"iso8859-5", iconv("ISO-8859-5")},
    {"iso88595", iconv("ISO-8859-5")},
    {"iso_8859-5", iconv("ISO-8859-5")},
    {"iso_8859-5:1988", iconv("ISO-8859-5")},
    {"arabic", iconv("ISO-8859-6")},
    {"asmo-708", iconv("ISO-8859-6")},
    {"csiso88596e", iconv("ISO-8859-6")},
    {"csiso88596i", iconv("ISO-8859-6")},
    {"csisolatinarabic", iconv("ISO-8859-6")},
    {"ecma-114", iconv("ISO-8859-6")},
    {"iso-8859-6", iconv("ISO-8859-6")},
    {"iso-8859-6-e", iconv("ISO-8859-6")},
    {"iso-8859-6-i", iconv("ISO-8859-6")},
    {"iso-ir-127", iconv("ISO-8859-6")},
    {"iso8859-6", iconv("ISO-8859-6")},
    {"iso88596", iconv("ISO-8859-6")},
    {"iso_8859-6", iconv("ISO-8859-6")},
    {"iso_8859-6:1987", iconv("ISO-8859-6")},
    {"csisolatingreek", iconv("ISO-8859-7")},
    {"ecma-118", iconv("ISO-8859-7")},
    {"elot_928", iconv("ISO-8859-7")},
    {"greek", iconv("ISO-8859-7")},
    {"greek8", iconv("ISO-8859-7")},
    {"iso-8859-7", iconv("ISO-8859-7")},
    {"iso-ir-126", iconv("ISO-8859-7")},
    {"iso8859-7", iconv("ISO-8859-7")},
    {"iso88597", iconv("ISO-8859-7")},
    {"iso_8859-7", iconv("ISO-8859-7")},
    {"iso_8859-7:1987", iconv("ISO-8859-7")},
    {"sun_eu_greek", iconv("ISO-8859-7")},
    {"csiso88598e", iconv("ISO-8859-8")},
    {"csisolatinhebrew", iconv("ISO-8859-8")},
    {"hebrew", iconv("ISO-8859-8")},
    {"iso-8859-8", iconv("ISO-8859-8")},
    {"iso-8859-8-e", iconv("ISO-8859-8")},
    {"iso-ir-138", iconv("ISO-8859-8")},
    {"iso8859-8", iconv("ISO-8859-8")},
    {"iso88598", iconv("ISO-8859-8")},
    {"iso_8859-8", iconv("ISO-8859-8")},
    {"iso_8859-8:1988", iconv("ISO-8859-8")},
    {"visual", iconv("ISO-8859-8")},
    {"csiso88598i", iconv("ISO-8859-8")},
    {"iso-8859-8-i", iconv("ISO-8859-8")},
    {"logical", iconv("ISO-8859-8")},
    {"csisolatin6", iconv("ISO-8859-10")},
    {"iso-8859-10", iconv("ISO-8859-10")},
    {"iso-ir-157", iconv("ISO-8859-10")},
    {"iso8859-10", iconv("ISO-8859-10")},
    {"iso885910", iconv("ISO-8859-10")},
    {"l6", iconv("ISO-8859-10")},
    {"latin6", iconv("ISO-8859-10")},
    {"iso-8859-13", iconv("ISO-8859-13")},
    {"iso8859-13", iconv("ISO-8859-13")},
    {"iso885913", iconv("ISO-8859-13")},
    {"iso-8859-14", iconv("ISO-8859-14")},
    {"iso8859-14", iconv("ISO-8859-14")},
    {"iso885914", iconv("ISO-8859-14")},
    {"csisolatin9", iconv("ISO-8859-15")},
    {"iso-8859-15", iconv("ISO-8859-15")},
    {"iso8859-15", iconv("ISO-8859-15")},
    {"iso885915", iconv("ISO-8859-15")},
    {"iso_8859-15", iconv("ISO-8859-15")},
    {"l9", iconv("ISO-8859-15")},
    {"iso-8859-16", iconv("ISO-8859-16")},
    {"cskoi8r", iconv("KOI8-R")},
    {"koi", iconv("KOI8-R")},
    {"koi8", iconv("KOI8-R")},
    {"koi8-r", iconv("KOI8-R")},
    {"koi8_r", iconv("KOI8-R")},
    {"koi8-ru", iconv("KOI8-U")},
    {"koi8-u", iconv("KOI8-U")},
    {"csmacintosh", iconv("MACINTOSH")},
    {"mac", iconv("MACINTOSH")},
    {"macintosh", iconv("MACINTOSH")},
    {"x-mac-roman", iconv("MACINTOSH")},
    {"dos-874", iconv("CP874")},
    {"iso-8859-11", iconv("CP874")},
    {"iso8859-11", iconv("CP874")},
    {"iso885911", iconv("CP874")},
    {"tis-620", iconv("CP874")},
    {"windows-874", iconv("CP874")},
    {"cp1250", iconv("CP1250")},
    {"windows-1250", iconv("CP1250")},
    {"x-cp1250", iconv("CP1250")},
    {"cp1251", iconv("CP1251")},
    {"windows-1251", iconv("CP1251")},
    {"x-cp1251", iconv("CP1251")},
    {"ansi_x3.4-1968", kWindows1252},
    {"ascii", kWindows1252},
    {"cp1252", kWindows1252},
    {"cp819", kWindows1252},
    {"csisolatin1", kWindows1252},
    {"ibm819", kWindows1252},
    {"iso-8859-1", kWindows1252},
    {"iso-ir-100", kWindows1252},
    {"iso8859-1", kWindows1252},
    {"iso88591", kWindows1252},
    {"iso_8859-1", kWindows1252},
    {"iso_8859-1:1987", kWindows1252},
    {"l1", kWindows1252},
    {"latin1", kWindows1252},
    {"us-ascii", kWindows1252},
    {"windows-1252", kWindows1252},
    {"x-cp1252", kWindows1252},
    {"cp1253", iconv("CP1253")},
    {"windows-1253", iconv("CP1253")},
    {"x-cp1253", iconv("CP1253")},
    {"cp1254", iconv("CP1254")},
    {"csisolatin5", iconv("CP1254")},
    {"iso-8859-9", iconv("CP1254")},
    {"iso-ir-148", iconv("CP1254")},
    {"iso8859-9", iconv("CP1254")},
    {"iso88599", iconv("CP1254")},
    {"iso_8859-9", iconv("CP1254")},
    {"iso_8859-9:1989", iconv("CP1254")},
    {"l5", iconv("CP1254")},
    {"latin5", iconv("CP1254")},
    {"windows-1254", iconv("CP1254")},
    {"x-cp1254", iconv("CP1254")},
    {"cp1255", iconv("CP1255")},
    {"windows-1255", iconv("CP1255")},
    {"x-cp1255", iconv("CP1255")},
    {"cp1256", iconv("CP1256")},
    {"windows-1256", iconv("CP1256")},
    {"x-cp1256", iconv("CP1256")},
    {"cp1257", iconv("CP1257")},
    {"windows-1257", iconv("CP1257")},
    {"x-cp1257", iconv("CP1257")},
    {"cp1258", iconv("CP1258")},
    {"windows-1258", iconv("CP1258")},
    {"x-cp1258", iconv("CP1258")},
    {"x-mac-cyrillic", iconv("MAC-CYRILLIC")},
    {"x-mac-ukrainian", iconv("MAC-CYRILLIC")},
    {"chinese", iconv("GBK")},
    {"csgb2312", iconv("GBK")},
    {"csiso58gb231280", iconv("GBK")},
    {"gb2312", iconv("GBK")},
    {"gb_2312", iconv("GBK")},
    {"gb_2312-80", iconv("GBK")},
    {"gbk", iconv("GBK")},
    {"iso-ir-58", iconv("GBK")},
    {"x-gbk", iconv("GBK")},
    {"gb18030", iconv("GB18030")},
    {"big5", iconv("BIG5-HKSCS")},
    {"big5-hkscs", iconv("BIG5-HKSCS")},
    {"cn-big5", iconv("BIG5-HKSCS")},
    {"csbig5", iconv("BIG5-HKSCS")},
    {"x-x-big5", iconv("BIG5-HKSCS")},
    {"cseucpkdfmtjapanese", iconv("EUC-JP")},
    {"euc-jp", iconv("EUC-JP")},
    {"x-euc-jp", iconv("EUC-JP")},
    {"csiso2022jp", iconv("ISO-2022-JP")},
    {"iso-2022-jp", iconv("ISO-2022-JP")},
    {"csshiftjis", iconv("CP932")},
    {"ms932", iconv("CP932")},
    {"ms_kanji", iconv("CP932")},
    {"shift-jis", iconv("CP932")},
    {"shift_jis", iconv("CP932")},
    {"sjis", iconv("CP932")},
    {"windows-31j", iconv("CP932")},
    {"x-sjis", iconv("CP932")},
    {"cseuckr", iconv("CP949")},
    {"csksc56011987", iconv("CP949")},
    {"euc-kr", iconv("CP949")},
    {"iso-ir-149", iconv("CP949")},
    {"korean", iconv("CP949")},
    {"ks_c_5601-1987", iconv("CP949")},
    {"ks_c_5601-1989", iconv("CP949")},
    {"ksc5601", iconv("CP949")},
    {"ksc_5601", iconv("CP949")},
    {"windows-949", iconv("CP949")},
    {"csiso2022kr", kReplacementEncoding},
    {"hz-gb-2312", kReplacementEncoding},
    {"iso-2022-cn", kReplacementEncoding},
    {"iso-2022-cn-ext", kReplacementEncoding},
    {"iso-2022-kr", kReplacementEncoding},
    {"replacement", kReplacementEncoding},
    {"unicodefffe", kUtf16Be},
    {"utf-16be", kUtf16Be},
    {"csunicode", kUtf16Le},
    {"iso-10646-ucs-2", kUtf16Le},
    {"ucs-2", kUtf16Le},
    {"unicode", kUtf16Le},
    {"unicodefeff", kUtf16Le},
    {"utf-16", kUtf16Le},
    {"utf-16le", kUtf16Le},
    {"x-user-defined", kUserDefined},
};

bool is_ascii_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Unknown labels mean UTF-8.
Encoding encoding_for_label(std::string_view label) {
    // Normalizes the key to the form the table uses: " UTF-8\n" becomes "utf-8".
    const std::string key = common::ascii_lowercase(trim(label, is_ascii_whitespace));
    for (const Label& entry : kLabels) {
        if (entry.label == key) return entry.encoding;
    }
    // An empty label ends here too, since no row of the table is empty.
    return kUtf8;
}

// Reads two bytes at a time and joins surrogate pairs into one code point. Each unpaired
// surrogate, and a single byte left at the end, gives one U+FFFD, and decoding carries on with the
// next unit.
std::string decode_utf16(std::string_view bytes, bool little_endian) {
    std::string out;
    out.reserve(bytes.size());
    // Needs i + 1 to be inside the input; both callers check that first. The casts to unsigned
    // char stop bytes from 0x80 up from being sign-extended into the other half. Bytes AC 20 read
    // little-endian give 0x20AC.
    auto unit_at = [&](std::size_t i) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(little_endian ? (second << 8) | first : (first << 8) | second);
    };
    std::size_t i = 0;
    // Written as i + 1 < size rather than i < size - 1, because size - 1 would wrap around for an
    // empty body.
    while (i + 1 < bytes.size()) {
        const char16_t unit = unit_at(i);
        i += 2;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < bytes.size()) {
                const char16_t low = unit_at(i);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // Only a matching low surrogate is consumed. Any other unit stays in place and
                    // is decoded by itself in the next round, so a character after a lone high
                    // surrogate is not lost.
                    i += 2;
                    // Each half carries ten bits. For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600.
                    common::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    continue;
                }
            }
            // Reached when the high surrogate ends the input or is followed by something other
            // than a low surrogate.
            out += kReplacement;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out += kReplacement;
        } else {
            common::append_utf8(out, unit);
        }
    }
    if (i < bytes.size()) out += kReplacement;  // an odd byte at the end
    return out;
}

// Every byte has a mapping, so this decoder never emits U+FFFD. The five positions without a
// printable character (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control code of the same number.
std::string decode_windows_1252(std::string_view bytes) {
    // 0x80..0x9F; the rest of the range equals the code point.
    static constexpr std::array<char16_t, 32> kHigh = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    // Only a starting size: bytes from 0x80 up take two or three bytes in UTF-8, so the text may
    // outgrow it.
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Byte 0x93 takes index 0x13 and gives U+201C, while 0xE9 lies outside the table and
        // becomes U+00E9.
        common::append_utf8(out, byte >= 0x80 && byte <= 0x9F ? kHigh[byte - 0x80] : byte);
    }
    return out;
}

// Keeps ASCII and moves the upper half into the private use area, 0x80 to U+F780 and 0xFF to
// U+F7FF, so each original byte can be recovered from the text.
std::string decode_user_defined(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        common::append_utf8(out, byte < 0x80 ? byte : 0xF780 + (byte - 0x80));
    }
    return out;
}

// Legacy encodings: a byte that does not convert becomes U+FFFD and decoding goes on after it.
std::string decode_with_iconv(std::string_view bytes, const char* name) {
    struct Close {
        void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
    };
    iconv_t raw = iconv_open("UTF-8", name);
    // The platform's iconv may not know the name; the body is then treated as UTF-8 instead of
    // being refused.
    if (raw == reinterpret_cast<iconv_t>(-1)) return common::utf8_lossy(bytes);
    // Takes ownership only after the check above: the failure value is not null, so the deleter
    // would otherwise pass it to iconv_close.
    std::unique_ptr<void, Close> cd(raw);

    std::string out;
    // iconv wants a pointer to non-const input, hence the private copy.
    std::string input(bytes);
    char* in = input.data();
    std::size_t in_left = input.size();
    std::array<char, 4096> buffer{};
    while (in_left > 0) {
        char* out_ptr = buffer.data();
        std::size_t out_left = buffer.size();
        const std::size_t result = ::iconv(raw, &in, &in_left, &out_ptr, &out_left);
        // Comes before the result is examined, because iconv may have written converted text even
        // when it reports an error.
        out.append(buffer.data(), buffer.size() - out_left);
        if (result != static_cast<std::size_t>(-1)) break;
        // The output buffer is full. iconv has already moved in and in_left past what it
        // converted, so the next round goes on from there with an empty buffer.
        if (errno == E2BIG) continue;
        out += kReplacement;
        // The whole incomplete remainder counts as one U+FFFD. More input will not come, so
        // another round would only stop at the same place.
        if (errno == EINVAL) break;  // truncated sequence at the end
        // One byte is skipped, not the whole suspected sequence, so a valid character right behind
        // a bad lead byte still gets decoded.
        ++in;                        // EILSEQ: skip the offending byte
        --in_left;
    }
    char* out_ptr = buffer.data();
    std::size_t out_left = buffer.size();
    ::iconv(raw, nullptr, nullptr, &out_ptr, &out_left);  // flush any shift state
    out.append(buffer.data(), buffer.size() - out_left);
    return out;
}

}  // namespace

// Returns the label as written, without lowercasing it or checking that it is known;
// encoding_for_label does the normalizing. The result is empty when the type or subtype is
// malformed or no usable charset is present.
std::string charset_of_media_type(std::string_view content_type) {
    std::string_view rest = trim(content_type, is_http_whitespace);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || !is_token(rest.substr(0, slash))) return {};
    rest.remove_prefix(slash + 1);
    const std::size_t subtype_end = rest.find(';');
    // Without a ';' the position is npos and substr takes all the rest. Trimming accepts a space
    // before the separator, as in "text/html ; charset=utf-8".
    if (!is_token(trim(rest.substr(0, subtype_end), is_http_whitespace))) return {};
    if (subtype_end == std::string_view::npos) return {};
    rest.remove_prefix(subtype_end + 1);

    // Parameters: name=value or name="quoted value", separated by ';'. Malformed ones are
    // skipped; the first charset counts.
    while (!rest.empty()) {
        // May leave nothing, as after a trailing "; ". Both searches then fail and the function
        // returns empty below.
        rest = trim(rest, is_http_whitespace);
        const std::size_t equals = rest.find('=');
        const std::size_t semicolon = rest.find(';');
        // Catches a parameter without '='. In "foo; charset=utf-8" the ';' at 3 precedes the '='
        // at 12, so "foo" is dropped. A missing ';' is npos, the largest value, and so never
        // compares as smaller.
        if (equals == std::string_view::npos || semicolon < equals) {
            if (semicolon == std::string_view::npos) return {};
            rest.remove_prefix(semicolon + 1);
            continue;
        }
        const std::string name =
            common::ascii_lowercase(trim(rest.substr(0, equals), is_http_whitespace));
        rest.remove_prefix(equals + 1);
        std::string value;
        // Inside quotes a ';' belongs to the value, so the closing quote has to be found before
        // looking for the next separator.
        if (!rest.empty() && rest.front() == '"') {
            std::size_t i = 1;
            for (; i < rest.size() && rest[i] != '"'; ++i) {
                // A backslash is dropped and the character after it kept, even a quote: "a\"b"
                // yields a"b. A backslash that is the last character is kept as it is.
                if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
                value.push_back(rest[i]);
            }
            // With no closing quote, i already equals the size and i + 1 would reach past the end.
            // Whatever stands between the closing quote and the next ';' is ignored.
            rest.remove_prefix(std::min(i + 1, rest.size()));
            const std::size_t next = rest.find(';');
            rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
        } else {
            const std::size_t next = rest.find(';');
            value = trim(rest.substr(0, next), is_http_whitespace);
            rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
        }
        // An empty value does not count: "charset=;charset=utf-8" yields utf-8.
        if (name == "charset" && !value.empty()) return value;
    }
    return {};
}

// The label decides only when the body has no byte order mark. A recognized mark wins over any
// label, even one that selects the replacement decoder, and is removed so that it does not show up
// as U+FEFF in the text.
std::string decode_body_text(std::string_view body, std::string_view charset_label) {
    Encoding encoding = encoding_for_label(charset_label);
    if (body.starts_with("\xEF\xBB\xBF")) {
        encoding = kUtf8;
        body.remove_prefix(3);
    } else if (body.starts_with("\xFF\xFE")) {
        encoding = kUtf16Le;
        body.remove_prefix(2);
    } else if (body.starts_with("\xFE\xFF")) {
        encoding = kUtf16Be;
        body.remove_prefix(2);
    }
    switch (encoding.decoder) {
        case Decoder::Utf8:
            return common::utf8_lossy(body);
        case Decoder::Utf16Le:
            return decode_utf16(body, true);
        case Decoder::Utf16Be:
            return decode_utf16(body, false);
        case Decoder::Windows1252:
            return decode_windows_1252(body);
        case Decoder::UserDefined:
            return decode_user_defined(body);
        case Decoder::Replacement:
            // Bodies under these labels are not decoded at all: any content becomes a single
            // U+FFFD, whatever its length, and an empty body stays empty.
            return body.empty() ? std::string() : std::string(kReplacement);
        case Decoder::Iconv:
            return decode_with_iconv(body, encoding.iconv_name);
    }
    // Every Decoder value returns inside the switch; this only gives the function a result after
    // it.
    return {};
}

}  // namespace tirva::api
