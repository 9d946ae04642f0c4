/*
 * Stores an id's text in the same allocation as its counted header, directly behind it; an empty
 * id allocates nothing.
 */
#include "tirva/sync/item_id.hpp"

#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>

namespace tirva::sync {

ItemId::ItemId(std::string_view text) {
    if (text.empty()) return;
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("item id too long");
    }
    void* memory = ::operator new(sizeof(Block) + text.size());
    block_ = ::new (memory)
        Block{.refs{1}, .size = static_cast<std::uint32_t>(text.size()), .hash = hash_text(text)};
    std::memcpy(reinterpret_cast<char*>(block_ + 1), text.data(), text.size());
}

void ItemId::destroy(Block* block) noexcept {
    // The block was built in raw memory, so its destructor is called by hand before the memory is
    // released.
    block->~Block();
    ::operator delete(block);
}

std::ostream& operator<<(std::ostream& out, const ItemId& id) { return out << id.view(); }

}  // namespace tirva::sync
