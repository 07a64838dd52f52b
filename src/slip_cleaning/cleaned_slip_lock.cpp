// The lock that keeps two runs from cleaning into one folder at once.
#include "slip_cleaning/slip_cleaning.hpp"

#include "slip_cleaning/files/name_lookup.hpp"
#include "slip_cleaning/files/posix_file.hpp"
#include "slip_cleaning/message_locale.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <utility>

namespace slip_cleaning {

std::optional<CleanedSlipLock> CleanedSlipLock::take(const std::filesystem::path& cleanedSlip,
                                                     const SystemCalls& calls) {
    const MessagesInEnglish english;
    const FileName file(cleanedSlip, fullPathForMessages(cleanedSlip));
    const ResolvedName name = resolveName(calls, file, "write file", "open the folder of");
    // Opened for reading, not only for lookups: a descriptor opened for lookups alone takes no
    // lock.
    FileDescriptor folder(retryInterrupted([&] {
        return calls.openFile(name.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    }));
    if (folder.get() < 0) {
        raiseFileError(errno, "open the folder of", file.shown);
    }
    if (retryInterrupted([&] { return calls.flock(folder.get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::nullopt;
        }
        if (!locksUnavailable(errno)) {
            raiseFileError(errno, "lock the folder of", file.shown);
        }
    }
    return CleanedSlipLock(calls, folder.release());
}

CleanedSlipLock::CleanedSlipLock(CleanedSlipLock&& other) noexcept
    : calls_(other.calls_), folder_(std::exchange(other.folder_, -1)) {}

CleanedSlipLock& CleanedSlipLock::operator=(CleanedSlipLock&& other) noexcept {
    std::swap(calls_, other.calls_);
    std::swap(folder_, other.folder_);
    return *this;
}

CleanedSlipLock::~CleanedSlipLock() {
    if (folder_ >= 0) {
        calls_->close(folder_); // lets the lock go
    }
}

} // namespace slip_cleaning
