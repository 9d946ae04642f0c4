/*
 * Keeps tokens in the desktop's secret service through libsecret's blocking calls. Each operation
 * first refuses to run on the main loop's thread, then addresses the item by its service and
 * account attributes under one shared schema. Afterwards the library's error is checked before its
 * result, because a null or false result without an error has a meaning of its own: nothing
 * matched, or nothing was stored.
 */
#include "tirva/drive/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "tirva/common/try.hpp"

namespace tirva::app {
namespace {

// `unique_ptr` skips its deleter for null, so `g_error_free`, which does not accept null, is not
// reached after a successful call.
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Built once and kept for the process. `SecretSchema s{}` zeroes the unused attribute slots, and
// the first one without a name ends the list. With `SECRET_SCHEMA_NONE` the schema name takes part
// in matching, so changing it would hide the items already stored.
const SecretSchema& token_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "app.tirva.drive.Token";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

// A bus or transport failure, a locked keyring or a refusal means the keychain could not be
// reached; every other error is a failure of the keychain itself.
KeychainError to_keychain_error(const GError& error) {
    // Error codes have a meaning only within their domain, so the locked code is compared after
    // the domain.
    const bool unreachable = error.domain == G_DBUS_ERROR || error.domain == G_IO_ERROR ||
                             (error.domain == SECRET_ERROR && error.code == SECRET_ERROR_IS_LOCKED);
    if (unreachable) return KeychainError::no_storage_access(error.message);
    return KeychainError::platform_failure(error.message);
}

// The GTK main loop owns the default context while it runs; that thread must not block here.
[[nodiscard]] KeychainResult<void> refuse_main_loop_thread() {
    // True just for the thread that has acquired the context, so worker threads pass.
    if (g_main_context_is_owner(g_main_context_default())) {
        return std::unexpected(
            KeychainError::platform_failure("keychain called on the main loop's thread"));
    }
    return {};
}

}  // namespace

KeychainResult<void> SecretServiceStore::store(const KeychainItemName& item,
                                               std::string_view secret) {
    TIRVA_TRY(refuse_main_loop_thread());
    // Copies the bytes with an explicit size, so the view needs no terminating NUL.
    SecretValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const std::string label = "Tirva Drive token for " + item.account;
    GError* raw_error = nullptr;
    // The attributes are name and value pairs ended by the last nullptr; their names must be those
    // of the schema. An item with the same attributes is replaced, and the label plays no part in
    // finding it.
    const gboolean stored = secret_password_store_binary_sync(
        &token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &raw_error,
        "service", item.service.c_str(), "account", item.account.c_str(), nullptr);
    // Wrapped after the call, since the library fills `raw_error` during it.
    ErrorPtr error(raw_error);
    if (error) return std::unexpected(to_keychain_error(*error));
    if (!stored) return std::unexpected(KeychainError::platform_failure("the item was not stored"));
    return {};
}

KeychainResult<std::string> SecretServiceStore::read(const KeychainItemName& item) {
    TIRVA_TRY(refuse_main_loop_thread());
    GError* raw_error = nullptr;
    SecretValuePtr value(secret_password_lookup_binary_sync(
        &token_schema(), nullptr, &raw_error, "service", item.service.c_str(), "account",
        item.account.c_str(), nullptr));
    ErrorPtr error(raw_error);
    if (error) return std::unexpected(to_keychain_error(*error));
    if (!value) return std::unexpected(KeychainError::no_entry());
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Copied while `value` still owns the bytes; whether they are UTF-8 is for the caller to
    // check.
    return std::string(bytes, length);
}

KeychainResult<void> SecretServiceStore::remove(const KeychainItemName& item) {
    TIRVA_TRY(refuse_main_loop_thread());
    GError* raw_error = nullptr;
    const gboolean removed =
        secret_password_clear_sync(&token_schema(), nullptr, &raw_error, "service",
                                   item.service.c_str(), "account", item.account.c_str(), nullptr);
    ErrorPtr error(raw_error);
    if (error) return std::unexpected(to_keychain_error(*error));
    if (!removed) return std::unexpected(KeychainError::no_entry());
    return {};
}

}  // namespace tirva::app
