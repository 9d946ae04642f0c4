// The Secret Service store when no session bus can be reached: every call reports a keychain
// that cannot be reached, and nothing falls back to another storage.
#include <gtest/gtest.h>

#include <cstdlib>

#include "glib_under_tsan.hpp"
#include "tirva/drive/keychain.hpp"
#include "tirva/drive/secret_service_store.hpp"

namespace tirva::app {
namespace {

TEST(SecretServiceUnreachableTest, EveryCallReportsStorageThatCannotBeAccessed) {
    TIRVA_SKIP_GLIB_UNDER_TSAN();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tirva-test-bus", 1);
    auto entry = *open_server_keychain_entry(std::make_shared<SecretServiceStore>(),
                                             "https://unreachable.example");
    auto stored = entry.store("token");
    auto read = entry.read();
    auto removed = entry.remove();
    ASSERT_FALSE(stored);
    ASSERT_FALSE(read);
    ASSERT_FALSE(removed);
    for (const auto& error : {stored.error(), read.error(), removed.error()}) {
        EXPECT_EQ(error.kind(), KeychainError::Kind::NoStorageAccess);
        EXPECT_TRUE(error.display().starts_with("Couldn't access platform secure storage: "))
            << error.display();
    }
}

}  // namespace
}  // namespace tirva::app
