// A file's content hash as a round holds it: a SHA-256 written as 64 lowercase hex digits is kept
// as its 32 bytes (no allocation, cheap to copy); any other text (a server's odd value) is kept
// as given. Compared, ordered and read back exactly as its text.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tirva::sync {

class ContentHash {
  public:
    using Bytes = std::array<std::uint8_t, 32>;

    // The 32 bytes of exactly 64 lowercase hex digits; none for any other text.
    static std::optional<Bytes> bytes_of_hex(std::string_view text);

    ContentHash() = default;               // the empty text
    ContentHash(std::string_view text);    // NOLINT(google-explicit-constructor)
    ContentHash(const std::string& text);  // NOLINT(google-explicit-constructor)
    ContentHash(std::string&& text);       // NOLINT(google-explicit-constructor)
    ContentHash(const char* text);         // NOLINT(google-explicit-constructor)
    explicit ContentHash(const Bytes& bytes) : value_(bytes) {}

    // The text it was made from (lowercase hex for the bytes).
    std::string text() const;

    // Equal exactly when the texts are: 64 lowercase hex digits are always held as bytes.
    friend bool operator==(const ContentHash&, const ContentHash&) = default;
    // The byte order of the texts.
    friend std::strong_ordering operator<=>(const ContentHash& a, const ContentHash& b);
    friend std::ostream& operator<<(std::ostream& out, const ContentHash& hash);

  private:
    using HexChars = std::array<char, 64>;
    // The text, written into `chars` when held as bytes.
    std::string_view view(HexChars& chars) const;

    std::variant<std::string, Bytes> value_;
};

// The text of a hash that may be absent, as a stored row carries it.
std::optional<std::string> text_of(const std::optional<ContentHash>& hash);

}  // namespace tirva::sync
