// Write-back of a file's data while it is still being written.
#include "background_flush.hpp"

#include "posix_file.hpp"
#include "system_calls.hpp"

#include <fcntl.h>

namespace slip_cleaning {

void startWriteBack(int fd, std::uint64_t& startedUpTo, std::uint64_t written) {
#if defined(__linux__)
    constexpr std::uint64_t step = 8 * 1024 * 1024;
    if (written - startedUpTo >= step) {
        ::sync_file_range(fd, static_cast<off_t>(startedUpTo),
                          static_cast<off_t>(written - startedUpTo), SYNC_FILE_RANGE_WRITE);
        startedUpTo = written;
    }
#else
    (void)fd;
    (void)startedUpTo;
    (void)written;
#endif
}

} // namespace slip_cleaning
