/*
 * Replaces the global operator new and delete so that `held` follows the usable size of the live
 * blocks and `peak` its highest value. Taking and giving back both ask malloc_usable_size, so a
 * block subtracts what it added, and the sized deletes can ignore their size argument.
 */
#include "alloc_meter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace tirva::bench {
namespace {

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

void* take(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    const auto now = held.fetch_add(::malloc_usable_size(block)) + ::malloc_usable_size(block);
    auto seen = peak.load();
    // A failed exchange loads the current peak into `seen`, so the loop ends once `now` is stored
    // or another thread's peak is at least as high.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return block;
}

void give_back(void* block) {
    if (block == nullptr) return;
    held.fetch_sub(::malloc_usable_size(block));
    std::free(block);
}

}  // namespace

std::size_t bytes_held() { return held.load(); }
std::size_t peak_bytes_held() { return peak.load(); }
void reset_peak() { peak.store(held.load()); }

}  // namespace tirva::bench

void* operator new(std::size_t size) { return tirva::bench::take(size); }
void* operator new[](std::size_t size) { return tirva::bench::take(size); }
void operator delete(void* block) noexcept { tirva::bench::give_back(block); }
void operator delete[](void* block) noexcept { tirva::bench::give_back(block); }
void operator delete(void* block, std::size_t) noexcept { tirva::bench::give_back(block); }
void operator delete[](void* block, std::size_t) noexcept { tirva::bench::give_back(block); }
