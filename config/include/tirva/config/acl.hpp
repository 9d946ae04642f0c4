// The resolved access tables: which command a page may call from which window and origin, and
// the scopes that narrow what some commands may do. `check` decides every call from a page.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tirva/common/json.hpp"
#include "tirva/config/deployment.hpp"
#include "tirva/config/glob.hpp"
#include "tirva/config/url_pattern.hpp"

namespace tirva::config {

// The page was served from the embedded assets through `kAssetScheme`.
struct LocalOrigin {
    bool operator==(const LocalOrigin&) const = default;
};
// The page's URL matches `pattern`.
struct RemoteOrigin {
    std::string text;
    UrlPattern pattern;
    bool operator==(const RemoteOrigin&) const = default;
};
using GrantOrigin = std::variant<LocalOrigin, RemoteOrigin>;

struct CommandGrant {
    std::optional<std::uint64_t> scope_id;
    std::vector<Glob> windows;
    std::vector<Glob> webviews;
    GrantOrigin origin;
};

// Command key -> its grants. Keys: the bare name of an application command ("drive_status"),
// else "plugin:<plugin>|<command>" ("plugin:event|listen").
using CommandTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// Allowed and denied JSON values; here every value is {"url": <URL pattern>}.
struct ScopeValues {
    std::vector<common::Json> allow;
    std::vector<common::Json> deny;
    bool operator==(const ScopeValues&) const = default;
};

// The page calling a command, as the desktop layer knows it (never as the page tells it).
struct Caller {
    std::string_view window;   // label of the calling window
    std::string_view webview;  // label of the calling web view
    std::string_view url;      // URL of the calling page
};

struct ResolvedAcl {
    CommandTable allowed_commands;
    CommandTable denied_commands;
    std::map<std::uint64_t, ScopeValues> command_scopes;
    std::map<std::string, ScopeValues, std::less<>> global_scopes;

    // Admits the call when a grant of `key` fits the caller and no denial does; gives the
    // matching grants, or "Command <key> not allowed by ACL".
    [[nodiscard]] std::expected<std::vector<const CommandGrant*>, std::string> check(
        std::string_view key, const Caller& caller) const;
};

// True when the page was served from the embedded assets (scheme `kAssetScheme`).
bool is_local_page(std::string_view url);

// Builds the allowed table (every glob and remote pattern compiled), the empty denied table
// and the scopes. Fails with the first pattern that does not compile.
[[nodiscard]] std::expected<ResolvedAcl, std::string> build_resolved_acl(
    const Deployment& deployment);

// The command scopes' values and the global scopes, as JSON entries.
std::map<std::uint64_t, ScopeValues> build_command_scopes(const Deployment& deployment);
std::map<std::string, ScopeValues, std::less<>> build_global_scopes();

// The refusals of the HTTP plugin and of the opener for a URL outside their scope.
std::string fetch_url_refusal(std::string_view url);  // "url not allowed on the configured scope: "
std::string open_url_refusal(std::string_view url);   // "Not allowed to open url ..."

common::OrderedJson to_json(const CommandTable& table);
common::OrderedJson to_json(const ScopeValues& scope);

}  // namespace tirva::config
