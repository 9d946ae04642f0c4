/*
 * Hashes with SHA-256, encodes bytes as hex or base64url, and draws random bytes, using OpenSSL
 * for the digest, the randomness and the constant-time comparison. The one-shot hash functions
 * each run a fresh hasher through update and finish, and the text overloads forward to the byte
 * versions. A digest that cannot be set up throws, while a failed random draw comes back as an
 * error value, which the UUID builder passes on.
 */
#include "tirva/common/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include "tirva/common/try.hpp"

namespace tirva::common {
namespace {

// Writes the high half of each byte first: 0xa7 becomes "a7".
std::string to_hex(std::span<const unsigned char> digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (unsigned char byte : digest) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0f]);
    }
    return hex;
}

std::span<const std::byte> as_bytes(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

}  // namespace

struct Sha256::State {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // Only allocation failure can make these fail; that is a fault, not a value.
    if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 initialisation failed");
    }
}

// Defaulted here rather than in the class because destroying the state needs its complete type. A
// moved-from hasher holds no state, so it may only be destroyed or assigned to.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> bytes) {
    EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) { update(as_bytes(bytes)); }

// Finalises the OpenSSL context, which is not started again here: call it once, with no update
// afterwards.
std::array<std::byte, 32> Sha256::finish() {
    std::array<std::byte, 32> digest{};
    EVP_DigestFinal_ex(state_->context.get(), reinterpret_cast<unsigned char*>(digest.data()),
                       nullptr);
    return digest;
}

std::string Sha256::finish_hex() {
    const auto digest = finish();
    return to_hex(std::span(reinterpret_cast<const unsigned char*>(digest.data()), digest.size()));
}

std::string sha256_hex(std::string_view bytes) { return sha256_hex(as_bytes(bytes)); }

std::array<std::byte, 32> sha256_digest(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::string sha256_hex(std::span<const std::byte> bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish_hex();
}

std::string base64url_encode(std::span<const std::byte> bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The exact unpadded length, 4n/3 rounded up: 1, 2 and 3 bytes give 2, 3 and 4 characters.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    // Comparing i + 3 with the size, rather than i with size - 3, avoids unsigned wraparound on
    // inputs shorter than three bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto n = (std::to_integer<unsigned>(bytes[i]) << 16) |
                       (std::to_integer<unsigned>(bytes[i + 1]) << 8) |
                       std::to_integer<unsigned>(bytes[i + 2]);
        // Three bytes form 24 bits, read as four 6-bit indexes from the top: "Man" becomes "TWFu".
        out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63],
                kAlphabet[n & 63]};
    }
    // One leftover byte needs two characters and two need three, with the missing low bits zero:
    // the single byte 0xff becomes "_w".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned n = std::to_integer<unsigned>(bytes[i]) << 16;
        if (rest == 2) n |= std::to_integer<unsigned>(bytes[i + 1]) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        if (rest == 2) out += kAlphabet[(n >> 6) & 63];
    }
    return out;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
    // The lengths must match first, since the comparison reads that many bytes from both sides.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64url_encode(std::string_view bytes) { return base64url_encode(as_bytes(bytes)); }

std::expected<std::vector<std::byte>, std::string> random_bytes(std::size_t count) {
    std::vector<std::byte> bytes(count);
    // RAND_bytes takes an int count: fill larger buffers in pieces rather than truncate.
    constexpr std::size_t kMostPerCall = std::numeric_limits<int>::max();
    for (std::size_t done = 0; done < count;) {
        const std::size_t piece = std::min(count - done, kMostPerCall);
        auto* start = reinterpret_cast<unsigned char*>(bytes.data() + done);
        if (RAND_bytes(start, static_cast<int>(piece)) != 1) {
            return std::unexpected(std::string("the system's random source failed"));
        }
        done += piece;
    }
    return bytes;
}

std::expected<std::string, std::string> uuid_v4() {
    auto bytes = TIRVA_TRY(random_bytes(16));
    auto& b = bytes;
    // The masks keep the random low bits and fix the high ones: 0xa7 becomes 0x47 here, and 0xff
    // becomes 0xbf in byte 8.
    b[6] = (b[6] & std::byte{0x0f}) | std::byte{0x40};  // version 4
    b[8] = (b[8] & std::byte{0x3f}) | std::byte{0x80};  // RFC 4122 variant
    const std::string hex =
        to_hex(std::span(reinterpret_cast<const unsigned char*>(b.data()), b.size()));
    // Cuts the 32 digits into 8-4-4-4-12, so byte 6 opens the third group and byte 8 the fourth.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace tirva::common
