/*
 * Tests the built-in configuration: package data, application identifier, plugin settings,
 * deployment hosts and the two windows. Most tests build the whole configuration from the build's
 * own deployment and compare its parts with literals, so a deliberate change to a value has to be
 * repeated here. The deployment tests change one field of a valid default at a time, so that a
 * refusal can come only from that field.
 */
#include "tirva/config/configuration.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace tirva::config {
namespace {

using common::Json;

// Decodes a whole Base64 text and gives an empty string if OpenSSL rejects it, which the size
// checks of the callers then report.
std::string base64_decode(const std::string& text) {
    std::string out(text.size(), '\0');
    // Four characters decode to three bytes, so a buffer as long as the text is large enough; it
    // is cut to the real length afterwards.
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) return {};
    out.resize(static_cast<std::size_t>(length));
    // EVP_DecodeBlock counts padding as zero bytes.
    for (auto i = text.size(); i > 0 && text[i - 1] == '='; --i) out.pop_back();
    return out;
}

// Throws the builder's message on failure, so that the tests need no check of their own. Each call
// builds a new object.
Configuration configuration() {
    auto built = build_configuration(default_deployment(), {});
    if (!built) throw std::runtime_error(built.error());
    return std::move(*built);
}

TEST(Configuration, HoldsThePackageInformation) {
    const auto info = build_package_info({});
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, "Tirva");
    EXPECT_EQ(
        info->version,
        (common::SemVer{.major = 0, .minor = 24, .patch = 0, .pre_release = "", .build = ""}));
    EXPECT_EQ(info->authors, "Pelora");
    EXPECT_EQ(info->description, "Tirva Desktop - AI-powered workspace");
    EXPECT_EQ(info->package_name, "tirva-desktop");

    // The configuration keeps the version as text where the package information has it parsed;
    // both must describe 0.24.0.
    const auto config = configuration();
    EXPECT_EQ(config.product_name, "Tirva");
    EXPECT_EQ(config.version, "0.24.0");
    EXPECT_EQ(config.dev_url.href(), "http://localhost:5173/");
    EXPECT_EQ(config.frontend_dist, "../dist-remote");
    EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png",
                                                             "icons/icon.icns", "icons/icon.ico"}));
}

// A reverse-DNS id that is also a valid application id for the session bus.
TEST(Configuration, IdentifierIsAReverseDnsApplicationId) {
    // A copy, because the configuration it comes from is gone after this statement.
    const std::string id = configuration().identifier;
    // The D-Bus specification limits names to 255 characters.
    EXPECT_LE(id.size(), 255u);
    std::size_t start = 0, elements = 0;
    // The <= lets a trailing dot produce one more, empty element, which the assertion then
    // catches. With "a.b" the elements are [0, 1) and [2, 3); start then becomes 4, past the size
    // of 3, and the loop ends.
    while (start <= id.size()) {
        const auto end = std::min(id.find('.', start), id.size());
        const auto element = id.substr(start, end - start);
        // Has to stop the test here, since the next check reads the first character.
        ASSERT_FALSE(element.empty()) << id;
        EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(element[0]))) << id;
        EXPECT_EQ(element.find_first_not_of(
                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"),
                  std::string::npos)
            << id;
        ++elements;
        start = end + 1;
    }
    // A bus name needs at least two elements, so a single word without a dot is not enough.
    EXPECT_GE(elements, 2u);
}

TEST(Configuration, HoldsExactlyTwoPluginSettings) {
    auto deployment = default_deployment();
    // A host set only here, which shows that the update endpoint is derived from the deployment
    // rather than fixed.
    deployment.update_host = "releases.example.com";
    const auto config = build_configuration(deployment, {});
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->plugins.size(), 2u);
    EXPECT_EQ(*config->plugin_settings("deep-link"),
              Json::parse(R"({"desktop":[{"schemes":["tirva"]}]})"));
    const auto* updater = config->plugin_settings("updater");
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ((*updater)["endpoints"], Json::array({"https://releases.example.com/latest.json"}));
    // The endpoints and the public key; a further updater setting would fail here.
    EXPECT_EQ(updater->size(), 2u);
    // A plugin without settings gives a null pointer, not an empty object.
    EXPECT_EQ(config->plugin_settings("http"), nullptr);
    EXPECT_EQ(config->plugin_settings("store"), nullptr);
}

// The key is the Base64 form of a minisign public key file: a comment line and a key line of
// "Ed", an 8-byte key id and a 32-byte Ed25519 key.
TEST(Configuration, UpdaterKeyIsAMinisignPublicKey) {
    // The temporary configuration lives until the end of this statement, so the key has to be
    // copied out as a string within it.
    const auto pubkey = (*configuration().plugin_settings("updater"))["pubkey"].get<std::string>();
    ASSERT_EQ(pubkey.size(), 152u);
    const auto text = base64_decode(pubkey);
    EXPECT_TRUE(text.starts_with("untrusted comment: "));
    const auto newline = text.find('\n');
    ASSERT_NE(newline, std::string::npos);
    const auto key_line = text.substr(newline + 1);
    // 56 Base64 characters and the line end. The 56 characters decode without padding to 56 / 4 *
    // 3 = 42 bytes, which is 2 + 8 + 32.
    ASSERT_EQ(key_line.size(), 57u);
    EXPECT_EQ(key_line.back(), '\n');
    const auto key = base64_decode(key_line.substr(0, 56));
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(key.substr(0, 2), "Ed");
}

// The IPv6 bracket is never closed, so the address cannot be parsed. The version is a good one,
// which leaves the URL as the cause; only the start of the message is fixed.
TEST(Configuration, RefusesBadConstants) {
    auto bad_url =
        build_configuration(default_deployment(), {.version = "0.24.0", .dev_url = "http://[::1/"});
    ASSERT_FALSE(bad_url.has_value());
    EXPECT_TRUE(bad_url.error().starts_with("invalid development URL \"http://[::1/\": "))
        << bad_url.error();
}

TEST(Deployment, ThisBuildsValuesAreValid) {
    EXPECT_TRUE(validate_deployment(default_deployment()).has_value());
}

// Puts each host into all three host fields in turn. The rule is the same for all of them, and
// only the name at the start of the message differs.
TEST(Deployment, TakesOnlyLiteralHostNamesWithAnOptionalPort) {
    struct Case {
        const char* host;
        bool valid;
    };
    const Case cases[] = {
        {"app.example.com", true},
        {"localhost", true},
        {"my-app.example.com", true},
        {"localhost:8443", true},
        {"127.0.0.1:9000", true},
        {"app.example.com:1", true},
        {"app.example.com:65535", true},
        {"", false},
        {"*", false},  // a wildcard would give every site the web workspace's grants
        {"*:8443", false},
        {"*.example.com", false},
        {"app.example.com.", false},  // empty last label
        {"a..b", false},
        {".example.com", false},
        {"APP.example.com", false},
        {"app_1.example.com", false},
        {"app.example.com/evil", false},
        {"u@app.example.com", false},
        {"app.example.com?x", false},
        {"app.example.com#", false},
        {"app example.com", false},
        {"app.example.com:", false},
        {"app.example.com:0", false},
        {"app.example.com:65536", false},
        {"app.example.com:08443", false},
        {"app.example.com:443", false},  // https drops its default port
        {"app.example.com:*", false},
        {"0x7f.1", false},  // the URL parser reads it as 127.0.0.1
        {"example.1", false},
    };
    for (const auto& [host, valid] : cases) {
        const auto expected_error = [&](const std::string& what) {
            return what + " \"" + host +
                   "\" is not a literal host name: lower-case labels of letters, digits and '-' "
                   "separated by single dots, optionally \":<port>\" (1-65535, not 443)";
        };
        const auto error = [](const std::expected<void, std::string>& result) {
            return result ? std::string("(valid)") : result.error();
        };
        auto deployment = default_deployment();
        deployment.web_app_host = host;
        const auto web = validate_deployment(deployment);
        // Starts again from the defaults; otherwise the host from the previous step would still be
        // in place and could be the one refused.
        deployment = default_deployment();
        deployment.identity_accounts_host = host;
        const auto accounts = validate_deployment(deployment);
        deployment = default_deployment();
        deployment.update_host = host;
        const auto update = validate_deployment(deployment);
        if (valid) {
            EXPECT_TRUE(web && accounts && update) << host;
        } else {
            EXPECT_EQ(error(web), expected_error("web application host"));
            EXPECT_EQ(error(accounts), expected_error("identity provider host"));
            EXPECT_EQ(error(update), expected_error("update host"));
        }
    }
}

// The hosts keep their valid defaults, so the key's length is the only reason left for a refusal.
TEST(Deployment, RefusesAnUpdaterKeyOfAnotherLength) {
    auto deployment = default_deployment();
    deployment.updater_pubkey = "";
    EXPECT_EQ(validate_deployment(deployment).error(),
              "updater public key has 0 characters instead of 152");
}

TEST(Windows, AreMainThenSettingsWithTheirValues) {
    const auto config = configuration();
    // Must hold before the two windows are taken by position. The order is fixed as well: main
    // first, then settings.
    ASSERT_EQ(config.windows.size(), 2u);
    const auto& main = config.windows[0];
    const auto& settings = config.windows[1];
    // Compares addresses: the lookup points into the configuration's own list and does not hand
    // out a copy. Labels match by exact letter case, so "Main" finds nothing.
    EXPECT_EQ(config.window("main"), &main);
    EXPECT_EQ(config.window("drive-settings"), &settings);
    EXPECT_EQ(config.window("Main"), nullptr);

    EXPECT_EQ(main.title, "Tirva");
    EXPECT_EQ(main.asset_path(), "/index.html");
    EXPECT_EQ(main.width, 1200);
    EXPECT_EQ(main.height, 800);
    EXPECT_EQ(main.min_width, 800);
    EXPECT_EQ(main.min_height, 600);
    EXPECT_TRUE(main.visible);
    EXPECT_FALSE(main.skip_taskbar);

    EXPECT_EQ(settings.title, "Tirva Drive");
    EXPECT_EQ(settings.asset_path(), "/drive/index.html");
    EXPECT_EQ(settings.width, 480);
    EXPECT_EQ(settings.height, 640);
    EXPECT_EQ(settings.min_width, 380);
    EXPECT_EQ(settings.min_height, 480);
    // The settings window starts hidden and stays off the taskbar, unlike the main window.
    EXPECT_FALSE(settings.visible);
    EXPECT_TRUE(settings.skip_taskbar);

    for (const auto& window : config.windows) {
        // None of the optional limits and positions is set; a value of 0 would still count as set
        // if these are optionals.
        EXPECT_FALSE(window.max_width || window.max_height || window.x || window.y);
        EXPECT_TRUE(window.create && window.resizable && window.maximizable && window.decorations);
        EXPECT_FALSE(window.center || window.fullscreen || window.maximized || window.transparent);
    }
}

// Compares the JSON forms. Each listed key has to differ, for example width 1200 against 480, and
// is then removed; what remains must be equal. A new setting that differs between the windows
// therefore fails at the end until it is listed here.
TEST(Windows, DifferOnlyInTheirOwnSettings) {
    const auto config = configuration();
    auto main = config.windows[0].to_json();
    auto settings = config.windows[1].to_json();
    for (const auto* key : {"label", "title", "url", "width", "height", "minWidth", "minHeight",
                            "visible", "skipTaskbar"}) {
        // A key missing from both objects reads as null on each side and fails as equal, so a
        // misspelt name in the list is noticed.
        EXPECT_NE(main[key], settings[key]) << key;
        main.erase(key);
        settings.erase(key);
    }
    EXPECT_EQ(main, settings);
}

}  // namespace
}  // namespace tirva::config
