// Memory for large tables that are read at random, in pages of 2 MiB where the system gives them.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace slip_cleaning {

// An allocator that asks for transparent huge pages for any block of 2 MiB or more. A lookup
// in a table of many megabytes reads a page the processor's address cache (TLB) no longer holds
// almost every time; in a virtual machine each such miss walks two page tables. With 2 MiB pages
// a 16 MiB table needs 8 entries of that cache, not 4096. Smaller blocks come from operator new.
template <class T> class LargePageAllocator {
  public:
    using value_type = T;

    LargePageAllocator() = default;
    template <class U> LargePageAllocator(const LargePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < largePage) {
            return static_cast<T*>(::operator new(bytes));
        }
        void* block = std::aligned_alloc(largePage, roundedUp(bytes));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
#if defined(__linux__)
        // Only advice: where it is not followed, lookups are merely slower.
        ::madvise(block, roundedUp(bytes), MADV_HUGEPAGE);
#endif
        return static_cast<T*>(block);
    }

    void deallocate(T* block, std::size_t count) noexcept {
        if (count * sizeof(T) < largePage) {
            ::operator delete(block);
        } else {
            std::free(block);
        }
    }

    template <class U> bool operator==(const LargePageAllocator<U>&) const noexcept {
        return true;
    }

  private:
    static constexpr std::size_t largePage = std::size_t{2} << 20;
    static std::size_t roundedUp(std::size_t bytes) {
        return (bytes + largePage - 1) / largePage * largePage;
    }
};

} // namespace slip_cleaning
