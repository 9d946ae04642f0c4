// Verification of minisign signatures (Ed25519): the prehashed form "ED" (BLAKE2b-512 of the
// file) and the legacy form "Ed" (the file itself), each with the global signature over the
// signature and its trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tirva::app {

// Standard base64 (with padding), strictly: any other character or a bad length is refused.
[[nodiscard]] std::expected<std::string, std::string> base64_decode(std::string_view text);

class MinisignPublicKey {
  public:
    // Accepts the base64 form of a whole public key file (a comment line and the key line), or
    // the key line alone. Anything else, the empty text included, is refused.
    [[nodiscard]] static std::expected<MinisignPublicKey, std::string> parse(std::string_view text);

    const std::array<std::uint8_t, 8>& key_id() const { return key_id_; }
    const std::array<std::uint8_t, 32>& key() const { return key_; }

  private:
    std::array<std::uint8_t, 8> key_id_{};
    std::array<std::uint8_t, 32> key_{};
};

// Checks that `signature_file` (the text of a .minisig file) signs the content of `file` with
// `key`, and gives the signature's trusted comment. Every defect is a failure saying why.
[[nodiscard]] std::expected<std::string, std::string> verify_minisign(
    const MinisignPublicKey& key, std::string_view signature_file,
    const std::filesystem::path& file);

}  // namespace tirva::app
