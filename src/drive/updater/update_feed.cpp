/*
 * Turns the text of an update feed into a version and, when the feed lists the wanted platform, an
 * archive address with its decoded signature file. JSON defects get a common prefix, while a
 * version or base64 defect keeps its own message.
 */
#include "tirva/drive/updater/update_feed.hpp"

#include "tirva/common/json.hpp"
#include "tirva/common/try.hpp"
#include "updater/minisign.hpp"

namespace tirva::app {
namespace {

template <typename T>
std::expected<T, std::string> in_feed(common::JsonResult<T> result) {
    if (!result) return std::unexpected("invalid update feed: " + result.error().message);
    return std::move(*result);
}

[[nodiscard]] std::expected<ReleaseArchive, std::string> decode_archive(const common::Json& entry) {
    const auto* object = TIRVA_TRY(in_feed(common::as_object(entry)));
    ReleaseArchive archive;
    archive.url = TIRVA_TRY(in_feed(common::required_string(*object, "url")));
    const auto signature = TIRVA_TRY(in_feed(common::required_string(*object, "signature")));
    // The feed carries the whole signature file in base64; `verify_minisign` takes the decoded
    // text.
    archive.signature_file = TIRVA_TRY(base64_decode(signature));
    return archive;
}

}  // namespace

std::string_view current_platform() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#else
    return "linux-unknown";
#endif
}

std::expected<UpdateFeed, std::string> decode_update_feed(std::string_view text,
                                                          std::string_view platform) {
    const auto document = TIRVA_TRY(in_feed(common::parse_json_strict(text)));
    const auto* object = TIRVA_TRY(in_feed(common::as_object(document)));
    auto version_text = TIRVA_TRY(in_feed(common::required_string(*object, "version")));
    const auto* platforms = TIRVA_TRY(in_feed(common::required_member(*object, "platforms")));
    // A `platforms` of another type is an error and must not pass for a feed that lacks this
    // platform.
    TIRVA_TRY(in_feed(common::as_object(*platforms)));

    auto version = TIRVA_TRY(common::parse_semver(version_text));
    UpdateFeed feed{version_text, std::move(version), std::nullopt};
    const auto entry = platforms->find(platform);
    // Entries of other platforms are not decoded, so a defect in them does not fail the feed. A
    // missing entry leaves `archive` empty, and `check_feed` decides whether that matters.
    if (entry != platforms->end()) feed.archive = TIRVA_TRY(decode_archive(*entry));
    return feed;
}

}  // namespace tirva::app
