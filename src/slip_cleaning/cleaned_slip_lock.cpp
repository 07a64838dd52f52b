// The lock that keeps two runs from cleaning into one folder at once.
#include "slip_cleaning/slip_cleaning.hpp"

#include "slip_cleaning/files/name_lookup.hpp"
#include "slip_cleaning/files/posix_file.hpp"
#include "slip_cleaning/message_locale.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

namespace slip_cleaning {

namespace {

// Those who may write the folder may write a new lock file, and nobody else may even open it:
// a write lock needs a descriptor open for writing, and a read lock (which anyone who can
// open the file could take, and which would keep every run waiting) needs one open for
// reading.
mode_t lockFileMode(const struct stat& folder) {
    return S_IRUSR | S_IWUSR | ((folder.st_mode & S_IWGRP) != 0 ? S_IRGRP | S_IWGRP : 0) |
           ((folder.st_mode & S_IWOTH) != 0 ? S_IROTH | S_IWOTH : 0);
}

// Whether making a file in the folder was refused because the folder may not be written here:
// the pass would be refused for the same reason, and says so in its own words.
bool folderNotWritable(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

} // namespace

std::optional<CleanedSlipLock> CleanedSlipLock::take(const std::filesystem::path& cleanedSlip,
                                                     const SystemCalls& calls) {
    if (!cleanedSlip.has_filename()) {
        return CleanedSlipLock(calls, -1); // a folder's name: the pass refuses it
    }
    return takeIn(cleanedSlip, false, calls);
}

std::optional<CleanedSlipLock> CleanedSlipLock::takeForFolder(const std::filesystem::path& folder,
                                                              const SystemCalls& calls) {
    return takeIn(folder, true, calls);
}

std::optional<CleanedSlipLock> CleanedSlipLock::takeIn(const std::filesystem::path& target,
                                                       bool targetIsTheFolder,
                                                       const SystemCalls& calls) {
    const MessagesInEnglish english;
    const FileName named(target, fullPathForMessages(target));
    const std::string action = "lock the folder of";
    // The folder is looked up as a pass looks up the cleaned slip; one that can't be is the
    // pass's to report, in its own words. The lock file's own name is never followed.
    FileDescriptor folderHandle;
    std::filesystem::path shownFolder;
    try {
        if (targetIsTheFolder) {
            folderHandle = openFolderByName(calls, named, action, calls.lookupOnlyFlag);
            shownFolder = named.shown;
        } else {
            ResolvedName name = resolveName(calls, named, action, action);
            shownFolder = name.shownFolder;
            folderHandle = std::move(name.folder);
        }
    } catch (const std::system_error&) {
        return CleanedSlipLock(calls, -1);
    }
    const std::string through = " (its lock file '" + (shownFolder / lockFileName).string() + "')";
    struct stat folder {};
    if (calls.statFile(folderHandle.get(), &folder) != 0) {
        raiseFileError(errno, action, named.shown);
    }
    // Never blocks on a FIFO planted at the name, and never follows a link there.
    constexpr int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    bool made = true;
    FileDescriptor lock(retryInterrupted([&] {
        return calls.openFile(folderHandle.get(), lockFileName, flags | O_CREAT | O_EXCL,
                              lockFileMode(folder));
    }));
    if (lock.get() < 0 && errno == EEXIST) {
        made = false;
        lock.reset(retryInterrupted(
            [&] { return calls.openFile(folderHandle.get(), lockFileName, flags, 0); }));
    }
    if (lock.get() < 0) {
        const int error = errno;
        if (made && folderNotWritable(error)) {
            return CleanedSlipLock(calls, -1);
        }
        if (error == ELOOP) {
            raiseFileProblem(FileProblem::untrustedLink, action, named.shown,
                             through + ", which is a symbolic link; remove it");
        }
        raiseFileError(error, action, named.shown,
                       error == EACCES
                           ? through + ", which this user may not write; remove it, or let "
                                       "everyone who cleans into this folder write it"
                           : through);
    }
    struct stat opened {};
    if (calls.statFile(lock.get(), &opened) != 0) {
        raiseFileError(errno, action, named.shown, through);
    }
    if (!S_ISREG(opened.st_mode)) {
        raiseFileProblem(FileProblem::notRegularFile, action, named.shown,
                         through + ", which is no regular file; remove it");
    }
    if (made) {
        // The new file's access, whatever the umask: the folder's writers, and its group where
        // its group may write (a folder that is not set-group-ID gives the maker's own group).
        if ((folder.st_mode & S_IWGRP) != 0 && opened.st_gid != folder.st_gid) {
            calls.changeOwner(lock.get(), static_cast<uid_t>(-1), folder.st_gid);
        }
        if (calls.fchmod(lock.get(), lockFileMode(folder)) != 0 && errno != EPERM &&
            errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) {
            raiseFileError(errno, action, named.shown, through);
        }
    }
    if (retryInterrupted([&] { return calls.lockForWriting(lock.get()); }) != 0) {
        if (errno == EAGAIN || errno == EACCES) {
            return std::nullopt;
        }
        if (!locksUnavailable(errno)) {
            raiseFileError(errno, action, named.shown, through);
        }
    }
    return CleanedSlipLock(calls, lock.release());
}

CleanedSlipLock::CleanedSlipLock(CleanedSlipLock&& other) noexcept
    : calls_(other.calls_), lockFile_(std::exchange(other.lockFile_, -1)) {}

CleanedSlipLock& CleanedSlipLock::operator=(CleanedSlipLock&& other) noexcept {
    std::swap(calls_, other.calls_);
    std::swap(lockFile_, other.lockFile_);
    return *this;
}

std::string CleanedSlipLock::notes() const {
    std::string kept(notesLimit, '\0');
    std::size_t got = 0;
    while (lockFile_ >= 0 && got < kept.size()) {
        const ssize_t more = retryInterrupted([&] {
            return calls_->readFile(lockFile_, kept.data() + got, kept.size() - got,
                                    static_cast<off_t>(got));
        });
        if (more <= 0) {
            break;
        }
        got += static_cast<std::size_t>(more);
    }
    kept.resize(got);
    return kept;
}

void CleanedSlipLock::keepNotes(std::string_view notes) const {
    if (lockFile_ < 0 || notes.size() > notesLimit ||
        retryInterrupted([&] { return calls_->truncateFile(lockFile_, 0); }) != 0) {
        return;
    }
    std::size_t done = 0;
    while (done < notes.size()) {
        const ssize_t wrote = retryInterrupted([&] {
            return calls_->writeAt(lockFile_, notes.data() + done, notes.size() - done,
                                   static_cast<off_t>(done));
        });
        if (wrote <= 0) {
            calls_->truncateFile(lockFile_, 0); // half a memory is none
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

CleanedSlipLock::~CleanedSlipLock() {
    if (lockFile_ >= 0) {
        calls_->close(lockFile_); // lets the lock go
    }
}

} // namespace slip_cleaning
