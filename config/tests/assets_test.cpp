/*
 * Tests the files built into the program by comparing them with their sources on disk, then checks
 * lookup, script hashes, damaged data, media types and the window icon. The expected text is made
 * by repeating the build's substitution of the web application's origin, so sources and embedded
 * data have to come from the same build. Damaged data and hash order are tested with small
 * hand-made tables in place of the embedded one.
 */
#include "tirva/config/assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include "tirva/common/crypto.hpp"
#include "tirva/config/deployment.hpp"
#include "tirva/config/window_icon.hpp"

namespace tirva::config {
namespace {

// Binary mode keeps the bytes as they are, which the exact comparison with the embedded data
// needs. An empty file gives an empty string; one that cannot be opened throws.
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot open " + path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// (asset path, source text as the build embeds it) for each line of the asset list.
std::vector<std::pair<std::string, std::string>> listed_assets() {
    std::vector<std::pair<std::string, std::string>> assets;
    std::istringstream list(read_file(TIRVA_ASSET_LIST));
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string path, source;
        // Skips blank lines, lines with a single field and lines starting with '#'. Fields are
        // split at white space, so neither path may contain any.
        if (!(fields >> path >> source) || path.front() == '#') continue;
        auto text = read_file(std::string(TIRVA_SOURCE_ROOT) + "/" + source);
        const auto origin = default_deployment().web_app_origin();
        // The search resumes behind the inserted origin, so inserted text is not scanned again and
        // the loop ends whatever the origin contains.
        for (auto at = text.find(kWebAppOriginToken); at != std::string::npos;
             at = text.find(kWebAppOriginToken, at + origin.size()))
            text.replace(at, kWebAppOriginToken.size(), origin);
        assets.emplace_back(path, std::move(text));
    }
    return assets;
}

// Builds a CSP source expression from a script's exact text. A SHA-256 digest has 32 bytes and
// thus 44 Base64 characters; with the 8 characters of the prefix and the closing quote that makes
// 53. The 64-byte buffer also has room for the terminator that EVP_EncodeBlock writes but does not
// count.
std::string csp_hash_of(const std::string& script) {
    const auto digest = common::sha256_digest(script);
    unsigned char encoded[64] = {};
    const int length =
        EVP_EncodeBlock(encoded, reinterpret_cast<const unsigned char*>(digest.data()),
                        static_cast<int>(digest.size()));
    return "'sha256-" +
           std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)) +
           "'";
}

TEST(Assets, DecompressToTheirSources) {
    const AssetSource source(embedded_asset_table());
    const auto listed = listed_assets();
    ASSERT_FALSE(listed.empty());
    // Together with the lookup of each listed path below, the equal count shows that nothing
    // unlisted is embedded, as long as no path is listed twice.
    EXPECT_EQ(source.all_assets().size(), listed.size());
    for (const auto& [path, text] : listed) {
        const auto bytes = source.asset_bytes(path);
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        EXPECT_EQ(*bytes, text) << path;
        // The recorded size is that of the decompressed text, not of the stored stream.
        EXPECT_EQ(source.all_assets().at(path).size, text.size()) << path;
    }
}

// Lookup neither normalises nor guesses: a missing slash, a directory, other letter case or a
// query all miss. The first assertion makes sure the near misses are measured against a path that
// exists.
TEST(Assets, AreFoundOnlyByTheirExactPath) {
    const AssetSource source(embedded_asset_table());
    ASSERT_TRUE(source.asset_bytes("/index.html").has_value());
    for (const auto* path : {"index.html", "/drive", "/drive/", "/INDEX.HTML", "/index.html/",
                             "//index.html", "/index.html?x=1", "/./index.html", "", "/"}) {
        const auto bytes = source.asset_bytes(path);
        ASSERT_FALSE(bytes.has_value()) << path;
        EXPECT_EQ(bytes.error(), std::string("asset not found: ") + path);
    }
}

TEST(Assets, StartPageRedirectsToTheWebApplication) {
    const auto page = AssetSource(embedded_asset_table()).asset_bytes("/index.html").value();
    EXPECT_NE(page.find("<title>Tirva</title>"), std::string::npos);
    EXPECT_NE(page.find("<body></body>"), std::string::npos);
    EXPECT_EQ(page.find("lang="), std::string::npos);
    EXPECT_NE(page.find("<script>location.replace(\"" + default_deployment().web_app_origin() +
                        "\");</script>"),
              std::string::npos)
        << page;
}

TEST(Assets, CarryTheHashOfTheStartPagesInlineScript) {
    const AssetSource source(embedded_asset_table());
    const auto page = source.asset_bytes("/index.html").value();
    // 8 is the length of "<script>", so the slice starts right behind the tag and ends before the
    // closing one. The hash covers exactly these characters, white space included.
    const auto open = page.find("<script>") + 8;
    const auto script = page.substr(open, page.find("</script>") - open);
    const CspHash expected{CspHash::Kind::Script, csp_hash_of(script)};
    EXPECT_EQ(expected.value.size(), 53u);
    EXPECT_EQ(source.csp_hashes_for("/index.html"), std::vector<CspHash>{expected});
    // The drive page gets the start page's hash as well, because it is stored in the global list;
    // the per-page list is empty.
    EXPECT_EQ(source.csp_hashes_for("/drive/index.html"), std::vector<CspHash>{expected});
    EXPECT_TRUE(source.table().html_csp_hashes.empty());
}

TEST(Assets, PageHashesComeBeforeTheGlobalOnes) {
    EmbeddedAssetTable table;
    table.global_csp_hashes = {{CspHash::Kind::Script, "'sha256-global'"}};
    table.html_csp_hashes["/a.html"] = {{CspHash::Kind::Style, "'sha256-own'"}};
    const AssetSource source(std::move(table));
    EXPECT_EQ(source.csp_hashes_for("/a.html"),
              (std::vector<CspHash>{{CspHash::Kind::Style, "'sha256-own'"},
                                    {CspHash::Kind::Script, "'sha256-global'"}}));
    // A page without hashes of its own still gets the global one.
    EXPECT_EQ(source.csp_hashes_for("/b.html").size(), 1u);
}

// Covers three kinds of bad data: bytes that are no stream, a stream cut in half, and an intact
// stream whose recorded size is one too large. The last decodes to its end, so it has a message of
// its own.
TEST(Assets, ReportDataThatIsNotTheirBrotliStream) {
    const auto real = embedded_asset_table().files.at("/index.html");
    static const std::uint8_t kGarbage[] = {0xff, 0xff, 0xff, 0xff};
    EmbeddedAssetTable table;
    table.files["/garbage"] = {kGarbage, 10};
    table.files["/truncated"] = {real.compressed.first(real.compressed.size() / 2), real.size};
    table.files["/too-long"] = {real.compressed, real.size + 1};
    const AssetSource source(std::move(table));
    EXPECT_EQ(source.asset_bytes("/garbage").error(),
              "asset /garbage cannot be decompressed: not a complete Brotli stream of its size");
    EXPECT_EQ(source.asset_bytes("/truncated").error(),
              "asset /truncated cannot be decompressed: not a complete Brotli stream of its size");
    EXPECT_EQ(source.asset_bytes("/too-long").error(),
              "asset /too-long cannot be decompressed: shorter than its recorded size");
}

// Only an extension in the last path segment counts, so /a.js/b falls back to the general binary
// type just like /drive.
TEST(Assets, MediaTypesFollowTheExtension) {
    EXPECT_EQ(asset_media_type("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(asset_media_type("/drive/assets/index-Ck5n5Lp-.js"), "text/javascript");
    EXPECT_EQ(asset_media_type("/drive/assets/index-BpDyARAZ.css"), "text/css");
    EXPECT_EQ(asset_media_type("/drive"), "application/octet-stream");
    EXPECT_EQ(asset_media_type("/a.js/b"), "application/octet-stream");
}

TEST(WindowIcon, Is32By32RgbaBuiltIn) {
    const auto icon = default_window_icon();
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 * 32 pixels of 4 bytes each; the size must hold before the pixels below are read.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    EXPECT_EQ(default_window_icon().rgba.data(), icon.rgba.data());  // not copied
    EXPECT_EQ(icon.rgba[3], 0);                         // the rounded corner is transparent
    // Pixel (16, 16) has index 16 * 32 + 16 = 528, and its alpha byte is at 528 * 4 + 3 = 2115.
    EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);  // the middle is opaque
}

}  // namespace
}  // namespace tirva::config
