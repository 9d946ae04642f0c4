#include <gtest/gtest.h>

#include "tirva/config/context.hpp"

namespace tirva::config {
namespace {

TEST(GeneratedContext, BuildsFromThisBuildsConstants) {
    std::optional<AppContext> context;
    generated_context_entry(context, embedded_asset_table());
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->package_info.version.to_string(), "0.24.0");
}

}  // namespace
}  // namespace tirva::config
