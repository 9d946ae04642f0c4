// The keychain on Linux: items of the Secret Service (libsecret) with the attributes `service`
// and `account`, in the default collection. Never a plain-text fallback. Calls are synchronous
// D-Bus round trips and are refused on a thread that runs the default main loop (the GTK
// thread), which must never wait on the keychain.
#pragma once

#include "tirva/drive/keychain.hpp"

namespace tirva::app {

class SecretServiceStore final : public SecretStore {
  public:
    [[nodiscard]] KeychainResult<void> store(const KeychainItemName& item,
                                             std::string_view secret) override;
    [[nodiscard]] KeychainResult<std::string> read(const KeychainItemName& item) override;
    [[nodiscard]] KeychainResult<void> remove(const KeychainItemName& item) override;
};

}  // namespace tirva::app
