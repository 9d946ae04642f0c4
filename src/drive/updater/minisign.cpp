/*
 * Checks a file against a minisign signature and yields the signed trusted comment.
 * verify_minisign splits the signature text into its fields, compares the key id, rebuilds the
 * message that was signed from the file, and verifies two Ed25519 signatures: one over that
 * message, one over the first signature joined with the trusted comment. The public key comes from
 * MinisignPublicKey::parse, and both parsers rest on base64_decode and next_line. Errors travel
 * back as text, and the comment is returned only after both signatures hold.
 */
#include "updater/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "tirva/common/file_io.hpp"
#include "tirva/common/try.hpp"

namespace tirva::app {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kSignatureSize = 64;
// Above any archive the updater accepts.
constexpr std::uint64_t kMaxSignedFileBytes = std::uint64_t{1} << 30;

// Gives -1 for "=" as well, so padding anywhere but at the end fails the decoding.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Splits off the next line (without its "\n" and a "\r" before it).
std::string_view next_line(std::string_view& text) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    // Without a "\n" the rest of the text is the line and nothing remains. Further calls then give
    // empty lines, so a missing line looks like an empty one.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The signatures and the key id are held as raw bytes, already decoded from base64.
struct SignatureFile {
    std::string algorithm;  // "Ed" or "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::string signature;  // 64 bytes
    std::string trusted_comment;
    std::string global_signature;  // 64 bytes
};

[[nodiscard]] std::expected<SignatureFile, std::string> parse_signature_file(
    std::string_view text) {
    if (!next_line(text).starts_with(kUntrustedPrefix)) {
        return std::unexpected("the signature has no untrusted comment line");
    }
    // Each call takes one line off the text, so these three reads must stay in the order of the
    // file. A missing signature line is empty, which base64_decode refuses.
    const auto signature = TIRVA_TRY(base64_decode(next_line(text)));
    const auto trusted = next_line(text);
    const auto global = TIRVA_TRY(base64_decode(next_line(text)));
    // 2 bytes of algorithm, 8 of key id and 64 of signature make 74; the offsets 2 and 10 below
    // depend on this check.
    if (signature.size() != 2 + 8 + kSignatureSize) {
        return std::unexpected("the signature line has the wrong length");
    }
    SignatureFile file;
    file.algorithm = signature.substr(0, 2);
    if (file.algorithm != "Ed" && file.algorithm != "ED") {
        return std::unexpected("unknown signature algorithm");
    }
    std::memcpy(file.key_id.data(), signature.data() + 2, 8);
    file.signature = signature.substr(10);
    if (!trusted.starts_with(kTrustedPrefix)) {
        return std::unexpected("the signature has no trusted comment line");
    }
    file.trusted_comment = trusted.substr(kTrustedPrefix.size());
    if (global.size() != kSignatureSize) {
        return std::unexpected("the global signature has the wrong length");
    }
    // One blank line after the fourth is accepted; a second one leaves text behind and is refused.
    if (!next_line(text).empty() || !text.empty()) {
        return std::unexpected("the signature has text after its fourth line");
    }
    file.global_signature = global;
    return file;
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextFree>;

// Ed25519 hashes internally, so no digest is named and the whole message is passed in one call.
// EVP_DigestVerify can also return a negative value on errors, hence the comparison with 1.
bool ed25519_verifies(const MinisignPublicKey& key, std::string_view message,
                      std::string_view signature) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key().data(), key.key().size()));
    MdContext context(EVP_MD_CTX_new());
    if (!pkey || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

// What the signature covers: BLAKE2b-512 of the file for "ED", the file itself for "Ed".
[[nodiscard]] std::expected<std::string, std::string> signed_message(
    const std::string& algorithm, const std::filesystem::path& file) {
    // The one-shot verification needs the message in memory, so the file is loaded whole here. For
    // "ED" it is hashed block by block, and only the digest is kept.
    if (algorithm == "Ed") {
        auto content = common::read_whole_file(file, kMaxSignedFileBytes);
        if (!content) return std::unexpected(content.error().message);
        return std::move(*content);
    }
    MdContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_blake2b512(), nullptr) != 1) {
        return std::unexpected("BLAKE2b-512 is not available");
    }
    const auto read =
        common::read_file_blocks(file, kMaxSignedFileBytes, [&](std::string_view block) {
            EVP_DigestUpdate(context.get(), block.data(), block.size());
        });
    if (!read) return std::unexpected(read.error().message);
    std::string digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int size = 0;
    EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &size);
    // The buffer has room for the largest digest; BLAKE2b-512 fills 64 bytes.
    digest.resize(size);
    return digest;
}

}  // namespace

// Strict decoding: line breaks, spaces and missing padding are refused, and so is empty text.
std::expected<std::string, std::string> base64_decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::unexpected("invalid base64 length");
    std::size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
    std::string bytes;
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const int value = base64_value(text[i]);
        if (value < 0) return std::unexpected("invalid base64 character");
        // High bits fall off the left as the value grows, which does no harm: at most 12 bits are
        // pending at a time. For "TWE=", 19 and 22 give 12 bits, of which the top 8 are 77 ("M")
        // and 4 remain; adding 4 makes 10 bits, giving 97 ("a") with 2 left.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            bytes.push_back(static_cast<char>((bits >> bit_count) & 0xff));
        }
    }
    // The leftover bits must be zero, so that bytes have one accepted spelling: "TWE=" passes,
    // while "TWF=" leaves the bits 01 and is refused.
    if ((bits & ((1u << bit_count) - 1)) != 0) return std::unexpected("invalid base64 padding");
    return bytes;
}

std::expected<MinisignPublicKey, std::string> MinisignPublicKey::parse(std::string_view text) {
    std::string decoded_file;
    std::string_view key_line = text;
    // Accepts either the bare key line or a whole key file encoded once more in base64. A bare key
    // line also decodes, but does not start with the comment prefix, so it is used as it stands.
    if (auto decoded = base64_decode(text); decoded && decoded->starts_with(kUntrustedPrefix)) {
        // key_line will point into this string, so it must outlive the block.
        decoded_file = std::move(*decoded);
        std::string_view lines = decoded_file;
        next_line(lines);
        key_line = next_line(lines);
        if (!next_line(lines).empty() || !lines.empty()) {
            return std::unexpected("the public key has text after its key line");
        }
    }
    const auto bytes = base64_decode(key_line);
    // 2 bytes of algorithm, 8 of key id and 32 of key make 42.
    if (!bytes || bytes->size() != 42 || !bytes->starts_with("Ed")) {
        return std::unexpected("not a minisign public key");
    }
    MinisignPublicKey key;
    std::memcpy(key.key_id_.data(), bytes->data() + 2, 8);
    std::memcpy(key.key_.data(), bytes->data() + 10, 32);
    return key;
}

std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key,
                                                        std::string_view signature_file,
                                                        const std::filesystem::path& file) {
    const auto signature = TIRVA_TRY(parse_signature_file(signature_file));
    // Compared before the file is read, so a signature by another key gets its own message and
    // costs no hashing.
    if (signature.key_id != key.key_id()) {
        return std::unexpected("the signature was made with another key");
    }
    const auto message = TIRVA_TRY(signed_message(signature.algorithm, file));
    if (!ed25519_verifies(key, message, signature.signature)) {
        return std::unexpected("the signature does not match the file");
    }
    // The first signature does not cover the trusted comment. This one covers the 64 raw signature
    // bytes followed by the comment without its prefix, which ties the comment to this signature.
    if (!ed25519_verifies(key, signature.signature + signature.trusted_comment,
                          signature.global_signature)) {
        return std::unexpected("the trusted comment is not signed");
    }
    return signature.trusted_comment;
}

}  // namespace tirva::app
