// Memory for large tables that are read at random, from the heap: on systems without
// transparent huge pages a mapping of its own gains nothing.
#include "slip_cleaning/platform/large_memory.hpp"

#include <new>

namespace slip_cleaning {

void* allocateLarge(std::size_t bytes) {
    return ::operator new(bytes);
}

void releaseLarge(void* block, std::size_t) noexcept {
    ::operator delete(block);
}

} // namespace slip_cleaning
