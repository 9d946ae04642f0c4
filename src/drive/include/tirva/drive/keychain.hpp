// The device token of each server in the system keychain: one item per server, named by a fixed
// service and the server's base URL without trailing '/'. A credential is a handle on one item;
// making it touches nothing, and each operation is one keychain call.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "tirva/api/keychain_credential.hpp"

namespace tirva::app {

// The service attribute of every item of the application.
inline constexpr std::string_view kKeychainService = "app.tirva.drive";

class KeychainError {
  public:
    enum class Kind { NoEntry, NoStorageAccess, PlatformFailure, BadEncoding, InvalidAttribute };

    static KeychainError no_entry() { return {Kind::NoEntry, {}, {}}; }
    // The keychain cannot be reached or refuses access; `why` is the system's description.
    static KeychainError no_storage_access(std::string why) {
        return {Kind::NoStorageAccess, std::move(why), {}};
    }
    static KeychainError platform_failure(std::string why) {
        return {Kind::PlatformFailure, std::move(why), {}};
    }
    static KeychainError bad_encoding() { return {Kind::BadEncoding, {}, {}}; }
    static KeychainError invalid_attribute(std::string attribute, std::string reason) {
        return {Kind::InvalidAttribute, std::move(attribute), std::move(reason)};
    }

    Kind kind() const { return kind_; }
    // The text every caller reports unchanged.
    std::string display() const;

    bool operator==(const KeychainError&) const = default;

  private:
    KeychainError(Kind kind, std::string detail, std::string reason)
        : kind_(kind), detail_(std::move(detail)), reason_(std::move(reason)) {}

    Kind kind_;
    std::string detail_;
    std::string reason_;
};

template <typename T>
using KeychainResult = std::expected<T, KeychainError>;

// What names one item.
struct KeychainItemName {
    std::string service;
    std::string account;
};

// The system keychain reduced to the three calls a credential makes; secrets travel as raw
// bytes. Implemented over the Secret Service, and by fakes in tests.
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // Creates the item or replaces its secret.
    [[nodiscard]] virtual KeychainResult<void> store(const KeychainItemName& item,
                                                     std::string_view secret) = 0;
    // Fails with `no_entry` when there is no item.
    [[nodiscard]] virtual KeychainResult<std::string> read(const KeychainItemName& item) = 0;
    // Fails with `no_entry` when there is no item.
    [[nodiscard]] virtual KeychainResult<void> remove(const KeychainItemName& item) = 0;
};

class KeychainEntry final : public api::KeychainCredential {
  public:
    KeychainEntry(std::shared_ptr<SecretStore> store, KeychainItemName name)
        : store_(std::move(store)), name_(std::move(name)) {}

    const std::string& account() const { return name_.account; }

    // Refuses, before anything is stored, a token holding CR, LF or NUL: it becomes an HTTP
    // header value later.
    [[nodiscard]] KeychainResult<void> store(std::string_view token) const;
    // The secret as text; a secret that is not UTF-8 is `bad_encoding`.
    [[nodiscard]] KeychainResult<std::string> read() const;
    [[nodiscard]] KeychainResult<void> remove() const;

    // `read` with the error's display text, for the API client.
    [[nodiscard]] std::expected<std::string, std::string> read_secret() const override;

  private:
    std::shared_ptr<SecretStore> store_;
    KeychainItemName name_;
};

// The credential of `account` under the application's service; an empty account is refused as
// "Attribute user is invalid: cannot be empty". The account is used as given.
[[nodiscard]] KeychainResult<KeychainEntry> open_keychain_entry(std::shared_ptr<SecretStore> store,
                                                                std::string_view account);

// The credential of a server: its base URL without trailing '/' is the account.
[[nodiscard]] KeychainResult<KeychainEntry> open_server_keychain_entry(
    std::shared_ptr<SecretStore> store, std::string_view base_url);

}  // namespace tirva::app
