/*
 * Tests the access table that decides which window, showing which page, may call which command,
 * and the URL scopes that narrow an admitted call. The tests build a fresh table or scope list
 * from one fixed deployment, so they share no mutable state. A check takes a command key and a
 * caller and yields either the matching grants or a refusal text. Scope ids in those grants lead
 * to URL lists, which a scope cache compiles and matches. The table is also compared with literal
 * counts and with grants derived again from the manifests, so a changed grant must be changed in
 * both places.
 */
#include "tirva/config/acl.hpp"

#include <gtest/gtest.h>

#include <set>

#include "tirva/config/manifests.hpp"
#include "tirva/config/scope_cache.hpp"

namespace tirva::config {
namespace {

// Fixed hosts, independent of the build's own deployment values, so that the expected origins and
// patterns below can be written out as literals.
const Deployment kDeployment{.web_app_host = "app.example.com",
                             .identity_accounts_host = "accounts.example.com",
                             .update_host = "releases.example.com",
                             .updater_pubkey = ""};

constexpr const char* kSettingsPage = "tirva-app://localhost/drive/index.html";
constexpr const char* kStartPage = "tirva-app://localhost/index.html";
constexpr const char* kWorkspace = "https://app.example.com/files?x=1#top";

// Throws on a failed build, so a test ends with the builder's message instead of reading an empty
// result. The table is moved out by value, which lets a test alter its own copy.
ResolvedAcl acl() {
    auto built = build_resolved_acl(kDeployment);
    if (!built) throw std::runtime_error(built.error());
    return std::move(*built);
}

// Collects the ids in a set, so their order and repeats do not matter; grants without a scope add
// nothing. Two equal unscoped grants, as for plugin:notification|notify, therefore give an empty
// set.
std::set<std::uint64_t> scope_ids(const std::vector<const CommandGrant*>& grants) {
    std::set<std::uint64_t> ids;
    for (const auto* grant : grants)
        if (grant->scope_id) ids.insert(*grant->scope_id);
    return ids;
}

// Runs single calls through the finished table. An admitted call must also return exactly the
// listed scope ids, and a refused one must name the key as it was passed, stray spaces included.
TEST(AccessCheck, AdmitsOrRefusesEachCaller) {
    struct Case {
        const char* key;
        const char* window;
        const char* url;
        bool admitted;
        // Left out for refused calls and for commands without a scope, where the empty set is the
        // expected answer.
        std::set<std::uint64_t> scopes = {};
    };
    const Case cases[] = {
        // The drive commands: the settings window's own page only.
        {"drive_status", "drive-settings", kSettingsPage, true},
        {"drive_logout", "drive-settings", kSettingsPage, true},
        {"drive_status", "main", kStartPage, false},
        {"drive_status", "main", kWorkspace, false},
        {"drive_status", "drive-settings", kWorkspace, false},  // remote page in settings window
        {"drive_status", "drive-settings", "http://localhost:5173/", false},  // dev server
        {"drive_status", "drive-settings", "tirva://drive-auth?code=a", false},
        {"drive_status", "drive-settings", "", false},
        // Settings window: core commands yes, plugin commands no.
        {"plugin:event|listen", "drive-settings", kSettingsPage, true},
        {"plugin:event|unlisten", "drive-settings", kSettingsPage, true},
        {"plugin:http|fetch", "drive-settings", kSettingsPage, false},
        {"plugin:store|get", "drive-settings", kSettingsPage, false},
        {"plugin:opener|open_url", "drive-settings", kSettingsPage, false},
        // Main window, own page.
        {"plugin:window|title", "main", kStartPage, true},
        {"plugin:store|get", "main", kStartPage, true},
        {"plugin:updater|check", "main", kStartPage, true},
        {"plugin:http|fetch", "main", kStartPage, true, {1}},
        {"plugin:http|fetch_send", "main", kStartPage, true, {3}},
        {"plugin:http|fetch_read_body", "main", kStartPage, true, {4}},
        {"plugin:opener|open_url", "main", kStartPage, true, {6}},
        {"plugin:notification|notify", "main", kStartPage, true},  // two equal grants
        {"plugin:shell|open", "main", kStartPage, true},
        // The web workspace in the main window: remote grants only.
        {"plugin:notification|notify", "main", kWorkspace, true},
        {"plugin:opener|open_url", "main", kWorkspace, true, {6}},
        {"plugin:shell|open", "main", "https://app.example.com", true},
        {"plugin:google-auth|sign_in", "main", kWorkspace, true},
        {"plugin:event|listen", "main", kWorkspace, false},
        {"plugin:updater|check", "main", kWorkspace, false},
        {"plugin:window|title", "main", kWorkspace, false},
        {"plugin:notification|notify", "main", "https://other.example.org/", false},
        {"plugin:notification|notify", "main", "http://app.example.com/", false},
        {"plugin:notification|notify", "main", "https://app.example.com:8443/", false},
        {"plugin:notification|notify", "main", "https://app.example.com.evil.com/", false},
        {"plugin:notification|notify", "drive-settings", kWorkspace, false},
        // Unknown windows, keys without grants, near-miss spellings.
        {"plugin:window|title", "other", kStartPage, false},
        {"plugin:window|title", "Main", kStartPage, false},
        {"plugin:window|title", "main ", kStartPage, false},
        {"plugin:autostart|enable", "main", kStartPage, false},
        {"plugin:clipboard-manager|read_text", "main", kStartPage, false},
        {"DRIVE_STATUS", "drive-settings", kSettingsPage, false},
        {"drive_status ", "drive-settings", kSettingsPage, false},
        {"plugin:Event|listen", "drive-settings", kSettingsPage, false},
        {"plugin:event|listen ", "drive-settings", kSettingsPage, false},
        {"", "drive-settings", kSettingsPage, false},
    };
    const auto table = acl();
    for (const auto& c : cases) {
        // The webview carries the same label as its window, so these cases do not cover a webview
        // named differently from its window.
        const auto result =
            table.check(c.key, {.window = c.window, .webview = c.window, .url = c.url});
        SCOPED_TRACE(std::string(c.key) + " from " + c.window + " at " + c.url);
        // ASSERT leaves the whole test at the first wrong verdict, so later cases in the table are
        // not run until that one is mended.
        ASSERT_EQ(result.has_value(), c.admitted);
        if (result)
            EXPECT_EQ(scope_ids(*result), c.scopes);
        else
            EXPECT_EQ(result.error(), std::string("Command ") + c.key + " not allowed by ACL");
    }
}

// Copies the command's own allowing grants into the denied table, so the denial matches the very
// caller that was admitted a moment before. Both entries then apply, and the refusal has to win.
TEST(AccessCheck, ADenialWinsOverAnAllowance) {
    auto table = acl();
    const auto caller =
        Caller{.window = "drive-settings", .webview = "drive-settings", .url = kSettingsPage};
    // Shows that the call is admitted before the denial is added; without this the refusal below
    // could have another cause.
    ASSERT_TRUE(table.check("plugin:event|listen", caller).has_value());
    table.denied_commands.emplace("plugin:event|listen",
                                  table.allowed_commands.at("plugin:event|listen"));
    EXPECT_EQ(table.check("plugin:event|listen", caller).error(),
              "Command plugin:event|listen not allowed by ACL");
}

// Counts the grants in two independent ways, by origin and by window, so that a moved grant shows
// up even when the total stays the same. Both splits must add up: 268 + 23 = 291 and 188 + 103 =
// 291. A deliberate change to the grants means updating these numbers together.
TEST(AccessTables, HaveTheDocumentedSizes) {
    const auto table = acl();
    std::size_t grants = 0, local = 0, remote = 0, main_globs = 0, settings_globs = 0;
    for (const auto& [key, list] : table.allowed_commands) {
        // A key with an empty grant list would raise the key count without admitting a caller.
        EXPECT_FALSE(list.empty()) << key;
        for (const auto& grant : list) {
            ++grants;
            // Whatever is not a local origin is counted as remote.
            std::holds_alternative<LocalOrigin>(grant.origin) ? ++local : ++remote;
            EXPECT_TRUE(grant.webviews.empty());
            // Must hold before windows[0] is read on the next line. A pattern other than "main"
            // counts towards the settings window, so a third window would shift the 103 below.
            ASSERT_EQ(grant.windows.size(), 1u);
            (grant.windows[0].pattern() == "main" ? main_globs : settings_globs)++;
        }
    }
    EXPECT_EQ(table.allowed_commands.size(), 159u);
    EXPECT_EQ(grants, 291u);
    EXPECT_EQ(local, 268u);
    EXPECT_EQ(remote, 23u);
    EXPECT_EQ(main_globs, 188u);
    EXPECT_EQ(settings_globs, 103u);
    EXPECT_TRUE(table.denied_commands.empty());
    EXPECT_EQ(table.command_scopes.size(), 6u);
    // ASSERT, because the next two lines read the first entry of the map.
    ASSERT_EQ(table.global_scopes.size(), 1u);
    EXPECT_EQ(table.global_scopes.begin()->first, "fs");
    EXPECT_EQ(table.global_scopes.begin()->second, ScopeValues{});
}

// The grant groups derived from the manifests' default sets must be exactly the table's keys,
// each with its group's grants: a typo in either list shows up here.
TEST(AccessTables, AgreeWithTheManifestsDefaultSets) {
    const auto manifests = build_manifests();
    const auto table = acl();
    // The part of a grant that is compared. With the defaulted equality, lists of these compare
    // element by element, so the order of a key's grants counts too.
    struct Grant {
        std::string window;
        bool remote;
        std::optional<std::uint64_t> scope;
        bool operator==(const Grant&) const = default;
    };
    // Filled by assignment, so a key that occurs in more than one group keeps the grants of the
    // last group that sets it.
    std::map<std::string, std::vector<Grant>> expected;
    // Expands a permission reference into command keys of the form plugin:<name>|<command>. The
    // order follows the expansion and then each permission's own command list, which the scope
    // numbering further down relies on. An expansion that fails is reported and yields no keys.
    const auto keys_of = [&](std::string_view reference, std::string_view plugin) {
        std::vector<std::string> keys;
        const auto expanded = expand_reference(manifests, reference);
        EXPECT_TRUE(expanded.has_value()) << reference;
        for (const auto& [manifest, permission] :
             expanded.value_or(std::vector<ExpandedPermission>{})) {
            // With no plugin name given, the part of the manifest name after the first colon is
            // used, so a:b gives b. A name without a colon stays whole, because npos + 1 wraps to
            // 0.
            const auto short_name =
                plugin.empty() ? manifest.substr(manifest.find(':') + 1) : std::string(plugin);
            for (const auto& command : permission->commands_allow)
                keys.push_back("plugin:" + short_name + "|" + command);
        }
        return keys;
    };
    // The application's own commands come from every permission in its manifest rather than from a
    // default set. Their keys are the bare command names, without the plugin prefix.
    for (const auto& [name, permission] : manifests.at(std::string(kAppManifest)).permissions)
        for (const auto& command : permission.commands_allow)
            expected[command] = {{"drive-settings", false, {}}};
    // Main comes before the settings window here because the table's list for a key is compared in
    // order.
    for (const auto& key : keys_of("core:default", ""))
        expected[key] = {{"main", false, {}}, {"drive-settings", false, {}}};
    for (const auto* plugin : {"deep-link", "fs", "store", "updater"})
        for (const auto& key : keys_of(std::string(plugin) + ":default", plugin))
            expected[key] = {{"main", false, {}}};
    // Numbers the http commands in the order in which they are expanded, each with a scope of its
    // own from 1 to 5. Reordering the manifest's commands would move these ids: fetch has 1,
    // fetch_send 3 and fetch_read_body 4. A repeated key would also use up a number.
    std::uint64_t scope = 1;
    for (const auto& key : keys_of("http:default", "http"))
        expected[key] = {{"main", false, scope++}};
    for (const auto* plugin : {"google-auth", "mobile-sharetarget"})
        for (const auto& key : keys_of(std::string(plugin) + ":default", plugin))
            expected[key] = {{"main", false, {}}, {"main", true, {}}};
    // These plugins have two equal local grants besides the remote one, and the duplicate is part
    // of the expected list. Merging equal grants in the table would fail here and change the
    // totals in the size test.
    for (const auto* plugin : {"notification", "shell"})
        for (const auto& key : keys_of(std::string(plugin) + ":default", plugin))
            expected[key] = {{"main", false, {}}, {"main", false, {}}, {"main", true, {}}};
    // Only open_url is carried over from this default set. If the table granted another opener
    // command, the reverse comparison at the end would report it.
    const auto opener = keys_of("opener:default", "opener");
    ASSERT_NE(std::find(opener.begin(), opener.end(), "plugin:opener|open_url"), opener.end());
    // The local and the remote grant share scope 6, so the same URL list applies to the start page
    // and to the web workspace.
    expected["plugin:opener|open_url"] = {{"main", false, 6}, {"main", true, 6}};

    // Reduces the real table to the same form, keeping the grants in table order.
    std::map<std::string, std::vector<Grant>> actual;
    for (const auto& [key, grants] : table.allowed_commands)
        for (const auto& grant : grants)
            actual[key].push_back({grant.windows.at(0).pattern(),
                                   std::holds_alternative<RemoteOrigin>(grant.origin),
                                   grant.scope_id});
    // Compares in both directions: this loop finds missing keys and wrong grants, the next one
    // finds keys that no group accounts for.
    for (const auto& [key, grants] : expected) {
        ASSERT_TRUE(actual.contains(key)) << key << " is in a default set but not in the table";
        EXPECT_EQ(actual.at(key), grants) << key;
    }
    for (const auto& [key, grants] : actual)
        EXPECT_TRUE(expected.contains(key)) << key << " is in the table but in no default set";
}

TEST(AccessTables, RemoteGrantsUseTheWebApplicationsOrigin) {
    const auto table = acl();
    for (const auto& [key, grants] : table.allowed_commands)
        for (const auto& grant : grants) {
            // Local grants are passed over; only a remote origin has a pattern text to compare.
            if (const auto* remote = std::get_if<RemoteOrigin>(&grant.origin)) {
                EXPECT_EQ(remote->text, "https://app.example.com/*") << key;
            }
        }
    // Entry 0 of this list is the identity provider and entry 1 the web application, so the
    // position is part of the expectation.
    EXPECT_EQ(table.command_scopes.at(6).allow.at(1)["url"], "https://app.example.com/*");
}

TEST(Scopes, HoldTheDocumentedValues) {
    const auto scopes = build_command_scopes(kDeployment);
    const auto http = ScopeValues{.allow = {{{"url", "http://localhost:*"}},
                                            {{"url", "http://127.0.0.1:*"}},
                                            {{"url", "https://*"}}},
                                  .deny = {}};
    // The five http commands have separate ids but equal contents; a change to one list alone
    // fails here with its id.
    for (std::uint64_t id = 1; id <= 5; ++id) EXPECT_EQ(scopes.at(id), http) << id;
    EXPECT_EQ(scopes.at(6), (ScopeValues{.allow = {{{"url", "https://accounts.example.com/*"}},
                                                   {{"url", "https://app.example.com/*"}}},
                                         .deny = {}}));
}

TEST(Scopes, AdmitOnlyUrlsTheyAllow) {
    const auto scopes = build_command_scopes(kDeployment);
    struct Case {
        std::uint64_t scope;
        const char* url;
        bool admitted;
    };
    const Case cases[] = {
        {1, "http://localhost:5173/", true},
        {1, "http://127.0.0.1:9999/x?y", true},
        {1, "http://127.0.0.1/", true},
        {1, "http://192.168.1.10/", false},  // private address over http
        {1, "https://192.168.1.10/", true},  // the same over https
        {1, "http://example.com/", false},
        {1, "https://example.com/a", true},
        {1, "https://example.com:8443/", false},
        {1, "ftp://localhost/", false},
        {1, "not a url", false},
        {5, "http://localhost:1/", true},
        {6, "https://app.example.com/share/1", true},
        {6, "https://accounts.example.com/signin", true},
        {6, "http://app.example.com/share/1", false},
        {6, "https://third.example.net/", false},
        {6, "https://app.example.com.third.example.net/", false},
    };
    for (const auto& c : cases) {
        // A new cache for each case, so no verdict depends on patterns compiled for an earlier
        // one.
        const auto admitted = ScopeCache{}.admits(scopes.at(c.scope), c.url);
        // The outer result tells whether matching worked at all, the inner bool whether the URL is
        // admitted. A string that is no URL counts as not admitted, not as an error.
        ASSERT_TRUE(admitted.has_value()) << admitted.error();
        EXPECT_EQ(*admitted, c.admitted) << "scope " << c.scope << ", " << c.url;
    }
}

// An empty allow list is an ordinary refusal, not an error. Comparing the whole result with false
// or true also fails if it holds an error.
TEST(Scopes, EmptyAllowAdmitsNothingAndDenyWins) {
    ScopeCache cache;
    EXPECT_EQ(cache.admits(ScopeValues{}, "https://example.com/"), false);
    const ScopeValues scope{.allow = {{{"url", "https://*"}}},
                            .deny = {{{"url", "https://app.example.com/*"}}}};
    // The same scope admits one host and refuses the other: app.example.com matches both lists,
    // and the deny entry decides.
    EXPECT_EQ(cache.admits(scope, "https://example.com/"), true);
    EXPECT_EQ(cache.admits(scope, "https://app.example.com/x"), false);
}

// Bad scope entries come back as errors instead of being skipped. A skipped deny entry, for
// example, would silently widen a scope.
TEST(Scopes, RefuseValuesThatAreNoUrlPattern) {
    ScopeCache cache;
    const auto bad_value = cache.admits({.allow = {{{"path", "$HOME"}}}, .deny = {}}, "https://x/");
    EXPECT_EQ(bad_value.error(), "scope value {\"path\":\"$HOME\"} is not {\"url\": <pattern>}");
    const auto bad_pattern =
        cache.admits({.allow = {{{"url", "https://:x/*"}}}, .deny = {}}, "https://x/");
    // Only the start of this message is fixed; the text after the quoted pattern may vary.
    EXPECT_TRUE(bad_pattern.error().starts_with("invalid URL pattern \"https://:x/*\""))
        << bad_pattern.error();
}

// The order of steps matters, since the empty state can be seen only before the first match.
TEST(Scopes, CacheCreatesItsLockAndPatternsOnFirstUse) {
    ScopeCache cache;
    EXPECT_FALSE(cache.lock_created());
    EXPECT_EQ(cache.size(), 0u);
    const auto scopes = build_command_scopes(kDeployment);
    ASSERT_TRUE(cache.admits(scopes.at(1), "http://localhost/").has_value());
    EXPECT_TRUE(cache.lock_created());
    // The URL already matches the first pattern of scope 1, yet all three are stored: compiling
    // does not stop at the first hit.
    EXPECT_EQ(cache.size(), 3u);
    ASSERT_TRUE(cache.admits(scopes.at(2), "http://localhost/").has_value());
    EXPECT_EQ(cache.size(), 3u);  // equal patterns are compiled once
}

TEST(Scopes, RefusalTextsNameTheUrl) {
    EXPECT_EQ(fetch_url_refusal("http://10.0.0.1/"),
              "url not allowed on the configured scope: http://10.0.0.1/");
    EXPECT_EQ(open_url_refusal("https://evil.example/"),
              "Not allowed to open url https://evil.example/");
}

// The scheme alone separates these cases: its letter case is ignored, the similar tirva scheme
// does not count, and a bare "tirva-app" without a colon is no page.
TEST(LocalPages, AreThoseOfTheAssetScheme) {
    EXPECT_TRUE(is_local_page("tirva-app://localhost/index.html"));
    EXPECT_TRUE(is_local_page("TIRVA-APP://localhost/drive/index.html"));
    EXPECT_FALSE(is_local_page("tirva://localhost/index.html"));
    EXPECT_FALSE(is_local_page("http://localhost:5173/"));
    EXPECT_FALSE(is_local_page("https://app.example.com/"));
    EXPECT_FALSE(is_local_page("tirva-app"));
    EXPECT_FALSE(is_local_page(""));
}

}  // namespace
}  // namespace tirva::config
