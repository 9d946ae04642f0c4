// An item's id: the server's node id, or a provisional UUID v4 for a local item the server does
// not know yet. The text lives once in an immutable block shared by every copy (trees, views,
// deltas and plans copy ids a lot), with its hash computed once. Ids compare and order as their
// texts do, byte by byte.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace tirva::sync {

class ItemId {
  public:
    ItemId() noexcept = default;
    ItemId(std::string_view text);
    ItemId(const std::string& text) : ItemId(std::string_view(text)) {}
    ItemId(const char* text) : ItemId(std::string_view(text)) {}

    ItemId(const ItemId& other) noexcept : block_(other.block_) { retain(); }
    ItemId(ItemId&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    ItemId& operator=(const ItemId& other) noexcept {
        ItemId(other).swap(*this);
        return *this;
    }
    ItemId& operator=(ItemId&& other) noexcept {
        ItemId(std::move(other)).swap(*this);
        return *this;
    }
    ~ItemId() { release(); }

    void swap(ItemId& other) noexcept { std::swap(block_, other.block_); }

    // The hash an id of that text carries: a lookup by text hashes it so, and finds the id.
    static std::size_t hash_text(std::string_view text) noexcept {
        return std::hash<std::string_view>{}(text);
    }

    std::string_view view() const noexcept {
        return block_ == nullptr ? std::string_view{}
                                 : std::string_view(block_->text(), block_->size);
    }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    std::size_t size() const noexcept { return block_ == nullptr ? 0 : block_->size; }
    bool empty() const noexcept { return block_ == nullptr; }
    std::size_t hash() const noexcept { return block_ == nullptr ? hash_text({}) : block_->hash; }

    friend bool operator==(const ItemId& a, const ItemId& b) noexcept {
        return a.block_ == b.block_ || (a.hash() == b.hash() && a.view() == b.view());
    }
    friend bool operator==(const ItemId& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const ItemId& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const ItemId& a, const char* b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const ItemId& a, const ItemId& b) noexcept {
        if (a.block_ == b.block_) return std::strong_ordering::equal;
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const ItemId& a, std::string_view b) noexcept {
        return a.view() <=> b;
    }
    friend std::strong_ordering operator<=>(const ItemId& a, const std::string& b) noexcept {
        return a.view() <=> std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const ItemId& a, const char* b) noexcept {
        return a.view() <=> std::string_view(b);
    }

  private:
    // The shared block: this header, then the text's characters.
    struct Block {
        std::atomic<std::uint32_t> refs;
        std::uint32_t size;
        std::size_t hash;

        const char* text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    };

    void retain() const noexcept {
        if (block_ != nullptr) block_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        if (block_ != nullptr && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            destroy(block_);
        }
    }
    static void destroy(Block* block) noexcept;

    Block* block_ = nullptr;  // null for the empty id
};

std::ostream& operator<<(std::ostream& out, const ItemId& id);

// Texts joined with an id, as they are with a std::string.
inline std::string operator+(std::string text, const ItemId& id) { return text.append(id.view()); }
inline std::string operator+(const char* text, const ItemId& id) {
    return std::string(text).append(id.view());
}
inline std::string operator+(const ItemId& id, std::string_view text) {
    return id.str().append(text);
}
inline std::string operator+(const ItemId& id, const char* text) { return id.str().append(text); }

// An id to look up, with its hash: taken from an `ItemId` without hashing its text again, or
// computed from a text. It views the text, which must outlive it.
class ItemIdKey {
  public:
    ItemIdKey(const ItemId& id) noexcept : text_(id.view()), hash_(id.hash()) {}
    ItemIdKey(std::string_view text) noexcept : text_(text), hash_(ItemId::hash_text(text)) {}
    ItemIdKey(const std::string& text) noexcept : ItemIdKey(std::string_view(text)) {}
    ItemIdKey(const char* text) noexcept : ItemIdKey(std::string_view(text)) {}

    std::string_view text() const noexcept { return text_; }
    operator std::string_view() const noexcept { return text_; }
    std::size_t hash() const noexcept { return hash_; }

  private:
    std::string_view text_;
    std::size_t hash_;
};

// Hashes ids and id texts alike, so that maps keyed by ids can be searched with a text.
struct ItemIdHash {
    using is_transparent = void;
    std::size_t operator()(ItemIdKey key) const noexcept { return key.hash(); }
};

}  // namespace tirva::sync

template <>
struct std::hash<tirva::sync::ItemId> {
    std::size_t operator()(const tirva::sync::ItemId& id) const noexcept { return id.hash(); }
};
