// Asking the processor for memory ahead of its use.
#pragma once

namespace slip_cleaning {

// Asks the processor to fetch the cache line at `address`, so that reading it some steps later
// doesn't wait for memory; nothing where the compiler offers no way to ask. Never faults.
inline void prefetchCacheLine(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

} // namespace slip_cleaning
