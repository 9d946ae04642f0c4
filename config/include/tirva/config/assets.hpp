// The embedded web assets: Brotli-compressed files keyed by exact path, with the
// content-security-policy hashes of their inline scripts, and `AssetSource`, through which the
// desktop layer reads them (decompressed anew on every request).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tirva::config {

struct CspHash {
    enum class Kind { Script, Style };
    Kind kind;
    std::string value;  // "'sha256-<Base64 of the digest>'"
    bool operator==(const CspHash&) const = default;
};

struct EmbeddedAsset {
    std::span<const std::uint8_t> compressed;  // Brotli stream, built into the program
    std::size_t size = 0;                      // bytes after decompression
};

struct EmbeddedAssetTable {
    std::map<std::string, EmbeddedAsset, std::less<>> files;  // "/index.html" -> asset
    std::vector<CspHash> global_csp_hashes;                   // apply to every HTML asset
    std::map<std::string, std::vector<CspHash>, std::less<>> html_csp_hashes;
};

// The table the asset tool generated for this build.
EmbeddedAssetTable embedded_asset_table();

class AssetSource {
  public:
    explicit AssetSource(EmbeddedAssetTable table) : table_(std::move(table)) {}

    // Called when the desktop layer sets the application up; nothing to do.
    void on_setup() const {}

    // The asset at exactly `path` ("/index.html"), decompressed into a new buffer. Fails with
    // "asset not found: <path>" or, for data that is not the asset's Brotli stream,
    // "asset <path> cannot be decompressed: <why>".
    [[nodiscard]] std::expected<std::string, std::string> asset_bytes(std::string_view path) const;

    const std::map<std::string, EmbeddedAsset, std::less<>>& all_assets() const {
        return table_.files;
    }

    // The page's own hashes, then every global one.
    std::vector<CspHash> csp_hashes_for(std::string_view html_path) const;

    const EmbeddedAssetTable& table() const { return table_; }

  private:
    EmbeddedAssetTable table_;
};

// The media type to serve an asset under, from its extension.
std::string_view asset_media_type(std::string_view path);

}  // namespace tirva::config
