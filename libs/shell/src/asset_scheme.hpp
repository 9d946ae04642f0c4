// The asset scheme: serves the embedded web assets to the web views, decompressed on each
// request, registered secure and CORS-enabled so that module scripts and local storage work.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "tirva/config/assets.hpp"

namespace tirva::shell {

// Extra pages served under "/test/" in test builds: path -> (media type, bytes).
using ExtraPages = std::map<std::string, std::pair<std::string, std::string>, std::less<>>;

// Registers the scheme on `context`; `assets` and `extra` must outlive it.
void register_asset_scheme(WebKitWebContext* context, const config::AssetSource& assets,
                           const ExtraPages& extra);

// "tirva-app://localhost/<path>".
std::string asset_url(std::string_view path);

}  // namespace tirva::shell
