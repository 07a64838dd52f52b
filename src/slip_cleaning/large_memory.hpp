// Memory for large, short-lived arrays (a slip's text, its line table, the pass's line list).
#pragma once

#include <cstddef>
#include <new>

namespace slip_cleaning {

// Blocks of many megabytes are mapped directly with a hint to use huge pages: filling
// hundreds of megabytes page by page otherwise costs more in page faults than the work itself.
// Smaller blocks come from the ordinary heap.
void* allocateLarge(std::size_t bytes);
void releaseLarge(void* block, std::size_t bytes) noexcept;

// An allocator for std::vector that takes its memory from allocateLarge.
template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) { return static_cast<T*>(allocateLarge(count * sizeof(T))); }
    void deallocate(T* block, std::size_t count) noexcept { releaseLarge(block, count * sizeof(T)); }
    template <class U>
    bool operator==(const LargeAllocator<U>&) const noexcept {
        return true;
    }
};

} // namespace slip_cleaning
