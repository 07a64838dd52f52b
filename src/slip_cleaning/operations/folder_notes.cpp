// A run's memory of a folder, kept in the folder's lock file.
#include "slip_cleaning/operations/operations.hpp"

#include "slip_cleaning/files/file_io.hpp"
#include "slip_cleaning/platform/system_calls.hpp"

namespace slip_cleaning {

// Collects the file from offset 0 until a read gives nothing or fails, or `limit` bytes are in: of
// a 70,000-byte file the first 65,536 come back. Bytes read before a failure are still returned.
std::string FolderNotes::read() const {
    const SystemCalls* const calls_ = lock_->calls_;
    const int lockFile_ = lock_->lockFile_;
    std::string kept(limit, '\0');
    std::size_t got = 0;
    // With a descriptor of -1 the loop never runs, and the resize below makes the result empty.
    while (lockFile_ >= 0 && got < kept.size()) {
        const ssize_t more = retryInterrupted([&] {
            return calls_->readFile(lockFile_, kept.data() + got, kept.size() - got,
                                    static_cast<FileOffset>(got));
        });
        if (more <= 0) {
            break;
        }
        got += static_cast<std::size_t>(more);
    }
    kept.resize(got);
    return kept;
}

void FolderNotes::keep(std::string_view notes) const {
    const SystemCalls* const calls_ = lock_->calls_;
    const int lockFile_ = lock_->lockFile_;
    // The order matters: the size is checked before the truncation, so notes that are too long
    // leave the earlier ones untouched. Empty notes just clear the file.
    if (lockFile_ < 0 || notes.size() > limit ||
        retryInterrupted([&] { return calls_->truncateFile(lockFile_, 0); }) != 0) {
        return;
    }
    std::size_t done = 0;
    while (done < notes.size()) {
        const ssize_t wrote = retryInterrupted([&] {
            return calls_->writeAt(lockFile_, notes.data() + done, notes.size() - done,
                                   static_cast<FileOffset>(done));
        });
        // Zero counts as failure too, since `done` would not advance and the loop might never end.
        if (wrote <= 0) {
            calls_->truncateFile(lockFile_, 0); // half a memory is none
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

} // namespace slip_cleaning
