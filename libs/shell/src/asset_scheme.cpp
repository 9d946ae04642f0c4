/*
 * Answers web view requests for the asset scheme from memory. Registration ties a small record of
 * two pointers to the web context, and WebKit passes that record to the serving callback for each
 * request. The callback looks the path up in the assets, then in the extra pages, and finishes the
 * request with a stream or an error. The assets and extra pages are borrowed, so both must outlive
 * the web context.
 */
#include "asset_scheme.hpp"

#include "gobject_ptr.hpp"
#include "tirva/config/deployment.hpp"

namespace tirva::shell {
namespace {

struct SchemeSource {
    const config::AssetSource* assets;
    const ExtraPages* extra;
};

void fail(WebKitURISchemeRequest* request, const std::string& why) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, void* data) {
    const auto& source = *static_cast<const SchemeSource*>(data);
    const std::string path = webkit_uri_scheme_request_get_path(request);
    std::string body;
    std::string media_type;
    // An asset wins over an extra page with the same path. When neither has it, the asset lookup's
    // error is the one reported.
    if (auto bytes = source.assets->asset_bytes(path)) {
        body = std::move(*bytes);
        media_type = config::asset_media_type(path);
    } else if (const auto page = source.extra->find(path); page != source.extra->end()) {
        media_type = page->second.first;
        body = page->second.second;
    } else {
        return fail(request, bytes.error());
    }
    const auto size = static_cast<gssize>(body.size());
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    // The stream holds its own reference to the bytes, which `g_bytes_new` copied from `body`, so
    // they outlive this function.
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(response.get(), media_type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const config::AssetSource& assets,
                           const ExtraPages& extra) {
    const std::string scheme(config::kAssetScheme);
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(), &serve, new SchemeSource{&assets, &extra},
        [](void* data) { delete static_cast<SchemeSource*>(data); });
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

std::string asset_url(std::string_view path) {
    std::string url = std::string(config::kAssetScheme) + "://" + std::string(config::kAssetHost);
    // Both "a.html" and "/a.html" end in "/a.html" after the host; an empty path gives the root
    // "/".
    if (!path.starts_with('/')) url += '/';
    return url + std::string(path);
}

}  // namespace tirva::shell
