/*
 * Tests the keychain entry against an in-memory store: the error texts, how a server's URL becomes
 * the account name, and which tokens are refused. The tests go through the entry's own functions
 * and use the fake directly to plant raw bytes, to force failures or to count items.
 */
#include "tirva/drive/keychain.hpp"

#include <gtest/gtest.h>

#include "fake_secret_store.hpp"

namespace tirva::app {
namespace {

using testing::FakeSecretStore;

TEST(KeychainErrorTest, DisplayTexts) {
    const std::pair<KeychainError, std::string_view> cases[] = {
        {KeychainError::no_entry(), "No matching entry found in secure storage"},
        {KeychainError::no_storage_access("locked"),
         "Couldn't access platform secure storage: locked"},
        {KeychainError::platform_failure("boom"), "Platform secure storage failure: boom"},
        {KeychainError::bad_encoding(), "Data is not UTF-8 encoded"},
        {KeychainError::invalid_attribute("user", "cannot be empty"),
         "Attribute user is invalid: cannot be empty"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

TEST(KeychainEntryTest, ServerAccountIsTheBaseUrlWithoutTrailingSlashesOnly) {
    auto store = std::make_shared<FakeSecretStore>();
    // Just slashes at the very end are cut. A space after the slash protects it, "%2F" is not
    // decoded, a backslash is not a slash, and host case, port and path stay as given.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://drive.example", "https://drive.example"},
        {"https://drive.example///", "https://drive.example"},
        {"https://Drive.Example:8443/api/", "https://Drive.Example:8443/api"},
        {"https://drive.example/ ", "https://drive.example/ "},
        {"https://drive.example%2F", "https://drive.example%2F"},
        {"https://drive.example\\", "https://drive.example\\"},
    };
    for (const auto& [base_url, account] : cases) {
        auto entry = open_server_keychain_entry(store, base_url);
        ASSERT_TRUE(entry) << base_url;
        EXPECT_EQ(entry->account(), account);
    }
}

TEST(KeychainEntryTest, EmptyAccountIsRefusedWithoutTouchingTheKeychain) {
    auto store = std::make_shared<FakeSecretStore>();
    // If the keychain were called, this error would come back; getting the attribute error instead
    // shows that the name was refused first.
    store->fail_with(KeychainError::no_storage_access("must not be called"));
    // The inputs all trim to the empty account.
    for (std::string_view base_url : {"", "/", "///"}) {
        auto entry = open_server_keychain_entry(store, base_url);
        ASSERT_FALSE(entry) << base_url;
        EXPECT_EQ(entry.error().display(), "Attribute user is invalid: cannot be empty");
    }
    EXPECT_FALSE(open_keychain_entry(store, ""));
}

TEST(KeychainEntryTest, TrailingSlashReachesTheSameItemAndHostCaseAnother) {
    auto store = std::make_shared<FakeSecretStore>();
    ASSERT_TRUE(open_server_keychain_entry(store, "https://a.example/")->store("t1"));
    EXPECT_EQ(open_server_keychain_entry(store, "https://a.example")->read(), "t1");
    // The host is not lowercased, so "A.example" names an item that was never stored.
    EXPECT_EQ(open_server_keychain_entry(store, "https://A.example")->read().error(),
              KeychainError::no_entry());
    // A second sign-in on the same server replaces the token, whatever the organization.
    ASSERT_TRUE(open_server_keychain_entry(store, "https://a.example")->store("t2"));
    EXPECT_EQ(open_server_keychain_entry(store, "https://a.example//")->read(), "t2");
    // The spellings with no, one and two slashes have all reached the same item.
    EXPECT_EQ(store->items().size(), 1u);
}

TEST(KeychainEntryTest, TokenWithLineBreakOrNulIsRefusedBeforeItIsStored) {
    auto store = std::make_shared<FakeSecretStore>();
    auto entry = *open_server_keychain_entry(store, "https://a.example");
    // Stored first so that the last check can show that no refused token replaced it.
    ASSERT_TRUE(entry.store("old"));
    // The explicit length 3 carries the NUL into the view; otherwise it would end after "a". The
    // last token shows that a trailing line break is refused too, not trimmed.
    for (std::string_view token : {std::string_view("a\rb"), std::string_view("a\nb"),
                                   std::string_view("a\0b", 3), std::string_view("tok\r\n")}) {
        auto stored = entry.store(token);
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error().display(), "Attribute secret is invalid: contains CR, LF or NUL");
    }
    EXPECT_EQ(entry.read(), "old");
}

TEST(KeychainEntryTest, EmptyTokenIsPresent) {
    auto store = std::make_shared<FakeSecretStore>();
    auto entry = *open_server_keychain_entry(store, "https://a.example");
    // An empty token is a stored value, distinct from a missing entry, which would return an
    // error.
    ASSERT_TRUE(entry.store(""));
    EXPECT_EQ(entry.read_secret(), "");
}

TEST(KeychainEntryTest, CredentialReadsAnewAndReportsDisplayTexts) {
    auto store = std::make_shared<FakeSecretStore>();
    auto entry = *open_server_keychain_entry(store, "https://a.example");
    EXPECT_EQ(entry.read_secret().error(), "No matching entry found in secure storage");
    // Planted directly in the store under the same service and account that the entry uses. The
    // bytes are not UTF-8, so the store returns them and the entry refuses them.
    ASSERT_TRUE(store->store({std::string(kKeychainService), "https://a.example"}, "\xff\xfe"));
    EXPECT_EQ(entry.read_secret().error(), "Data is not UTF-8 encoded");
    // The same entry object sees the replaced value, so nothing from the earlier failed reads is
    // kept.
    ASSERT_TRUE(entry.store("fresh"));
    EXPECT_EQ(entry.read_secret(), "fresh");
    ASSERT_TRUE(entry.remove());
    // Removing twice is reported as a missing entry, not as success.
    EXPECT_EQ(entry.remove().error(), KeychainError::no_entry());
    // From here the store fails each call, and its detail must reach the text returned by
    // `read_secret`.
    store->fail_with(KeychainError::no_storage_access("access denied"));
    EXPECT_EQ(entry.read_secret().error(),
              "Couldn't access platform secure storage: access denied");
}

}  // namespace
}  // namespace tirva::app
