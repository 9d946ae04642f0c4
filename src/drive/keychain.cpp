/*
 * Guards one keychain item, named by the service and an account, on top of a `SecretStore` that
 * does the platform work. Opening an entry checks the account name; storing, reading and removing
 * then pass that same name to the store. Tokens are checked on the way in and on the way out, and
 * `read_secret` flattens the typed error into its display text.
 */
#include "tirva/drive/keychain.hpp"

#include <fmt/format.h>

#include "tirva/api/api_client.hpp"
#include "tirva/common/text.hpp"
#include "tirva/common/try.hpp"

namespace tirva::app {

std::string KeychainError::display() const {
    switch (kind_) {
        case Kind::NoEntry:
            return "No matching entry found in secure storage";
        case Kind::NoStorageAccess:
            return fmt::format("Couldn't access platform secure storage: {}", detail_);
        case Kind::PlatformFailure:
            return fmt::format("Platform secure storage failure: {}", detail_);
        case Kind::BadEncoding:
            return "Data is not UTF-8 encoded";
        case Kind::InvalidAttribute:
            return fmt::format("Attribute {} is invalid: {}", detail_, reason_);
    }
    return {};
}

KeychainResult<void> KeychainEntry::store(std::string_view token) const {
    // The length 3 keeps the NUL in the searched set; without it the view would end before `\0`
    // and hold just CR and LF.
    if (token.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        return std::unexpected(
            KeychainError::invalid_attribute("secret", "contains CR, LF or NUL"));
    }
    return store_->store(name_, token);
}

KeychainResult<std::string> KeychainEntry::read() const {
    auto secret = TIRVA_TRY(store_->read(name_));
    // Storing does not check the encoding, so bytes such as ff fe can be in the item; they are
    // refused here.
    if (!common::is_valid_utf8(secret)) return std::unexpected(KeychainError::bad_encoding());
    return secret;
}

KeychainResult<void> KeychainEntry::remove() const { return store_->remove(name_); }

std::expected<std::string, std::string> KeychainEntry::read_secret() const {
    auto secret = read();
    if (!secret) return std::unexpected(secret.error().display());
    return std::move(*secret);
}

KeychainResult<KeychainEntry> open_keychain_entry(std::shared_ptr<SecretStore> store,
                                                  std::string_view account) {
    // Catches trimmed names too: a base URL of "///" arrives here as an empty account.
    if (account.empty()) {
        return std::unexpected(KeychainError::invalid_attribute("user", "cannot be empty"));
    }
    return KeychainEntry(std::move(store),
                         KeychainItemName{std::string(kKeychainService), std::string(account)});
}

KeychainResult<KeychainEntry> open_server_keychain_entry(std::shared_ptr<SecretStore> store,
                                                         std::string_view base_url) {
    return open_keychain_entry(std::move(store), api::trim_trailing_slashes(base_url));
}

}  // namespace tirva::app
