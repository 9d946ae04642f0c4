// The application context: everything the desktop layer needs before it builds the
// application (configuration, windows, plugin settings, package information, icon, embedded
// assets, access control), built once from constants by `generated_context`.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "tirva/common/json.hpp"
#include "tirva/config/acl.hpp"
#include "tirva/config/assets.hpp"
#include "tirva/config/configuration.hpp"
#include "tirva/config/manifests.hpp"
#include "tirva/config/scope_cache.hpp"
#include "tirva/config/window_icon.hpp"

namespace tirva::config {

struct AccessControlState {
    Manifests manifests;
    ResolvedAcl acl;  // allowed and denied commands, command and global scopes
    ScopeCache global_scope_cache;
    std::map<std::uint64_t, ScopeCache> command_scope_cache;  // one per command scope
    std::uint8_t flag = 1;

    [[nodiscard]] std::expected<std::vector<const CommandGrant*>, std::string> check(
        std::string_view key, const Caller& caller) const {
        return acl.check(key, caller);
    }
    // Whether command scope `scope_id` admits `url` (unknown scope: error).
    [[nodiscard]] std::expected<bool, std::string> scope_admits_url(std::uint64_t scope_id,
                                                                    std::string_view url) const;
};

struct AppContext {
    Configuration configuration;
    AssetSource assets;
    Image default_window_icon;
    std::optional<Image> app_icon;
    std::optional<Image> tray_icon;
    PackageInfo package_info;
    AccessControlState access_control;
    std::optional<std::string> plugin_scripts;

    // Everything but the scope caches' contents, for comparing two builds.
    common::OrderedJson to_json() const;
};

// Why a construction step failed: the step's name and its own error.
struct ContextError {
    std::string step;
    std::string message;
    std::string to_string() const { return step + ": " + message; }
};

// What a build of the context is made from; `generated_context` uses the defaults.
struct ContextInputs {
    Deployment deployment = default_deployment();
    ConfigurationTexts texts;
};

// Builds the context in the documented step order; the first failing step ends it.
[[nodiscard]] std::expected<AppContext, ContextError> build_context(const ContextInputs& inputs,
                                                                    EmbeddedAssetTable assets);

// Thrown by `generated_context` when a step fails: a defect of the build, never a run-time
// condition. The application's start-up turns it into one line on stderr and exit status 101.
class ContextBuildFailure : public std::runtime_error {
  public:
    explicit ContextBuildFailure(const ContextError& error)
        : std::runtime_error(error.to_string()) {}
};

// Builds the context from this build's constants into `storage`; throws ContextBuildFailure.
void generated_context(std::optional<AppContext>& storage, EmbeddedAssetTable assets);
// The entry point the start-up thread calls: `generated_context` with the same arguments.
void generated_context_entry(std::optional<AppContext>& storage, EmbeddedAssetTable assets);

}  // namespace tirva::config
