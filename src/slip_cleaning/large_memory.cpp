// Memory for large, short-lived arrays.
#include "large_memory.hpp"

#include <sys/mman.h>

namespace slip_cleaning {

namespace {

constexpr std::size_t hugePage = 2 * 1024 * 1024;
constexpr std::size_t mappedFrom = 4 * hugePage;

std::size_t mappedSize(std::size_t bytes) { return (bytes + hugePage - 1) / hugePage * hugePage; }

} // namespace

void* allocateLarge(std::size_t bytes) {
    if (bytes < mappedFrom) {
        return ::operator new(bytes == 0 ? 1 : bytes);
    }
    void* block = ::mmap(nullptr, mappedSize(bytes), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        throw std::bad_alloc();
    }
#ifdef MADV_HUGEPAGE
    ::madvise(block, mappedSize(bytes), MADV_HUGEPAGE); // a hint; the block works without it
#endif
    return block;
}

void releaseLarge(void* block, std::size_t bytes) noexcept {
    if (bytes < mappedFrom) {
        ::operator delete(block);
    } else {
        ::munmap(block, mappedSize(bytes));
    }
}

} // namespace slip_cleaning
