/*
 * Serves the web files built into the program from a table of Brotli-compressed entries. It
 * unpacks an entry on each request, joins a page's CSP hashes with the shared ones and picks a
 * media type from the path.
 */
#include "tirva/config/assets.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

namespace tirva::config {

std::expected<std::string, std::string> AssetSource::asset_bytes(std::string_view path) const {
    const auto found = table_.files.find(path);
    if (found == table_.files.end())
        return std::unexpected(fmt::format("asset not found: {}", path));
    const auto& asset = found->second;
    std::string bytes(asset.size, '\0');
    // Goes in as the room in the buffer and comes back as the bytes written. A stream longer than
    // the recorded size makes the decoder fail; a shorter one succeeds and is caught by comparing
    // this count.
    auto written = bytes.size();
    const auto result =
        BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &written,
                                reinterpret_cast<std::uint8_t*>(bytes.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || written != asset.size)
        return std::unexpected(fmt::format("asset {} cannot be decompressed: {}", path,
                                           result == BROTLI_DECODER_RESULT_SUCCESS
                                               ? "shorter than its recorded size"
                                               : "not a complete Brotli stream of its size"));
    return bytes;
}

std::vector<CspHash> AssetSource::csp_hashes_for(std::string_view html_path) const {
    std::vector<CspHash> hashes;
    if (const auto own = table_.html_csp_hashes.find(html_path);
        own != table_.html_csp_hashes.end())
        hashes = own->second;
    // The shared hashes are added even when the page has none of its own.
    hashes.insert(hashes.end(), table_.global_csp_hashes.begin(), table_.global_csp_hashes.end());
    return hashes;
}

std::string_view asset_media_type(std::string_view path) {
    const auto dot = path.rfind('.');
    // The extension starts at the last dot, so "app.min.js" counts as ".js". Case matters: "A.PNG"
    // gets the general binary type.
    const auto extension = dot == std::string_view::npos ? std::string_view{} : path.substr(dot);
    if (extension == ".html") return "text/html; charset=utf-8";
    if (extension == ".js" || extension == ".mjs") return "text/javascript";
    if (extension == ".css") return "text/css";
    if (extension == ".svg") return "image/svg+xml";
    if (extension == ".png") return "image/png";
    if (extension == ".json") return "application/json";
    return "application/octet-stream";
}

}  // namespace tirva::config
