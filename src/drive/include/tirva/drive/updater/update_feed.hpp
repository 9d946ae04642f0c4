// The update feed `latest.json`: the newest release's version and, per platform, the URL of
// its archive and the archive's minisign signature (base64 of the .minisig file):
//   {"version":"0.25.0","notes":"…","pub_date":"…",
//    "platforms":{"linux-x86_64":{"url":"https://…","signature":"…"}}}
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tirva/common/semver.hpp"

namespace tirva::app {

// The feed's platform key of this build, such as "linux-x86_64".
std::string_view current_platform();

struct ReleaseArchive {
    std::string url;
    std::string signature_file;  // the decoded .minisig text
};

struct UpdateFeed {
    std::string version_text;
    common::SemVer version;
    std::optional<ReleaseArchive> archive;  // the entry of the asked platform, if any
};

// Decodes the feed strictly; a version that is not semantic, or a platform entry without a
// URL or a decodable signature, is refused.
[[nodiscard]] std::expected<UpdateFeed, std::string> decode_update_feed(std::string_view text,
                                                                        std::string_view platform);

}  // namespace tirva::app
