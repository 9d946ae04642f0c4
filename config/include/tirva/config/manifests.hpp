// Command permission manifests: for every command group (the application's own commands, the
// desktop layer's core modules, each plugin) the permissions, named sets and default set that
// the access tables were resolved from. Built by rule from the command lists.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tirva/common/json.hpp"

namespace tirva::config {

struct AclPermission {
    std::string identifier{};
    std::vector<std::string> commands_allow{};
    std::vector<std::string> commands_deny{};
    std::optional<std::vector<common::Json>> scope_allow{};
    std::optional<std::vector<common::Json>> scope_deny{};
    std::optional<std::string> description{};
    std::optional<std::vector<std::string>> platforms{};
    std::optional<std::uint64_t> version{};
};

struct AclPermissionSet {
    std::string identifier{};
    std::string description{};
    std::vector<std::string> members{};  // local ids, or "manifest:id" in the core default set
};

struct AclManifest {
    std::optional<AclPermissionSet> default_set{};
    std::map<std::string, AclPermission> permissions{};
    std::map<std::string, AclPermissionSet> sets{};
    std::optional<common::Json> global_scope_schema{};
};

// Manifest identifier -> manifest, in byte order of the identifiers.
using Manifests = std::map<std::string, AclManifest>;

inline constexpr std::string_view kAppManifest = "__app-acl__";

// The eleven commands of the settings page, in byte order.
const std::vector<std::string>& drive_commands();

// "allow-" / "deny-" + command with every '_' replaced by '-'.
std::string allow_permission_name(std::string_view command);
std::string deny_permission_name(std::string_view command);

// All 24 manifests.
Manifests build_manifests();

// A permission reached by expanding a set, with the manifest that holds it.
struct ExpandedPermission {
    std::string manifest;
    const AclPermission* permission;
};

// Expands a qualified reference ("core:path:default", "fs:allow-app-read"): split at the last
// ':' into manifest and local id; "default" names the default set. A set expands into its
// members in order, recursively; a permission stands for itself. Fails on an unknown manifest,
// set or permission, and on a set that contains itself.
[[nodiscard]] std::expected<std::vector<ExpandedPermission>, std::string> expand_reference(
    const Manifests& manifests, std::string_view reference);

common::OrderedJson to_json(const Manifests& manifests);

}  // namespace tirva::config
