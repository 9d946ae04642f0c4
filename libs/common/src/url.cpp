/*
 * Parses a URL string, optionally against a base URL, into stored components and writes them back
 * out as text. The input is cleaned first, then a state machine reads it byte by byte; its
 * handlers gather bytes in a shared buffer, fill in the result and pick the next state. Control
 * goes from the scheme to authority, host and port, or straight to a path, and then to query and
 * fragment. The driving loop advances the position after a handler returns, so a handler that
 * wants its byte read again by the next state steps back by one. The first error ends the parse.
 */
#include "tirva/common/url.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tirva/common/text.hpp"
#include "tirva/common/try.hpp"
#include "url_host.hpp"
#include "url_percent.hpp"

namespace tirva::common {
namespace {

using detail::append_percent_encoded;
using detail::EncodeSet;

// Bytes are returned as 0 to 255, so -1 cannot be mistaken for input.
constexpr int eof = -1;

std::unexpected<UrlError> fail(std::string_view reason) {
    return std::unexpected(UrlError{"invalid URL: " + std::string(reason)});
}

// The answer steers several states: whether '\' counts as a slash, whether the host state accepts
// an empty host, and how hosts and queries are encoded.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// Other schemes yield nullopt, which compares unequal to a parsed port, so port() keeps the
// number.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Takes an int so that eof can be passed in; it fails both range tests.
bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }

bool is_windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
    return is_windows_drive_letter(text) && text[1] == ':';
}

// The letter must fill a whole segment: "C:/x" and "C|" match, while "C:x" does not, because its
// third byte is no delimiter.
bool starts_with_windows_drive_letter(std::string_view text) {
    return text.size() >= 2 && is_windows_drive_letter(text.substr(0, 2)) &&
           (text.size() == 2 || std::string_view{"/\\?#"}.contains(text[2]));
}

bool is_single_dot_segment(std::string_view segment) {
    return segment == "." || ascii_lowercase(segment) == "%2e";
}

// Escapes in a path are not decoded while parsing, so the encoded spellings are compared as text.
// Lower-casing first makes "%2E" match too.
bool is_double_dot_segment(std::string_view segment) {
    const std::string lower = ascii_lowercase(segment);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Invalid UTF-8 made lossy, leading and trailing C0 controls and spaces stripped, and every
// tab, LF and CR removed.
std::string clean_input(std::string_view input) {
    const std::string text = utf8_lossy(input);
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // at either end would be stripped.
    const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    const auto first = std::ranges::find_if_not(text, is_c0_or_space);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), is_c0_or_space).base();
    std::string out;
    // When the text holds nothing but strippable bytes, first is the end and last the beginning.
    // The "<" test then skips the loop, where "!=" would run out of bounds.
    for (auto it = first; it < last; ++it) {
        if (*it != '\t' && *it != '\n' && *it != '\r') out += *it;
    }
    return out;
}

}  // namespace

// The basic URL parser of the URL standard, as a state machine over the bytes of the input
// (non-ASCII bytes only ever get percent-encoded, so UTF-8 passes through byte by byte).
class UrlParser {
  public:
    // The input is copied, but the base is held by pointer and has to outlive the parser. It may
    // be null.
    UrlParser(std::string_view input, const Url* base) : input_(clean_input(input)), base_(base) {}

    [[nodiscard]] std::expected<Url, UrlError> run() {
        while (true) {
            TIRVA_TRY(run_state());
            if (pointer_ >= std::ssize(input_)) return std::move(url_);
            ++pointer_;
        }
    }

  private:
    enum class State {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
    };
    using Step = std::expected<void, UrlError>;

    std::string input_;
    const Url* base_;
    Url url_;
    State state_ = State::scheme_start;
    // Signed, because a handler that wants byte 0 read next leaves -1 here for the loop to
    // increment.
    std::ptrdiff_t pointer_ = 0;
    // Bytes of the component being read. A state that finishes a component clears it for the next
    // one, except that file_host() leaves a drive letter in it for path().
    std::string buffer_;
    bool at_sign_seen_ = false;
    // Set between '[' and ']', where a ':' belongs to an IPv6 address and does not start a port.
    bool inside_brackets_ = false;
    // Stays set across later '@' signs, so whatever follows the first ':' goes to the password.
    bool password_token_seen_ = false;

    int c() const {
        return pointer_ >= 0 && pointer_ < std::ssize(input_)
                   ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)])
                   : eof;
    }
    // The input after the current byte.
    std::string_view remaining() const {
        // The clamp gives an empty view at the end of the input, where substr would otherwise
        // throw for a start beyond the size.
        return std::string_view{input_}.substr(std::min(input_.size(), std::size_t(pointer_ + 1)));
    }
    // The input from the current byte on.
    std::string_view from_pointer() const {
        return std::string_view{input_}.substr(std::min(input_.size(), std::size_t(pointer_)));
    }
    // Depends on the scheme already stored in url_, so a handler must set the scheme before it
    // relies on this or on is_slash().
    bool special() const { return url_.is_special(); }
    // '/', or '\' in special schemes, which treat it the same.
    bool is_slash(int ch) const { return ch == '/' || (special() && ch == '\\'); }

    // Needs a non-null base_. The states that call it are entered only after a check for one.
    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }

    // A lone drive letter in a file URL is kept, so ".." cannot climb above "C:". On an empty path
    // nothing happens, so surplus ".." segments are dropped.
    void shorten_path() {
        if (url_.scheme_ == "file" && url_.path_.size() == 1 &&
            is_normalized_windows_drive_letter(url_.path_[0])) {
            return;
        }
        if (!url_.path_.empty()) url_.path_.pop_back();
    }

    // Sets an empty but present query, which query() needs because it dereferences the optional.
    // This also replaces a query copied from the base.
    void start_query() {
        url_.query_ = "";
        state_ = State::query;
    }
    void start_fragment() {
        url_.fragment_ = "";
        state_ = State::fragment;
    }

    [[nodiscard]] Step run_state() {
        switch (state_) {
            case State::scheme_start:
                return scheme_start();
            case State::scheme:
                return scheme();
            case State::no_scheme:
                return no_scheme();
            case State::special_relative_or_authority:
                return special_relative_or_authority();
            case State::path_or_authority:
                return path_or_authority();
            case State::relative:
                return relative();
            case State::relative_slash:
                return relative_slash();
            case State::special_authority_slashes:
                return special_authority_slashes();
            case State::special_authority_ignore_slashes:
                return special_authority_ignore();
            case State::authority:
                return authority();
            case State::host:
                return host();
            case State::port:
                return port();
            case State::file:
                return file();
            case State::file_slash:
                return file_slash();
            case State::file_host:
                return file_host();
            case State::path_start:
                return path_start();
            case State::path:
                return path();
            case State::opaque_path:
                return opaque_path();
            case State::query:
                return query();
            case State::fragment:
                return fragment();
        }
        return {};
    }

    [[nodiscard]] Step scheme_start() {
        if (is_ascii_alpha(c())) {
            buffer_ += ascii_lower(static_cast<char>(c()));
            state_ = State::scheme;
        } else {
            state_ = State::no_scheme;
            // Steps back so that no_scheme() sees this same byte, which may be the '#' it tests
            // for.
            --pointer_;
        }
        return {};
    }

    [[nodiscard]] Step scheme() {
        const int ch = c();
        if (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
            buffer_ += ascii_lower(static_cast<char>(ch));
            return {};
        }
        if (ch != ':') {  // not a scheme after all: start over as a relative reference
            buffer_.clear();
            state_ = State::no_scheme;
            // The loop's increment turns this into 0, so the whole input is read again.
            // "img/a.png" gets here at the '/', and a plain "abc" at eof.
            pointer_ = -1;
            return {};
        }
        url_.scheme_ = std::exchange(buffer_, {});
        // Tested before the special() branches, because "file" is special as well but has its own
        // slash and host states.
        if (url_.scheme_ == "file") {
            state_ = State::file;
        } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            // With the same special scheme as the base, "http:x" can still be a relative
            // reference.
            state_ = State::special_relative_or_authority;
        } else if (special()) {
            state_ = State::special_authority_slashes;
        } else if (remaining().starts_with('/')) {
            state_ = State::path_or_authority;
            ++pointer_;
        } else {
            // Has to exist before opaque_path() runs, which appends through the optional.
            url_.opaque_path_ = "";
            state_ = State::opaque_path;
        }
        return {};
    }

    [[nodiscard]] Step no_scheme() {
        if (!base_) return fail("missing scheme");
        // Against an opaque base just a fragment can be resolved: "#x" on "mailto:a" gives
        // "mailto:a#x", and other input fails, empty input included.
        if (base_->opaque_path_) {
            if (c() != '#') return fail("cannot resolve against a base with an opaque path");
            url_.scheme_ = base_->scheme_;
            url_.opaque_path_ = base_->opaque_path_;
            url_.query_ = base_->query_;
            start_fragment();
            return {};
        }
        state_ = base_->scheme_ == "file" ? State::file : State::relative;
        --pointer_;
        return {};
    }

    [[nodiscard]] Step special_relative_or_authority() {
        // Two slashes start a new authority. With one or none, as in "http:/x", the rest is
        // resolved against the base and keeps its host.
        if (c() == '/' && remaining().starts_with('/')) {
            state_ = State::special_authority_ignore_slashes;
            ++pointer_;
        } else {
            state_ = State::relative;
            --pointer_;
        }
        return {};
    }

    [[nodiscard]] Step path_or_authority() {
        if (c() == '/') {
            state_ = State::authority;
        } else {
            state_ = State::path;
            --pointer_;
        }
        return {};
    }

    [[nodiscard]] Step relative() {
        // Set before is_slash() is called, because the scheme decides whether '\' is a slash here.
        url_.scheme_ = base_->scheme_;
        const int ch = c();
        if (is_slash(ch)) {
            state_ = State::relative_slash;
            return {};
        }
        copy_authority_from_base();
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (ch == '?') {
            start_query();
        } else if (ch == '#') {
            start_fragment();
        } else if (ch != eof) {
            url_.query_.reset();
            shorten_path();
            state_ = State::path;
            --pointer_;
        }
        return {};
    }

    // Runs on the byte after a leading slash. "//h" brings its own authority, while "/x" takes the
    // base's authority and builds its path from nothing.
    [[nodiscard]] Step relative_slash() {
        if (special() && (c() == '/' || c() == '\\')) {
            state_ = State::special_authority_ignore_slashes;
        } else if (c() == '/') {
            state_ = State::authority;
        } else {
            copy_authority_from_base();
            state_ = State::path;
            --pointer_;
        }
        return {};
    }

    [[nodiscard]] Step special_authority_slashes() {
        state_ = State::special_authority_ignore_slashes;
        if (c() == '/' && remaining().starts_with('/')) {
            ++pointer_;
        } else {
            --pointer_;
        }
        return {};
    }

    [[nodiscard]] Step special_authority_ignore() {
        if (c() != '/' && c() != '\\') {
            state_ = State::authority;
            --pointer_;
        }
        return {};
    }

    // Collects "user:password@" when there is an '@'; then rewinds for the host.
    [[nodiscard]] Step authority() {
        const int ch = c();
        if (ch == '@') {
            // Another '@' shows that the previous one belonged to the credentials. For "a@b@h" the
            // first flushes "a", the second turns "b" into "%40b", and the username ends as
            // "a%40b" with host "h".
            if (at_sign_seen_) buffer_.insert(0, "%40");
            at_sign_seen_ = true;
            for (const char byte : buffer_) {
                // Drops just the first ':', the separator; later ones are appended to the
                // password.
                if (byte == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                                       static_cast<unsigned char>(byte), EncodeSet::userinfo);
            }
            buffer_.clear();
        } else if (ch == eof || is_slash(ch) || ch == '?' || ch == '#') {
            if (at_sign_seen_ && buffer_.empty()) return fail("credentials without a host");
            // Goes back over the collected bytes, plus one for the loop's increment, so host()
            // starts right after the last '@' or at the start of the authority. The count is right
            // because the buffer holds one character per input byte here; "%40" is inserted just
            // before a flush.
            pointer_ -= std::ssize(buffer_) + 1;
            buffer_.clear();
            state_ = State::host;
        } else {
            buffer_ += static_cast<char>(ch);
        }
        return {};
    }

    [[nodiscard]] Step set_host_from_buffer() {
        auto parsed = TIRVA_TRY(detail::parse_host(buffer_, !special()));
        url_.host_ = std::move(parsed);
        buffer_.clear();
        return {};
    }

    [[nodiscard]] Step host() {
        const int ch = c();
        if (ch == ':' && !inside_brackets_) {
            if (buffer_.empty()) return fail("empty host");
            state_ = State::port;
            return set_host_from_buffer();
        }
        if (ch == eof || is_slash(ch) || ch == '?' || ch == '#') {
            --pointer_;
            if (special() && buffer_.empty()) return fail("empty host");
            state_ = State::path_start;
            return set_host_from_buffer();
        }
        if (ch == '[') inside_brackets_ = true;
        if (ch == ']') inside_brackets_ = false;
        buffer_ += static_cast<char>(ch);
        return {};
    }

    [[nodiscard]] Step port() {
        const int ch = c();
        if (is_ascii_digit(ch)) {
            buffer_ += static_cast<char>(ch);
            return {};
        }
        if (ch != eof && !is_slash(ch) && ch != '?' && ch != '#') return fail("invalid port");
        if (!buffer_.empty()) {
            std::uint32_t number = 0;
            for (const char digit : buffer_) {
                number = number * 10 + static_cast<std::uint32_t>(digit - '0');
                // Checked after each digit, so a long run of digits is refused before the 32-bit
                // number can overflow. Leading zeros do no harm: "0080" is 80.
                if (number > 65535) return fail("port out of range");
            }
            const auto value = static_cast<std::uint16_t>(number);
            url_.port_ = value == default_port(url_.scheme_) ? std::nullopt
                                                             : std::optional<std::uint16_t>(value);
            buffer_.clear();
        }
        state_ = State::path_start;
        --pointer_;
        return {};
    }

    [[nodiscard]] Step file() {
        url_.scheme_ = "file";
        url_.host_ = "";
        const int ch = c();
        if (ch == '/' || ch == '\\') {
            state_ = State::file_slash;
            return {};
        }
        if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            url_.path_ = base_->path_;
            url_.query_ = base_->query_;
            if (ch == '?') {
                start_query();
                return {};
            }
            if (ch == '#') {
                start_fragment();
                return {};
            }
            if (ch == eof) return {};
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(from_pointer())) {
                shorten_path();
            } else {
                url_.path_.clear();
            }
        }
        state_ = State::path;
        --pointer_;
        return {};
    }

    [[nodiscard]] Step file_slash() {
        if (c() == '/' || c() == '\\') {
            state_ = State::file_host;
            return {};
        }
        if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_[0])) {
                url_.path_.push_back(base_->path_[0]);
            }
        }
        state_ = State::path;
        --pointer_;
        return {};
    }

    [[nodiscard]] Step file_host() {
        const int ch = c();
        if (ch != eof && ch != '/' && ch != '\\' && ch != '?' && ch != '#') {
            buffer_ += static_cast<char>(ch);
            return {};
        }
        --pointer_;
        if (is_windows_drive_letter(buffer_)) {  // "file://C:/": the drive is the path's start
            state_ = State::path;
            // The buffer is left filled, because path() continues it as the first segment.
            // Clearing it here would lose the drive.
            return {};
        }
        state_ = State::path_start;
        // Handled before host parsing, which rejects an empty domain.
        if (buffer_.empty()) {
            url_.host_ = "";
            return {};
        }
        if (auto step = set_host_from_buffer(); !step) return step;
        if (url_.host_ == "localhost") url_.host_ = "";
        return {};
    }

    [[nodiscard]] Step path_start() {
        const int ch = c();
        if (special()) {
            state_ = State::path;
            if (ch != '/' && ch != '\\') --pointer_;
        } else if (ch == '?') {
            start_query();
        } else if (ch == '#') {
            start_fragment();
        } else if (ch != eof) {
            state_ = State::path;
            if (ch != '/') --pointer_;
        }
        return {};
    }

    // Collects one segment; "." and ".." (also as "%2e") are resolved when it ends.
    [[nodiscard]] Step path() {
        const int ch = c();
        if (ch != eof && !is_slash(ch) && ch != '?' && ch != '#') {
            append_percent_encoded(buffer_, static_cast<unsigned char>(ch), EncodeSet::path);
            return {};
        }
        if (is_double_dot_segment(buffer_)) {
            shorten_path();
            // A final ".." leaves an empty segment so that the path ends in a slash: "/a/b/.."
            // becomes "/a/". With a slash after it, the next segment follows anyway. A final "."
            // is treated alike.
            if (!is_slash(ch)) url_.path_.emplace_back();
        } else if (is_single_dot_segment(buffer_)) {
            if (!is_slash(ch)) url_.path_.emplace_back();
        } else {
            // Rewrites "C|" to "C:" in the first segment, the form that shorten_path() and
            // file_slash() look for.
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
                buffer_[1] = ':';
            }
            url_.path_.push_back(buffer_);
        }
        buffer_.clear();
        // After a slash neither test matches and the state stays path, ready for the next segment.
        if (ch == '?') start_query();
        if (ch == '#') start_fragment();
        return {};
    }

    // Bytes go straight into the result without being split into segments, so slashes and ".."
    // stay as written.
    [[nodiscard]] Step opaque_path() {
        const int ch = c();
        if (ch == '?') {
            start_query();
        } else if (ch == '#') {
            start_fragment();
        } else if (ch == ' ' && (remaining().starts_with('?') || remaining().starts_with('#'))) {
            // Written encoded so that the path does not end in a space that could be trimmed.
            *url_.opaque_path_ += "%20";
        } else if (ch != eof) {
            append_percent_encoded(*url_.opaque_path_, static_cast<unsigned char>(ch),
                                   EncodeSet::c0_control);
        }
        return {};
    }

    // Just '#' ends the query; a further '?' is ordinary data. The scheme selects which bytes are
    // encoded.
    [[nodiscard]] Step query() {
        const int ch = c();
        if (ch == '#') {
            start_fragment();
        } else if (ch != eof) {
            append_percent_encoded(*url_.query_, static_cast<unsigned char>(ch),
                                   special() ? EncodeSet::special_query : EncodeSet::query);
        }
        return {};
    }

    [[nodiscard]] Step fragment() {
        if (c() != eof) {
            append_percent_encoded(*url_.fragment_, static_cast<unsigned char>(c()),
                                   EncodeSet::fragment);
        }
        return {};
    }
};

// With a null base, input that has no scheme of its own fails.
std::expected<Url, UrlError> Url::parse(std::string_view input, const Url* base) {
    return UrlParser(input, base).run();
}

std::string Url::href() const {
    std::string out = protocol();
    if (host_) {
        out += "//";
        // A password without a username is still written, as ":p@".
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) out += ':' + password_;
            out += '@';
        }
        out += host();
    } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
        out += "/.";  // keeps "//" at the start of the path from reading as a host
    }
    out += pathname();
    // Tests presence, not content, so a bare '?' or '#' survives a round trip, though search() and
    // hash() return "" for it.
    if (query_) out += '?' + *query_;
    if (fragment_) out += '#' + *fragment_;
    return out;
}

std::string Url::origin() const {
    if (scheme_ == "blob") {
        // A blob URL's path is the URL of what created it; only an http(s) one lends its origin.
        const auto inner = parse(pathname());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https"))
            return inner->origin();
        return "null";
    }
    if (!is_special() || scheme_ == "file") return "null";
    return protocol() + "//" + host();
}

std::string Url::protocol() const { return scheme_ + ':'; }

// Includes the port when one is stored, which port() ensures is not the scheme's default;
// hostname() leaves it out.
std::string Url::host() const {
    if (!host_) return "";
    return port_ ? *host_ + ':' + std::to_string(*port_) : *host_;
}

std::string Url::hostname() const { return host_.value_or(""); }

// A slash goes before each segment, so no segments give "" and one empty segment gives "/".
std::string Url::pathname() const {
    if (opaque_path_) return *opaque_path_;
    std::string out;
    for (const std::string& segment : path_) out += '/' + segment;
    return out;
}

std::string Url::search() const { return query_ && !query_->empty() ? '?' + *query_ : ""; }

std::string Url::hash() const { return fragment_ && !fragment_->empty() ? '#' + *fragment_ : ""; }

bool Url::is_special() const { return is_special_scheme(scheme_); }

// An absent query gives an empty list, so callers need not test for one.
std::vector<std::pair<std::string, std::string>> Url::query_pairs() const {
    return query_ ? form_urldecode(*query_) : FormPairs{};
}

}  // namespace tirva::common
