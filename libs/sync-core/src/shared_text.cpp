/*
 * Builds and frees a reference-counted text block whose header, optional hash and characters lie
 * in one allocation, so a single operator delete releases them all.
 */
#include "tirva/sync/shared_text.hpp"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace tirva::sync::detail {

SharedTextBlock* make_shared_text_block(std::string_view text, bool keeps_hash,
                                        const char* too_long) {
    if (text.empty()) return nullptr;
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error(too_long);
    }
    // The hash sits between header and characters: with an 8-byte size_t, "abc" starts 8 bytes
    // past the header, or right behind it when no hash is kept.
    const std::size_t hash_size = keeps_hash ? sizeof(std::size_t) : 0;
    void* memory = ::operator new(sizeof(SharedTextBlock) + hash_size + text.size());
    auto* block =
        ::new (memory) SharedTextBlock{.refs{1}, .size = static_cast<std::uint32_t>(text.size())};
    if (keeps_hash) ::new (block + 1) std::size_t(hash_shared_text(text));
    std::memcpy(reinterpret_cast<char*>(block + 1) + hash_size, text.data(), text.size());
    return block;
}

void destroy_shared_text_block(SharedTextBlock* block) noexcept {
    block->~SharedTextBlock();
    ::operator delete(block);
}

}  // namespace tirva::sync::detail
