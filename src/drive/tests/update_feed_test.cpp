/*
 * Decodes feeds given as JSON literals for one named platform and checks the version, the chosen
 * archive and the refusals. No server or file is involved.
 */
#include "tirva/drive/updater/update_feed.hpp"

#include <gtest/gtest.h>

namespace tirva::app {
namespace {

TEST(UpdateFeedTest, DecodesVersionAndThePlatformsArchive) {
    const auto feed = decode_update_feed(
        R"({"version":"0.25.0","notes":"n","pub_date":"2026-01-01T00:00:00Z","platforms":{)"
        R"("linux-x86_64":{"url":"https://u.example/t.tar.gz","signature":"c2ln"},)"
        R"("darwin-aarch64":{"url":"https://u.example/m","signature":"eA=="}}})",
        "linux-x86_64");
    ASSERT_TRUE(feed) << feed.error();
    EXPECT_EQ(feed->version_text, "0.25.0");
    EXPECT_EQ(feed->version, *common::parse_semver("0.25.0"));
    ASSERT_TRUE(feed->archive);
    EXPECT_EQ(feed->archive->url, "https://u.example/t.tar.gz");
    EXPECT_EQ(feed->archive->signature_file, "sig");

    // A feed without an entry for the asked platform is still valid; it just has no archive.
    const auto elsewhere =
        decode_update_feed(R"({"version":"1.0.0","platforms":{}})", "linux-x86_64");
    ASSERT_TRUE(elsewhere);
    EXPECT_FALSE(elsewhere->archive);
}

TEST(UpdateFeedTest, RefusesDefectiveFeeds) {
    // Among the defects are a version with two parts only, a repeated "version" key, and entries
    // lacking the url or the signature. "%%" is not base64.
    for (std::string_view text : {
             "",
             "[]",
             R"({"platforms":{}})",
             R"({"version":"0.25","platforms":{}})",
             R"({"version":"<b>0.25.0</b>","platforms":{}})",
             R"({"version":"0.25.0"})",
             R"({"version":"0.25.0","platforms":[]})",
             R"({"version":"0.25.0","version":"0.26.0","platforms":{}})",
             R"({"version":"0.25.0","platforms":{"p":{"url":"https://x"}}})",
             R"({"version":"0.25.0","platforms":{"p":{"signature":"c2ln"}}})",
             R"({"version":"0.25.0","platforms":{"p":{"url":"https://x","signature":"%%"}}})",
             R"({"version":"0.25.0","platforms":{"p":"https://x"}})",
         }) {
        // The platform asked for is "p", so the defective entries are the ones looked up.
        EXPECT_FALSE(decode_update_feed(text, "p")) << text;
    }
}

}  // namespace
}  // namespace tirva::app
