// Managed states: one shared value per type, registered at assembly and looked up by type from
// any thread. A second registration of a type leaves the first in place.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

#include "tirva/common/thread_annotations.hpp"

namespace tirva::shell {

class ManagedStates {
  public:
    // Registers `value` under its type; false, and nothing changes, when the type has one.
    template <typename T>
    bool manage(std::shared_ptr<T> value) {
        common::Lock lock(mutex_);
        return states_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // The value registered under `T`, or null.
    template <typename T>
    std::shared_ptr<T> get() const {
        common::Lock lock(mutex_);
        const auto found = states_.find(std::type_index(typeid(T)));
        if (found == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

  private:
    mutable common::Mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_ TIRVA_GUARDED_BY(mutex_);
};

}  // namespace tirva::shell
