// An immutable text kept once in a reference-counted block, with its hash computed once, so
// that copies (trees, views, deltas and plans copy ids and names a lot) share it instead of
// copying characters. The tag keeps texts of different uses apart as distinct types. Texts
// compare and order byte by byte.
#pragma once

#include <atomic>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace tirva::sync {
namespace detail {

// The hash every shared text of those characters carries.
inline std::size_t hash_shared_text(std::string_view text) noexcept {
    return std::hash<std::string_view>{}(text);
}

// The shared block: this header, then the text's hash when the block keeps it, then the text's
// characters.
struct SharedTextBlock {
    std::atomic<std::uint32_t> refs;
    std::uint32_t size;

    const std::size_t& hash() const noexcept {
        return *std::launder(reinterpret_cast<const std::size_t*>(this + 1));
    }
    template <bool KeepsHash>
    const char* text() const noexcept {
        return reinterpret_cast<const char*>(this + 1) + (KeepsHash ? sizeof(std::size_t) : 0);
    }
};

// A block holding `text` (and its hash when `keeps_hash`) with one reference, or null for the
// empty text; throws `std::length_error(too_long)` for a text whose size does not fit the block.
SharedTextBlock* make_shared_text_block(std::string_view text, bool keeps_hash,
                                        const char* too_long);
void destroy_shared_text_block(SharedTextBlock* block) noexcept;

}  // namespace detail

// The tag gives `too_long`, the message of the `std::length_error` that a text too long to keep
// throws; `keeps_hash`, whether the block keeps the text's hash (for texts used as keys: a
// block without it is smaller, and its hash is computed when asked for); and
// `converts_to_string`, whether the text converts to a std::string copy implicitly.
template <class Tag>
class SharedText {
  public:
    SharedText() noexcept = default;
    SharedText(std::string_view text)
        : block_(detail::make_shared_text_block(text, Tag::keeps_hash, Tag::too_long)) {}
    SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
    SharedText(const char* text) : SharedText(std::string_view(text)) {}

    SharedText(const SharedText& other) noexcept : block_(other.block_) { retain(); }
    SharedText(SharedText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    SharedText& operator=(const SharedText& other) noexcept {
        SharedText(other).swap(*this);
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept {
        SharedText(std::move(other)).swap(*this);
        return *this;
    }
    ~SharedText() { release(); }

    void swap(SharedText& other) noexcept { std::swap(block_, other.block_); }

    // The hash a text carries: a lookup by text hashes it so, and finds the shared text.
    static std::size_t hash_text(std::string_view text) noexcept {
        return detail::hash_shared_text(text);
    }

    std::string_view view() const noexcept {
        return block_ == nullptr ? std::string_view{}
                                 : std::string_view(block_->text<Tag::keeps_hash>(), block_->size);
    }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    // A copy of the text, where code hands the text on as a std::string.
    operator std::string() const requires Tag::converts_to_string { return str(); }
    std::size_t size() const noexcept { return block_ == nullptr ? 0 : block_->size; }
    bool empty() const noexcept { return block_ == nullptr; }
    std::size_t hash() const noexcept {
        if constexpr (Tag::keeps_hash) {
            if (block_ != nullptr) return block_->hash();
        }
        return hash_text(view());
    }

    friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
        if (a.block_ == b.block_) return true;
        if constexpr (Tag::keeps_hash) {
            if (a.hash() != b.hash()) return false;
        }
        return a.view() == b.view();
    }
    friend bool operator==(const SharedText& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const SharedText& a, const std::string& b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const SharedText& a, const char* b) noexcept { return a.view() == b; }
    // Texts of different uses (an id and a name) are never compared.
    template <class OtherTag>
    requires(!std::same_as<OtherTag, Tag>) friend bool operator==(
        const SharedText&, const SharedText<OtherTag>&) = delete;

    friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
        if (a.block_ == b.block_) return std::strong_ordering::equal;
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) noexcept {
        return a.view() <=> b;
    }
    friend std::strong_ordering operator<=>(const SharedText& a, const std::string& b) noexcept {
        return a.view() <=> std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const SharedText& a, const char* b) noexcept {
        return a.view() <=> std::string_view(b);
    }

  private:
    void retain() const noexcept {
        if (block_ != nullptr) block_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        if (block_ != nullptr && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            detail::destroy_shared_text_block(block_);
        }
    }

    detail::SharedTextBlock* block_ = nullptr;  // null for the empty text
};

template <class Tag>
std::ostream& operator<<(std::ostream& out, const SharedText<Tag>& text) {
    return out << text.view();
}

// Texts joined with a shared text, as they are with a std::string.
template <class Tag>
std::string operator+(std::string text, const SharedText<Tag>& shared) {
    return text.append(shared.view());
}
template <class Tag>
std::string operator+(const char* text, const SharedText<Tag>& shared) {
    return std::string(text).append(shared.view());
}
template <class Tag>
std::string operator+(const SharedText<Tag>& shared, std::string_view text) {
    return shared.str().append(text);
}
template <class Tag>
std::string operator+(const SharedText<Tag>& shared, const char* text) {
    return shared.str().append(text);
}

}  // namespace tirva::sync

template <class Tag>
struct std::hash<tirva::sync::SharedText<Tag>> {
    std::size_t operator()(const tirva::sync::SharedText<Tag>& text) const noexcept {
        return text.hash();
    }
};
