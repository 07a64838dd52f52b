// Memory for large tables that are read at random: the entry table's and the line maps' slots.
#pragma once

#include <cstddef>

namespace slip_cleaning {

// Blocks of 2 MiB or more are asked for in transparent huge pages. A lookup in a table of many
// megabytes reads a page the processor's address cache (TLB) no longer holds almost every time;
// in a virtual machine each such miss walks two page tables. With 2 MiB pages a 16 MiB table
// needs 8 entries of that cache, not 4096. Smaller blocks come from operator new.
void* allocateLarge(std::size_t bytes);
void releaseLarge(void* block, std::size_t bytes) noexcept;

// An allocator for std::vector that takes its memory from allocateLarge.
template <class T> struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U> LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) { return static_cast<T*>(allocateLarge(count * sizeof(T))); }
    void deallocate(T* block, std::size_t count) noexcept {
        releaseLarge(block, count * sizeof(T));
    }
    template <class U> bool operator==(const LargeAllocator<U>&) const noexcept { return true; }
};

} // namespace slip_cleaning
