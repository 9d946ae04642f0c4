// A per-scope cache of compiled URL patterns, filled on first use. Its lock is created only
// when the cache is first used, so a fresh cache holds no lock and no entry.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "tirva/common/thread_annotations.hpp"
#include "tirva/config/acl.hpp"
#include "tirva/config/url_pattern.hpp"

namespace tirva::config {

class ScopeCache {
  public:
    ScopeCache() = default;
    ~ScopeCache();
    // Moving is for handing the context over before any thread uses it.
    ScopeCache(ScopeCache&& other) noexcept;
    ScopeCache& operator=(ScopeCache&& other) noexcept;
    ScopeCache(const ScopeCache&) = delete;
    ScopeCache& operator=(const ScopeCache&) = delete;

    // Admits `url` when the "url" pattern of some allow value matches it and none of a deny
    // value does; an empty allow list admits nothing. Each pattern is compiled once and kept.
    // Fails when a value is not {"url": <pattern>} or its pattern does not compile.
    [[nodiscard]] std::expected<bool, std::string> admits(const ScopeValues& scope,
                                                          std::string_view url) const;

    bool lock_created() const { return state_.load(std::memory_order_acquire) != nullptr; }
    std::size_t size() const;

  private:
    struct State {
        common::Mutex mutex;
        std::map<std::string, UrlPattern, std::less<>> patterns TIRVA_GUARDED_BY(mutex);
    };
    State& state() const;

    mutable std::atomic<State*> state_{nullptr};
};

}  // namespace tirva::config
