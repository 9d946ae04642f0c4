// A keychain credential whose stored token a test can change or remove between requests.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tirva/api/keychain_credential.hpp"
#include "tirva/common/thread_annotations.hpp"

namespace tirva::api::testing {

// Keeps the token behind a mutex, so that a test can replace or remove it while another thread
// reads. read() hands out a copy, which a later store() leaves as it was.
class FakeKeychain {
  public:
    void store(std::string token) {
        common::Lock lock(mutex_);
        token_ = std::move(token);
    }
    void remove() {
        common::Lock lock(mutex_);
        token_.reset();
    }
    std::optional<std::string> read() const {
        common::Lock lock(mutex_);
        return token_;
    }

  private:
    mutable common::Mutex mutex_;
    std::optional<std::string> token_ TIRVA_GUARDED_BY(mutex_);
};

class FakeCredential final : public KeychainCredential {
  public:
    explicit FakeCredential(std::shared_ptr<FakeKeychain> keychain)
        : keychain_(std::move(keychain)) {}
    // Asks the keychain on each call and caches nothing, so a store() or remove() shows at the
    // next call. A stored empty string still counts as a token.
    [[nodiscard]] std::expected<std::string, std::string> read_secret() const override {
        if (auto token = keychain_->read()) return *token;
        return std::unexpected("No matching entry found in secure storage");
    }

  private:
    std::shared_ptr<FakeKeychain> keychain_;
};

}  // namespace tirva::api::testing
