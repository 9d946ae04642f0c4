/*
 * Decides whether a scope admits a URL, keeping each compiled pattern under its text so that later
 * calls reuse it. The mutex and the pattern map sit in a state object behind an atomic pointer,
 * created by the first admits call. A deny match beats every allow match.
 */
#include "tirva/config/scope_cache.hpp"

#include <algorithm>

#include "tirva/common/try.hpp"
#include "tirva/common/url.hpp"

namespace tirva::config {
namespace {

[[nodiscard]] std::expected<std::string, std::string> pattern_text(const common::Json& value) {
    if (value.is_object() && value.size() == 1 && value.contains("url") && value["url"].is_string())
        return value["url"].get<std::string>();
    return std::unexpected("scope value " + value.dump() + " is not {\"url\": <pattern>}");
}

}  // namespace

ScopeCache::~ScopeCache() { delete state_.load(std::memory_order_acquire); }

ScopeCache::ScopeCache(ScopeCache&& other) noexcept
    : state_(other.state_.exchange(nullptr, std::memory_order_acq_rel)) {}

// Takes over the other cache's state, leaves that cache empty and deletes the state held before.
ScopeCache& ScopeCache::operator=(ScopeCache&& other) noexcept {
    if (this != &other)
        delete state_.exchange(other.state_.exchange(nullptr, std::memory_order_acq_rel),
                               std::memory_order_acq_rel);
    return *this;
}

// Creates the state on first use; of two racing threads, one installs its state and the other
// drops its own.
ScopeCache::State& ScopeCache::state() const {
    if (auto* existing = state_.load(std::memory_order_acquire)) return *existing;
    auto* created = new State;
    State* expected = nullptr;
    if (state_.compare_exchange_strong(expected, created, std::memory_order_acq_rel))
        return *created;
    // The failed exchange has written the winner's pointer into `expected`.
    delete created;
    return *expected;
}

std::size_t ScopeCache::size() const {
    auto* state = state_.load(std::memory_order_acquire);
    if (state == nullptr) return 0;
    common::Lock lock(state->mutex);
    return state->patterns.size();
}

std::expected<bool, std::string> ScopeCache::admits(const ScopeValues& scope,
                                                    std::string_view url) const {
    auto& cache = state();
    common::Lock lock(cache.mutex);
    const auto lookup = [&](const common::Json& value) TIRVA_REQUIRES(
                            cache.mutex) -> std::expected<const UrlPattern*, std::string> {
        const auto text = TIRVA_TRY(pattern_text(value));
        auto found = cache.patterns.find(text);
        if (found == cache.patterns.end()) {
            // Reached only when compiling succeeds, so a bad pattern is never stored and fails
            // again on the next call.
            found = cache.patterns.emplace(text, TIRVA_TRY(UrlPattern::compile(text))).first;
        }
        return &found->second;
    };
    // A URL that doesn't parse is not refused at once, so that malformed scope values are still
    // reported as errors.
    const auto parsed = common::Url::parse(url);
    bool allowed = false;
    // Runs on after a match, so every allow value gets checked; an empty list admits nothing.
    for (const auto& value : scope.allow) {
        const auto* pattern = TIRVA_TRY(lookup(value));
        allowed = allowed || (parsed && pattern->matches(*parsed));
    }
    // Stops at the first match, leaving later deny values unchecked.
    for (const auto& value : scope.deny) {
        const auto* pattern = TIRVA_TRY(lookup(value));
        if (parsed && pattern->matches(*parsed)) return false;
    }
    return allowed && parsed.has_value();
}

}  // namespace tirva::config
