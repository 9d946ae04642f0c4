// An item's id: the server's node id, or a provisional UUID v4 for a local item the server does
// not know yet. Copies share one text (see SharedText). Ids compare and order as their texts
// do, byte by byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tirva/sync/shared_text.hpp"

namespace tirva::sync {

struct ItemIdTag {
    static constexpr const char* too_long = "item id too long";
    static constexpr bool keeps_hash = true;
    static constexpr bool converts_to_string = false;
};
using ItemId = SharedText<ItemIdTag>;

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
