/*
 * Compares the assembled builder's plugin names with a fixed list, so a plugin registration that
 * is added, dropped, renamed or moved fails here.
 */
#include <gtest/gtest.h>

#include "tirva/app/run.hpp"

namespace tirva::app {
namespace {

TEST(AssemblyTest, PluginsAreRegisteredInTheirFixedOrder) {
    const std::vector<std::string> expected{
        "single-instance",   "http",     "notification", "deep-link", "store",
        "clipboard-manager", "fs",       "shell",        "opener",    "updater",
        "global-shortcut",   "autostart"};
    EXPECT_EQ(assemble_application().plugin_names(), expected);
}

}  // namespace
}  // namespace tirva::app
