/*
 * Turns a server's non-success answer into an `ApiError` and an `ApiError` into display text.
 * `send_request` passes the status, content type and body to `map_error_response`, where the
 * status alone picks the kind and the decoded body supplies the text. `display_api_error` later
 * puts a prefix for the kind before that text. The functions keep no state, so they need no order
 * of calls.
 */
#include "tirva/api/api_error.hpp"

#include <fmt/format.h>

#include <string_view>

#include "tirva/api/body_text.hpp"

namespace tirva::api {
namespace {

// Standard reason phrases of the HTTP status registry.
std::string_view reason_phrase(int status) {
    // The phrases are string literals, so the returned view stays valid after the call. A status
    // without a case, such as 306 or 599, gets the placeholder at the end, so the result is never
    // empty.
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "<unknown status code>";
    }
}

}  // namespace

std::string display_api_error(const ApiError& error) {
    switch (error.kind()) {
        case ApiError::Kind::Transient:
            return "transient error: " + error.message();
        case ApiError::Kind::Conflict:
            return "conflict: " + error.message();
        case ApiError::Kind::Auth:
            return "authentication error: " + error.message();
        case ApiError::Kind::Terminal:
            return "terminal error: " + error.message();
        case ApiError::Kind::Deleted:
            return "deleted: " + error.message();
        case ApiError::Kind::CursorExpired:
            // This kind is created without a text, so there is no message to append.
            return "cursor expired";
    }
    // Reached only if the kind holds none of the values above. The switch has no default, which
    // lets a compiler warn when a new kind is added but not handled here.
    return {};
}

std::string status_line(int status) { return fmt::format("{} {}", status, reason_phrase(status)); }

// The order of the checks matters: 410, 401 and 404 return before the status line is put in front
// of the text, and whatever no check claims ends as terminal, for example 400, 408 or a redirect
// that was not followed.
ApiError map_error_response(int status, std::string_view content_type, std::string_view body) {
    // Tested before the body is decoded, because this kind carries no text.
    if (status == 410) return ApiError::cursor_expired();
    std::string charset = charset_of_media_type(content_type);
    // Without a charset in the content type, or without a content type at all, the body is read as
    // UTF-8.
    std::string text = decode_body_text(body, charset.empty() ? "utf-8" : charset);
    if (status == 401) return ApiError::auth(std::move(text));
    if (status == 404) return ApiError::deleted(std::move(text));
    // A 503 with the body "busy" gives "503 Service Unavailable: busy". An empty body, which is
    // also what `send_request` passes when reading it failed, leaves the text ending in ": ".
    std::string message = fmt::format("{}: {}", status_line(status), text);
    if (status == 409 || status == 412 || status == 422) return ApiError::conflict(message);
    if (status == 429 || (status >= 500 && status <= 599)) return ApiError::transient(message);
    return ApiError::terminal(message);
}

std::string unquote_etag(std::string_view text) {
    // The size check keeps a lone quote, which is both first and last character, from counting as
    // a pair. A weak tag such as W/"abc" starts with W and is returned unchanged.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        // For the five characters "abc" with their quotes this takes three from index 1, giving
        // abc; a bare pair of quotes gives an empty string.
        return std::string(text.substr(1, text.size() - 2));
    }
    return std::string(text);
}

}  // namespace tirva::api
