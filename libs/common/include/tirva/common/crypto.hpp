// SHA-256 (64 lowercase hex), base64url without padding, random bytes from the OS and UUID v4.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tirva::common {

// Incremental SHA-256; `finish_hex` ends it and gives 64 lowercase hex characters.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::span<const std::byte> bytes);
    void update(std::string_view bytes);
    std::string finish_hex();
    // Ends the hash and gives the 32 raw bytes of the digest.
    std::array<std::byte, 32> finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string sha256_hex(std::string_view bytes);
std::string sha256_hex(std::span<const std::byte> bytes);
std::array<std::byte, 32> sha256_digest(std::string_view bytes);

std::string base64url_encode(std::span<const std::byte> bytes);
std::string base64url_encode(std::string_view bytes);

// Whether `a` and `b` hold the same bytes, in a time that depends on their lengths only: for
// secrets that an outsider may try to guess byte by byte.
bool constant_time_equals(std::string_view a, std::string_view b);

// `count` bytes from the operating system's random source, or why none could be had.
[[nodiscard]] std::expected<std::vector<std::byte>, std::string> random_bytes(std::size_t count);

// A random version-4 UUID in its lowercase hyphenated form.
[[nodiscard]] std::expected<std::string, std::string> uuid_v4();

}  // namespace tirva::common
