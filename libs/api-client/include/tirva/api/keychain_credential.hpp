// The account's keychain credential as the API client sees it: one operation that reads the
// stored token anew from the keychain at every call. The application provides the
// implementation over the system keychain; tests provide fakes.
#pragma once

#include <expected>
#include <string>

namespace tirva::api {

class KeychainCredential {
  public:
    virtual ~KeychainCredential() = default;

    // The stored secret as UTF-8 text, read from the keychain now (never cached). Fails when
    // no item exists, access is refused or the data is not text; the error is the keychain
    // error's display text.
    [[nodiscard]] virtual std::expected<std::string, std::string> read_secret() const = 0;
};

}  // namespace tirva::api
