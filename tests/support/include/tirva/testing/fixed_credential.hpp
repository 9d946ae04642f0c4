// A keychain credential that always gives the same token, for clients in tests.
#pragma once

#include <expected>
#include <string>

#include "tirva/api/keychain_credential.hpp"

namespace tirva::testing {

class FixedCredential final : public api::KeychainCredential {
  public:
    explicit FixedCredential(std::string token) : token_(std::move(token)) {}
    [[nodiscard]] std::expected<std::string, std::string> read_secret() const override {
        return token_;
    }

  private:
    std::string token_;
};

}  // namespace tirva::testing
