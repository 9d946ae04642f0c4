// application/x-www-form-urlencoded: the serializer and parser of the URL standard.
#include <algorithm>
#include <string>

#include "tirva/common/text.hpp"
#include "tirva/common/url.hpp"
#include "url_percent.hpp"

namespace tirva::common {
namespace {

bool is_kept_as_is(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

// '+' becomes a space before %XX decoding, so "%2B" still yields '+'.
std::string decode_component(std::string_view text) {
    std::string spaced(text);
    std::ranges::replace(spaced, '+', ' ');
    // Repair comes after decoding, because a character split over escapes, such as "%C3%A9", is
    // whole only then.
    return utf8_lossy(detail::percent_decode(spaced));
}

}  // namespace

std::string form_urlencode_component(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (is_kept_as_is(c)) {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            // Works byte by byte, so a two-byte UTF-8 character gives two escapes.
            detail::append_percent_escape(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

std::string form_urlencode(const FormPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Each pair adds at least '=', so `out` is empty only before the first one.
        if (!out.empty()) out += '&';
        out += form_urlencode_component(name);
        out += '=';
        out += form_urlencode_component(value);
    }
    return out;
}

FormPairs form_urldecode(std::string_view text) {
    FormPairs pairs;
    std::size_t start = 0;
    // At start == size the last round sees an empty pair and skips it; end + 1 then passes the
    // size and ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view pair = text.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) continue;
        // Splitting before decoding keeps an escaped '&' or '=' inside its component. Only the
        // first '=' splits: "a=b=c" gives "a" and "b=c", and "a" alone gives an empty value.
        const std::size_t equals = pair.find('=');
        const std::string_view name = pair.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
        pairs.emplace_back(decode_component(name), decode_component(value));
    }
    return pairs;
}

}  // namespace tirva::common
