/*
 * Checks the application context that is assembled from a ContextInputs value and the embedded
 * asset table. Most tests go through built(), which turns a failed build into an exception so that
 * they can use the value directly. They cover the built-in constants, repeatability, and the scope
 * caches before and after a lookup. The error test calls build_context itself, because it needs
 * the error object.
 */
#include "tirva/config/context.hpp"

#include <gtest/gtest.h>

namespace tirva::config {
namespace {

AppContext built(const ContextInputs& inputs = {}) {
    auto context = build_context(inputs, embedded_asset_table());
    if (!context) throw std::runtime_error(context.error().to_string());
    // Moves the context out of the expected; returning the dereferenced value as it stands would
    // copy it.
    return std::move(*context);
}

TEST(GeneratedContext, BuildsFromThisBuildsConstants) {
    std::optional<AppContext> context;
    generated_context_entry(context, embedded_asset_table());
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->package_info.name, "Tirva");
    EXPECT_EQ(context->package_info.version.to_string(), "0.24.0");
    EXPECT_EQ(context->configuration.windows.size(), 2u);
    EXPECT_EQ(context->access_control.manifests.size(), 24u);
    EXPECT_EQ(context->access_control.acl.allowed_commands.size(), 159u);
    EXPECT_EQ(context->default_window_icon.rgba.size(), 4096u);
    // A single present value makes the disjunction true, so this requires all three to be absent.
    EXPECT_FALSE(context->app_icon || context->tray_icon || context->plugin_scripts);
    EXPECT_TRUE(context->assets.asset_bytes("/index.html").has_value());
}

TEST(GeneratedContext, BuildingTwiceGivesEqualContent) {
    EXPECT_EQ(built().to_json().dump(), built().to_json().dump());
}

TEST(GeneratedContext, FreshAccessControlStateHasEmptyCachesWithoutLocks) {
    const auto context = built();
    const auto& state = context.access_control;
    EXPECT_EQ(state.flag, 1);
    EXPECT_TRUE(state.acl.denied_commands.empty());
    ASSERT_EQ(state.acl.global_scopes.size(), 1u);
    EXPECT_TRUE(state.acl.global_scopes.contains("fs"));
    EXPECT_FALSE(state.global_scope_cache.lock_created());
    std::vector<std::uint64_t> ids;
    for (const auto& [id, cache] : state.command_scope_cache) {
        ids.push_back(id);
        EXPECT_FALSE(cache.lock_created()) << id;
        EXPECT_EQ(cache.size(), 0u) << id;
    }
    // The ids are compared as met, without sorting, so this also fixes the ascending iteration
    // order of the cache map.
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
}

TEST(GeneratedContext, ScopesAreCheckedThroughTheirCaches) {
    ContextInputs inputs;
    inputs.deployment.web_app_host = "app.example.com";
    const auto context = built(inputs);
    const auto& state = context.access_control;
    EXPECT_EQ(state.scope_admits_url(6, "https://app.example.com/x"), true);
    EXPECT_EQ(state.scope_admits_url(6, "https://elsewhere.example.com/x"), false);
    // Has to follow the two lookups: checking scope 6 creates its lock, while scope 1, never
    // consulted, still has none.
    EXPECT_TRUE(state.command_scope_cache.at(6).lock_created());
    EXPECT_FALSE(state.command_scope_cache.at(1).lock_created());
    // Id 7 is one past the highest id, 6. An unknown scope is an error, not a plain refusal with
    // false.
    EXPECT_EQ(state.scope_admits_url(7, "https://app.example.com/").error(), "no command scope 7");
}

TEST(GeneratedContext, AFailingStepReportsItsOwnError) {
    struct Case {
        ContextInputs inputs;
        const char* step;
        const char* message_start;
    };
    // Each input breaks one field and leaves the rest at their defaults, so the reported step can
    // be traced to that field.
    ContextInputs bad_url, bad_version, bad_host;
    bad_url.texts.dev_url = "http://[::1/";
    bad_version.texts.version = "0.24";
    bad_host.deployment.web_app_host = "app.example.com/x";
    const Case cases[] = {
        {bad_url, "configuration", "invalid development URL \"http://[::1/\": "},
        {bad_version, "package version", "invalid version \"0.24\": expected major.minor.patch"},
        {bad_host, "deployment values", "web application host \"app.example.com/x\""},
    };
    for (const auto& c : cases) {
        const auto context = build_context(c.inputs, embedded_asset_table());
        ASSERT_FALSE(context.has_value()) << c.step;
        EXPECT_EQ(context.error().step, c.step);
        EXPECT_TRUE(context.error().message.starts_with(c.message_start))
            << context.error().message;
        EXPECT_EQ(ContextBuildFailure(context.error()).what(), context.error().to_string());
    }
}

}  // namespace
}  // namespace tirva::config
