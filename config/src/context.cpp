/*
 * Assembles everything the program needs at start into one AppContext. build_context checks the
 * deployment, builds configuration, package data and access tables in turn, and names the step
 * that failed. generated_context runs it on default inputs and turns a failure into an exception.
 * The context can also be written as a JSON summary and asked whether a command scope admits a
 * URL.
 */
#include "tirva/config/context.hpp"

#include <fmt/format.h>

#include "tirva/common/try.hpp"

namespace tirva::config {
namespace {

// Gives the value, or the step's failure.
template <typename T>
std::expected<T, ContextError> step(std::string_view name, std::expected<T, std::string> result) {
    // Adds the step's name to the plain error text, so a bad version is reported under "package
    // version".
    if (!result) return std::unexpected(ContextError{std::string(name), std::move(result).error()});
    return std::move(result).value();
}

// Gives the number of bytes, not the pixels: a 32 x 32 icon shows 32 * 32 * 4 = 4096.
common::OrderedJson image_json(const Image& image) {
    return {{"width", image.width}, {"height", image.height}, {"bytes", image.rgba.size()}};
}

}  // namespace

// False means the scope exists and refuses the URL; an error means there is no such scope. The
// number must be in both maps, which build_context fills from the same keys.
std::expected<bool, std::string> AccessControlState::scope_admits_url(std::uint64_t scope_id,
                                                                      std::string_view url) const {
    const auto scope = acl.command_scopes.find(scope_id);
    const auto cache = command_scope_cache.find(scope_id);
    if (scope == acl.command_scopes.end() || cache == command_scope_cache.end())
        return std::unexpected(fmt::format("no command scope {}", scope_id));
    return cache->second.admits(scope->second, url);
}

// A summary: assets appear with their two sizes but without content, and of the CSP hashes only
// the shared ones are listed.
common::OrderedJson AppContext::to_json() const {
    auto assets_json = common::OrderedJson::object();
    for (const auto& [path, asset] : assets.all_assets())
        assets_json[path] = {{"compressed", asset.compressed.size()}, {"size", asset.size}};
    auto hashes = common::OrderedJson::array();
    for (const auto& hash : assets.table().global_csp_hashes) hashes.push_back(hash.value);
    auto command_scopes = common::OrderedJson::object();
    // The "config::" is needed: inside this method a plain to_json would find the member, which
    // takes no arguments. The number becomes text because JSON object keys are strings.
    for (const auto& [id, scope] : access_control.acl.command_scopes)
        command_scopes[std::to_string(id)] = config::to_json(scope);
    auto global_scopes = common::OrderedJson::object();
    for (const auto& [name, scope] : access_control.acl.global_scopes)
        global_scopes[name] = config::to_json(scope);
    auto caches = common::OrderedJson::array();
    for (const auto& [id, cache] : access_control.command_scope_cache) caches.push_back(id);
    return {
        {"configuration", configuration.to_json()},
        {"assets", assets_json},
        {"globalCspHashes", hashes},
        {"defaultWindowIcon", image_json(default_window_icon)},
        {"packageInfo",
         {{"name", package_info.name},
          {"version", package_info.version.to_string()},
          {"authors", package_info.authors},
          {"description", package_info.description},
          {"packageName", package_info.package_name}}},
        {"manifests", config::to_json(access_control.manifests)},
        {"allowedCommands", config::to_json(access_control.acl.allowed_commands)},
        {"deniedCommands", config::to_json(access_control.acl.denied_commands)},
        {"commandScopes", command_scopes},
        {"globalScopes", global_scopes},
        {"commandScopeCaches", caches},
        {"flag", access_control.flag},
    };
}

std::expected<AppContext, ContextError> build_context(const ContextInputs& inputs,
                                                      EmbeddedAssetTable assets) {
    // Comes first because the later steps join these hosts into URLs and patterns without checking
    // them again.
    if (auto valid = validate_deployment(inputs.deployment); !valid)
        return std::unexpected(ContextError{"deployment values", valid.error()});
    auto configuration =
        TIRVA_TRY(step("configuration", build_configuration(inputs.deployment, inputs.texts)));
    auto package_info = TIRVA_TRY(step("package version", build_package_info(inputs.texts)));
    auto manifests = build_manifests();
    auto acl = TIRVA_TRY(step("access tables", build_resolved_acl(inputs.deployment)));

    // One fresh cache for each scope number. This has to run before acl is moved into the result
    // below.
    std::map<std::uint64_t, ScopeCache> command_scope_cache;
    for (const auto& [id, scope] : acl.command_scopes)
        command_scope_cache.emplace(id, ScopeCache{});

    // The local values are moved from here on and must not be read after this statement.
    return AppContext{
        .configuration = std::move(configuration),
        .assets = AssetSource(std::move(assets)),
        .default_window_icon = default_window_icon(),
        .app_icon = std::nullopt,
        .tray_icon = std::nullopt,
        .package_info = std::move(package_info),
        .access_control = AccessControlState{.manifests = std::move(manifests),
                                             .acl = std::move(acl),
                                             .global_scope_cache = {},
                                             .command_scope_cache = std::move(command_scope_cache),
                                             .flag = 1},
        .plugin_scripts = std::nullopt,
    };
}

// On failure it throws and leaves storage as it was; on success any context already held there is
// replaced. The asset table is used up in both cases.
void generated_context(std::optional<AppContext>& storage, EmbeddedAssetTable assets) {
    auto context = build_context(ContextInputs{}, std::move(assets));
    if (!context) throw ContextBuildFailure(context.error());
    storage.emplace(std::move(*context));
}

// Forwards to generated_context, so the same rules for throwing and for storage hold.
void generated_context_entry(std::optional<AppContext>& storage, EmbeddedAssetTable assets) {
    generated_context(storage, std::move(assets));
}

}  // namespace tirva::config
