/*
 * Checks the table of permission manifests and the expansion of references such as "core:default"
 * into a flat list of permissions. Each test builds its own table with build_manifests, so one of
 * them can alter its table without touching the others. The sizes and naming rules are checked on
 * the table itself, and expand_reference is then tried on nested, empty, unknown and
 * self-containing sets. The last tests look at the fs and opener entries, which depart from the
 * one-command pairs used elsewhere.
 */
#include "tirva/config/manifests.hpp"

#include <gtest/gtest.h>

namespace tirva::config {
namespace {

// Writes each entry as "manifest:identifier" and keeps the order of expansion, so comparing the
// result with a list also checks the order.
std::vector<std::string> identifiers(const std::vector<ExpandedPermission>& expanded) {
    std::vector<std::string> ids;
    for (const auto& entry : expanded)
        ids.push_back(entry.manifest + ":" + entry.permission->identifier);
    return ids;
}

TEST(Manifests, HaveTheDocumentedSizesInByteOrder) {
    const auto manifests = build_manifests();
    std::size_t permissions = 0, sets = 0;
    std::vector<std::string> ids;
    for (const auto& [id, manifest] : manifests) {
        ids.push_back(id);
        permissions += manifest.permissions.size();
        sets += manifest.sets.size();
        EXPECT_FALSE(manifest.global_scope_schema.has_value()) << id;
        // The application's own manifest is the one without a default set, which is why expanding
        // "__app-acl__:default" is an error.
        EXPECT_EQ(manifest.default_set.has_value(), id != kAppManifest) << id;
    }
    EXPECT_EQ(manifests.size(), 24u);
    EXPECT_EQ(permissions, 629u);
    EXPECT_EQ(sets, 151u);
    // Equal to the total above, so no manifest other than fs has any sets.
    EXPECT_EQ(manifests.at("fs").sets.size(), 151u);
    EXPECT_EQ(manifests.at("fs").permissions.size(), 140u);
    EXPECT_EQ(manifests.at("core:window").permissions.size(), 156u);
    // Three allow and deny pairs plus the unpaired allow-default-urls.
    EXPECT_EQ(manifests.at("opener").permissions.size(), 7u);
    // Byte order puts '_' before the lowercase letters, so the application manifest comes first.
    EXPECT_EQ(ids.front(), "__app-acl__");
    EXPECT_EQ(ids[1], "autostart");
    // A name sorts before any longer name that begins with it, so "core" precedes "core:app".
    EXPECT_LT(std::find(ids.begin(), ids.end(), "core"),
              std::find(ids.begin(), ids.end(), "core:app"));
}

TEST(Manifests, AppManifestPairsEachDriveCommand) {
    const auto manifests = build_manifests();
    const auto& app = manifests.at(std::string(kAppManifest));
    // Eleven commands, each with an allow and a deny permission.
    EXPECT_EQ(app.permissions.size(), 22u);
    EXPECT_TRUE(app.sets.empty());
    const auto& allow = app.permissions.at("allow-drive-begin-browser-login");
    EXPECT_EQ(allow.identifier, "allow-drive-begin-browser-login");
    EXPECT_EQ(allow.commands_allow, std::vector<std::string>{"drive_begin_browser_login"});
    EXPECT_TRUE(allow.commands_deny.empty());
    // The scope is absent altogether, which is distinct from a scope list that is present but
    // empty.
    EXPECT_FALSE(allow.scope_allow.has_value());
    const auto& deny = app.permissions.at("deny-drive-sync-now");
    EXPECT_EQ(deny.commands_deny, std::vector<std::string>{"drive_sync_now"});
    EXPECT_TRUE(deny.commands_allow.empty());
}

TEST(Manifests, NameEveryPairAfterItsCommand) {
    // The name is the prefix followed by the command with its underscores turned into hyphens.
    EXPECT_EQ(allow_permission_name("read_text_file_lines_next"),
              "allow-read-text-file-lines-next");
    EXPECT_EQ(deny_permission_name("drive_status"), "deny-drive-status");
    // Apart from the named exceptions, each permission is one half of a pair for one command.
    for (const auto& [id, manifest] : build_manifests()) {
        // Permissions in fs may cover several commands, as allow-write-file does with three, so a
        // name cannot be derived from a single command there.
        if (id == "fs") continue;
        for (const auto& [name, permission] : manifest.permissions) {
            // This one carries a URL scope and no command, so it has no command to be named after
            // and no deny half.
            if (name == "allow-default-urls") continue;
            // A name without the "allow-" prefix is taken as a deny permission; if it has neither
            // prefix, the name comparison below fails.
            const auto& commands =
                name.starts_with("allow-") ? permission.commands_allow : permission.commands_deny;
            // Must stop the test on failure, because commands[0] is read right after it.
            ASSERT_EQ(commands.size(), 1u) << id << ":" << name;
            EXPECT_EQ(name, name.starts_with("allow-") ? allow_permission_name(commands[0])
                                                       : deny_permission_name(commands[0]));
            const auto other = name.starts_with("allow-") ? deny_permission_name(commands[0])
                                                          : allow_permission_name(commands[0]);
            EXPECT_TRUE(manifest.permissions.contains(other)) << id << ":" << other;
        }
    }
}

TEST(Manifests, ExpandReferencesInMemberOrder) {
    const auto manifests = build_manifests();

    // The members of this set are themselves references to other default sets, such as
    // "core:path:default". Expansion follows them in member order, so 9 members become 92
    // permissions, starting with those of core:path.
    const auto core = expand_reference(manifests, "core:default");
    ASSERT_TRUE(core.has_value()) << core.error();
    EXPECT_EQ(manifests.at("core").default_set->members.size(), 9u);
    EXPECT_EQ(manifests.at("core").default_set->members.front(), "core:path:default");
    EXPECT_EQ(core->size(), 92u);
    EXPECT_EQ(identifiers(*core).front(), "core:path:allow-basename");
    EXPECT_EQ(identifiers(*core).back(), "core:tray:allow-set-visible");

    const auto app = expand_reference(manifests, "core:app:default");
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(identifiers(*app),
              (std::vector<std::string>{
                  "core:app:allow-version", "core:app:allow-name",
                  "core:app:allow-framework-version", "core:app:allow-identifier",
                  "core:app:allow-bundle-type", "core:app:allow-register-listener",
                  "core:app:allow-remove-listener", "core:app:allow-supports-multiple-windows"}));

    // The fs default set names two scope permissions among its commands, yet carries no scope.
    const auto fs = expand_reference(manifests, "fs:default");
    ASSERT_TRUE(fs.has_value());
    EXPECT_EQ(identifiers(*fs),
              (std::vector<std::string>{
                  "fs:create-app-specific-dirs", "fs:read-app-specific-dirs-recursive",
                  "fs:deny-webview-data-linux", "fs:deny-webview-data-windows"}));
    for (const auto& entry : *fs) EXPECT_FALSE(entry.permission->scope_allow.has_value());
    // "scope-app-index" stands here as a command name. The fs permission of the same name is not
    // pulled in, so its paths do not appear in the expansion.
    EXPECT_EQ(fs->at(0).permission->commands_allow,
              (std::vector<std::string>{"mkdir", "scope-app-index"}));
    // An entry that names no command in either list is still kept in the expansion.
    EXPECT_TRUE(fs->at(2).permission->commands_allow.empty());
    EXPECT_TRUE(fs->at(2).permission->commands_deny.empty());

    // These default sets exist but have no members, so expanding them succeeds with an empty list;
    // a missing default set is an error instead.
    for (const auto* empty : {"clipboard-manager:default", "global-shortcut:default"}) {
        const auto expanded = expand_reference(manifests, empty);
        ASSERT_TRUE(expanded.has_value()) << empty;
        EXPECT_TRUE(expanded->empty()) << empty;
    }
}

TEST(Manifests, RefuseReferencesToNothing) {
    const auto manifests = build_manifests();
    // The part after the last ':' is the permission or set and all before it is the manifest, so
    // "core:nothing:default" looks for "core:nothing". With no ':' at all, there is no manifest to
    // look in.
    const std::pair<const char*, const char*> cases[] = {
        {"__app-acl__:default", "manifest \"__app-acl__\" has no default set"},
        {"core:nothing:default", "unknown manifest \"core:nothing\""},
        {"fs:allow-nowhere-read", "unknown permission or set \"fs:allow-nowhere-read\""},
        {"default", "reference \"default\" names no manifest"},
    };
    for (const auto& [reference, error] : cases)
        EXPECT_EQ(expand_reference(manifests, reference).error(), error) << reference;
}

TEST(Manifests, RefuseASetThatContainsItself) {
    auto manifests = build_manifests();
    // A member without a manifest prefix is looked up in the manifest of its set, so this closes a
    // loop of length one. Expansion has to notice it, as following the members would never end.
    manifests.at("fs").sets.at("deny-default").members.push_back("deny-default");
    EXPECT_EQ(expand_reference(manifests, "fs:deny-default").error(),
              "set \"fs:deny-default\" contains itself");
}

TEST(Manifests, FsPermissionsFollowTheirRules) {
    const auto manifests = build_manifests();
    const auto& fs = manifests.at("fs");
    // The two halves are not symmetric here: allowing covers both commands, while the deny
    // permission below names just the first.
    EXPECT_EQ(fs.permissions.at("allow-read-text-file-lines").commands_allow,
              (std::vector<std::string>{"read_text_file_lines", "read_text_file_lines_next"}));
    EXPECT_EQ(fs.permissions.at("deny-read-text-file-lines").commands_deny,
              std::vector<std::string>{"read_text_file_lines"});
    EXPECT_EQ(fs.permissions.at("allow-write-file").commands_allow,
              (std::vector<std::string>{"write_file", "open", "write"}));
    EXPECT_EQ(fs.permissions.at("write-files").commands_allow.size(), 9u);
    EXPECT_EQ(fs.permissions.at("write-all").commands_allow.front(), "mkdir");

    using common::Json;
    EXPECT_EQ(*fs.permissions.at("scope-home").scope_allow,
              (std::vector<Json>{{{"path", "$HOME"}}, {{"path", "$HOME/*"}}}));
    EXPECT_EQ(*fs.permissions.at("scope-home-index").scope_allow,
              (std::vector<Json>{{{"path", "$HOME"}}}));
    EXPECT_EQ(*fs.permissions.at("scope-video-recursive").scope_allow,
              (std::vector<Json>{{{"path", "$VIDEO"}}, {{"path", "$VIDEO/**"}}}));
    const auto& app = *fs.permissions.at("scope-app").scope_allow;
    // Five application directories with two entries each, the directory and its pattern; the index
    // form below keeps the five directories alone.
    ASSERT_EQ(app.size(), 10u);
    EXPECT_EQ(app[0], (Json{{"path", "$APPCONFIG"}}));
    EXPECT_EQ(app[9], (Json{{"path", "$APPLOG/*"}}));
    EXPECT_EQ(fs.permissions.at("scope-app-index").scope_allow->size(), 5u);
    EXPECT_EQ(fs.permissions.at("scope-app-recursive").scope_allow->size(), 10u);

    // A set of this kind joins a permission for commands with one for paths. The "meta" sets take
    // the index scope, so allow-download-meta reaches the directory entry itself without a
    // pattern.
    EXPECT_EQ(fs.sets.at("allow-app-read").members,
              (std::vector<std::string>{"read-all", "scope-app"}));
    EXPECT_EQ(fs.sets.at("allow-download-meta").members,
              (std::vector<std::string>{"read-meta", "scope-download-index"}));
}

TEST(Manifests, OpenerKeepsItsDefaultUrls) {
    const auto manifests = build_manifests();
    const auto& opener = manifests.at("opener");
    const auto& urls = opener.permissions.at("allow-default-urls");
    // The permission gives no command by itself; in the default set below it stands beside
    // allow-open-url, which does.
    EXPECT_TRUE(urls.commands_allow.empty());
    EXPECT_EQ(*urls.scope_allow, (std::vector<common::Json>{{{"url", "mailto:*"}},
                                                            {{"url", "tel:*"}},
                                                            {{"url", "http://*"}},
                                                            {{"url", "https://*"}}}));
    EXPECT_EQ(opener.default_set->members,
              (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                        "allow-default-urls"}));
}

}  // namespace
}  // namespace tirva::config
