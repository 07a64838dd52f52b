// Memory for large tables that are read at random, in huge pages where the kernel gives them
// (Linux's transparent huge pages): a lookup then seldom misses the address cache.
#include "slip_cleaning/platform/large_memory.hpp"

#include <cstdint>
#include <new>
#include <sys/mman.h>

namespace slip_cleaning {

namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;

std::size_t roundedUp(std::size_t bytes) {
    return (bytes + hugePage - 1) / hugePage * hugePage;
}

} // namespace

// A fresh mapping of its own, aligned to 2 MiB: memory the heap hands back may already be
// mapped in small pages, and an unaligned block gets no huge page at all.
void* allocateLarge(std::size_t bytes) {
    if (bytes < hugePage) {
        return ::operator new(bytes);
    }
    const std::size_t size = roundedUp(bytes);
    void* const mapped = ::mmap(nullptr, size + hugePage, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // The part before the first 2 MiB boundary and the part after the block go back.
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + hugePage - 1) / hugePage * hugePage;
    if (aligned > start) {
        ::munmap(mapped, aligned - start);
    }
    if (const std::size_t tail = hugePage - (aligned - start); tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    }
    void* const block = reinterpret_cast<void*>(aligned);
    // Only advice: where it is not followed, lookups are merely slower.
    ::madvise(block, size, MADV_HUGEPAGE);
    return block;
}

void releaseLarge(void* block, std::size_t bytes) noexcept {
    if (bytes < hugePage) {
        ::operator delete(block);
    } else {
        ::munmap(block, roundedUp(bytes));
    }
}

} // namespace slip_cleaning
