// Memory for large tables that are read at random.
#include "large_memory.hpp"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace slip_cleaning {

namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;

std::size_t roundedUp(std::size_t bytes) {
    return (bytes + hugePage - 1) / hugePage * hugePage;
}

} // namespace

void* allocateLarge(std::size_t bytes) {
    if (bytes < hugePage) {
        return ::operator new(bytes);
    }
    void* block = std::aligned_alloc(hugePage, roundedUp(bytes));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
#if defined(__linux__)
    // Only advice: where it is not followed, lookups are merely slower.
    ::madvise(block, roundedUp(bytes), MADV_HUGEPAGE);
#endif
    return block;
}

void releaseLarge(void* block, std::size_t bytes) noexcept {
    if (bytes < hugePage) {
        ::operator delete(block);
    } else {
        std::free(block);
    }
}

} // namespace slip_cleaning
