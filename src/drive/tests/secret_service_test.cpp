// Runs against a real Secret Service (see run-with-keyring), never the user's keyring.
#include <glib.h>
#include <gtest/gtest.h>

#include "glib_under_tsan.hpp"
#include "tirva/drive/keychain.hpp"
#include "tirva/drive/secret_service_store.hpp"

namespace tirva::app {
namespace {

// Each call makes a new store object, so two entries in one test can share a token only through
// the service.
std::shared_ptr<SecretStore> secret_service() { return std::make_shared<SecretServiceStore>(); }

class SecretServiceTest : public ::testing::Test {
  protected:
    // Placed in SetUp, the macro acts before the body of each test in this fixture.
    void SetUp() override { TIRVA_SKIP_GLIB_UNDER_TSAN(); }
};

TEST_F(SecretServiceTest, StoreReadReplaceDeleteAndDeleteAgain) {
    auto entry = *open_server_keychain_entry(secret_service(), "https://keyring.example");
    // The message is evaluated only on failure; it then stores once more to obtain the error text.
    ASSERT_TRUE(entry.store("first-token")) << entry.store("first-token").error().display();
    EXPECT_EQ(entry.read(), "first-token");
    // Storing again replaces the token; the two escaped bytes are an "é" in UTF-8, which must come
    // back unchanged.
    ASSERT_TRUE(entry.store("second-token \xc3\xa9"));
    EXPECT_EQ(entry.read(), "second-token \xc3\xa9");
    ASSERT_TRUE(entry.remove());
    EXPECT_EQ(entry.read().error(), KeychainError::no_entry());
    // Removing a missing entry is reported as an error, not passed over as success.
    EXPECT_EQ(entry.remove().error(), KeychainError::no_entry());
    EXPECT_EQ(entry.read_secret().error(), "No matching entry found in secure storage");
}

TEST_F(SecretServiceTest, TrailingSlashReachesTheSameItemAndOtherServersStayApart) {
    // Both trailing slashes are dropped from the address, while a difference in letter case makes
    // another item.
    auto with_slash = *open_server_keychain_entry(secret_service(), "https://slash.example//");
    auto without = *open_server_keychain_entry(secret_service(), "https://slash.example");
    auto other_case = *open_server_keychain_entry(secret_service(), "https://SLASH.example");
    ASSERT_TRUE(with_slash.store("token-a"));
    ASSERT_TRUE(other_case.store("token-b"));
    EXPECT_EQ(without.read(), "token-a");
    EXPECT_EQ(other_case.read(), "token-b");
    ASSERT_TRUE(without.remove());
    // The item was removed through the other spelling, so it is gone here too.
    EXPECT_FALSE(with_slash.read());
    EXPECT_EQ(other_case.read(), "token-b");
    ASSERT_TRUE(other_case.remove());
}

TEST_F(SecretServiceTest, EmptyTokenIsStoredAndPresent) {
    auto entry = *open_server_keychain_entry(secret_service(), "https://empty.example");
    ASSERT_TRUE(entry.store(""));
    // An empty token differs from no token: reading succeeds with "" instead of reporting a
    // missing entry.
    EXPECT_EQ(entry.read(), "");
    ASSERT_TRUE(entry.remove());
}

TEST_F(SecretServiceTest, RefusedOnTheThreadThatRunsTheMainLoop) {
    auto entry = *open_server_keychain_entry(secret_service(), "https://main-loop.example");
    // Owning the default context makes this thread look like the one that runs the main loop,
    // although no loop runs.
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    auto read = entry.read();
    // Released before the assertions, since a failing ASSERT returns at once and would leave the
    // context owned.
    g_main_context_release(g_main_context_default());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), KeychainError::Kind::PlatformFailure);
}

}  // namespace
}  // namespace tirva::app
