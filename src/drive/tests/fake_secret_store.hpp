// An in-memory keychain for tests, which can also be told to fail every call with one error.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "tirva/common/thread_annotations.hpp"
#include "tirva/drive/keychain.hpp"

namespace tirva::app::testing {

// Holds the items in a map keyed by service and account, so storing the same name twice replaces
// the secret, and reading or removing an unknown name gives `no_entry`. A configured failure is
// looked at first and leaves the items untouched. One mutex guards both the map and the failure,
// so threads may share a store.
class FakeSecretStore final : public SecretStore {
  public:
    [[nodiscard]] KeychainResult<void> store(const KeychainItemName& item,
                                             std::string_view secret) override {
        common::Lock lock(mutex_);
        if (failure_) return std::unexpected(*failure_);
        items_[key(item)] = std::string(secret);
        return {};
    }
    [[nodiscard]] KeychainResult<std::string> read(const KeychainItemName& item) override {
        common::Lock lock(mutex_);
        if (failure_) return std::unexpected(*failure_);
        const auto found = items_.find(key(item));
        if (found == items_.end()) return std::unexpected(KeychainError::no_entry());
        return found->second;
    }
    [[nodiscard]] KeychainResult<void> remove(const KeychainItemName& item) override {
        common::Lock lock(mutex_);
        if (failure_) return std::unexpected(*failure_);
        if (items_.erase(key(item)) == 0) return std::unexpected(KeychainError::no_entry());
        return {};
    }

    // Applies to all later store, read and remove calls; there is no way back to normal operation.
    void fail_with(KeychainError error) {
        common::Lock lock(mutex_);
        failure_ = std::move(error);
    }
    // Returns a copy made under the lock, so a test can inspect it while the store changes.
    std::map<std::pair<std::string, std::string>, std::string> items() const {
        common::Lock lock(mutex_);
        return items_;
    }

  private:
    // A pair rather than a joined string, so different service and account splits cannot collide.
    static std::pair<std::string, std::string> key(const KeychainItemName& item) {
        return {item.service, item.account};
    }

    mutable common::Mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_ TIRVA_GUARDED_BY(mutex_);
    std::optional<KeychainError> failure_ TIRVA_GUARDED_BY(mutex_);
};

}  // namespace tirva::app::testing
