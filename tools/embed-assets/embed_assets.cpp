// Compresses the web assets named in a list file with Brotli (quality 11), checks that each
// decompresses to its source, and writes a C++ source with the asset table and the CSP hashes
// of the HTML assets' inline scripts.
//
// Usage: tirva-embed-assets --list FILE --root DIR --out FILE [--replace TOKEN=VALUE]...
// Each list line is "<asset path> <source file relative to DIR>"; '#' starts a comment line.
// Every TOKEN in a source is replaced by VALUE before compression.

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tirva/common/atomic_file.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/file_io.hpp"
#include "tirva/common/text.hpp"
#include "tirva/common/try.hpp"

namespace {

struct Options {
    std::filesystem::path list;
    std::filesystem::path root;
    std::filesystem::path out;
    std::vector<std::pair<std::string, std::string>> replacements;
};

struct Asset {
    std::string path;
    std::string source;
    std::string bytes;
    std::string compressed;
};

using Result = std::expected<void, std::string>;

// The largest asset the table takes.
constexpr std::uint64_t kMaxAssetBytes = 64 * 1024 * 1024;

[[nodiscard]] std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    auto bytes = tirva::common::read_whole_file(path, kMaxAssetBytes);
    if (!bytes) return std::unexpected(bytes.error().message);
    return std::move(*bytes);
}

[[nodiscard]] std::expected<Options, std::string> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) return std::unexpected(fmt::format("{} needs a value", flag));
        const std::string value = argv[++i];
        if (flag == "--list") {
            options.list = value;
        } else if (flag == "--root") {
            options.root = value;
        } else if (flag == "--out") {
            options.out = value;
        } else if (flag == "--replace") {
            const auto equals = value.find('=');
            if (equals == std::string::npos || equals == 0)
                return std::unexpected(fmt::format("--replace {}: expected TOKEN=VALUE", value));
            options.replacements.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else {
            return std::unexpected(fmt::format("unknown option {}", flag));
        }
    }
    if (options.list.empty() || options.root.empty() || options.out.empty())
        return std::unexpected(
            "usage: tirva-embed-assets --list FILE --root DIR --out FILE "
            "[--replace TOKEN=VALUE]...");
    return options;
}

bool plain_path(const std::string& path) {
    return path.size() > 1 && path.front() == '/' && path.find("//") == std::string::npos &&
           path.find_first_not_of(
               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
               "0123456789/._-") == std::string::npos;
}

[[nodiscard]] std::expected<std::vector<Asset>, std::string> read_list(const Options& options) {
    std::ifstream file(options.list);
    if (!file) return std::unexpected(fmt::format("cannot open {}", options.list.string()));
    std::vector<Asset> assets;
    std::set<std::string> paths;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        std::istringstream fields(line);
        Asset asset;
        if (!(fields >> asset.path) || asset.path.front() == '#') continue;
        std::string extra;
        if (!(fields >> asset.source) || (fields >> extra))
            return std::unexpected(fmt::format("{}:{}: expected \"<asset path> <source file>\"",
                                               options.list.string(), number));
        if (!plain_path(asset.path))
            return std::unexpected(
                fmt::format("{}:{}: asset path \"{}\" must start with '/' and "
                            "hold only [A-Za-z0-9/._-]",
                            options.list.string(), number, asset.path));
        if (!paths.insert(asset.path).second)
            return std::unexpected(fmt::format("{}:{}: asset path \"{}\" listed twice",
                                               options.list.string(), number, asset.path));
        assets.push_back(std::move(asset));
    }
    if (file.bad()) return std::unexpected(fmt::format("cannot read {}", options.list.string()));
    return assets;
}

void replace_all(std::string& text, const std::string& token, const std::string& value) {
    for (auto at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

[[nodiscard]] std::expected<std::string, std::string> compress(const Asset& asset) {
    std::string compressed(BrotliEncoderMaxCompressedSize(asset.bytes.size()) + 16, '\0');
    auto size = compressed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               asset.bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(asset.bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(compressed.data())))
        return std::unexpected(fmt::format("{}: Brotli compression failed", asset.source));
    compressed.resize(size);

    std::string round_trip(asset.bytes.size(), '\0');
    auto written = round_trip.size();
    if (BrotliDecoderDecompress(
            compressed.size(), reinterpret_cast<const std::uint8_t*>(compressed.data()), &written,
            reinterpret_cast<std::uint8_t*>(round_trip.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        written != asset.bytes.size() || round_trip != asset.bytes)
        return std::unexpected(fmt::format("{}: does not decompress to its source", asset.source));
    return compressed;
}

// The contents of the <script> elements without a src attribute.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> inline_scripts(
    const Asset& asset) {
    const auto text = tirva::common::ascii_lowercase(asset.bytes);
    std::vector<std::string> scripts;
    for (auto open = text.find("<script"); open != std::string::npos;
         open = text.find("<script", open + 1)) {
        const auto after = open + 7;
        if (after >= text.size() ||
            (text[after] != '>' && !std::isspace(static_cast<unsigned char>(text[after]))))
            continue;
        const auto tag_end = text.find('>', after);
        if (tag_end == std::string::npos)
            return std::unexpected(fmt::format("{}: unterminated <script> tag", asset.source));
        const auto close = text.find("</script", tag_end);
        if (close == std::string::npos)
            return std::unexpected(fmt::format("{}: <script> without </script>", asset.source));
        const auto attributes = text.substr(after, tag_end - after);
        const bool external = attributes.find(" src") != std::string::npos ||
                              attributes.find("\tsrc") != std::string::npos ||
                              attributes.find("\nsrc") != std::string::npos;
        if (!external) scripts.push_back(asset.bytes.substr(tag_end + 1, close - tag_end - 1));
        open = close;
    }
    return scripts;
}

std::string csp_hash(const std::string& script) {
    const auto digest = tirva::common::sha256_digest(script);
    unsigned char encoded[64] = {};
    const int length =
        EVP_EncodeBlock(encoded, reinterpret_cast<const unsigned char*>(digest.data()),
                        static_cast<int>(digest.size()));
    return "'sha256-" +
           std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)) +
           "'";
}

std::string byte_array(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += i % 16 == 0 ? "\n    " : " ";
        out += fmt::format("0x{:02x},", static_cast<unsigned char>(bytes[i]));
    }
    return out;
}

std::string generate(const std::vector<Asset>& assets, const std::vector<std::string>& hashes,
                     const std::string& list_name) {
    std::string out = fmt::format(
        "// Generated by tirva-embed-assets from {}; do not edit.\n"
        "#include <cstdint>\n\n#include \"tirva/config/assets.hpp\"\n\n"
        "namespace tirva::config {{\nnamespace {{\n",
        list_name);
    for (std::size_t i = 0; i < assets.size(); ++i)
        out += fmt::format("\n// {} from {}\nconst std::uint8_t kAsset{}[] = {{{}\n}};\n",
                           assets[i].path, assets[i].source, i, byte_array(assets[i].compressed));
    out +=
        "\n}  // namespace\n\nEmbeddedAssetTable embedded_asset_table() {\n"
        "    EmbeddedAssetTable table;\n";
    for (std::size_t i = 0; i < assets.size(); ++i)
        out += fmt::format("    table.files.emplace(\"{}\", EmbeddedAsset{{kAsset{}, {}}});\n",
                           assets[i].path, i, assets[i].bytes.size());
    for (const auto& hash : hashes)
        out += fmt::format(
            "    table.global_csp_hashes.push_back({{CspHash::Kind::Script, \"{}\"}});\n", hash);
    out += "    return table;\n}\n\n}  // namespace tirva::config\n";
    return out;
}

[[nodiscard]] Result run(int argc, char** argv) {
    const auto options = TIRVA_TRY(parse_options(argc, argv));
    auto assets = TIRVA_TRY(read_list(options));
    std::vector<std::string> hashes;
    for (auto& asset : assets) {
        asset.bytes = TIRVA_TRY(read_file(options.root / asset.source));
        for (const auto& [token, value] : options.replacements)
            replace_all(asset.bytes, token, value);
        asset.compressed = TIRVA_TRY(compress(asset));
        if (!asset.path.ends_with(".html")) continue;
        const auto scripts = TIRVA_TRY(inline_scripts(asset));
        for (const auto& script : scripts)
            if (auto hash = csp_hash(script);
                std::find(hashes.begin(), hashes.end(), hash) == hashes.end())
                hashes.push_back(std::move(hash));
    }
    return tirva::common::write_file_atomically(
        options.out, generate(assets, hashes, options.list.filename().string()));
}

}  // namespace

int main(int argc, char** argv) {
    if (auto result = run(argc, argv); !result) {
        std::fprintf(stderr, "tirva-embed-assets: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}
