// The lock that keeps two runs from cleaning into one folder at once.
#include "slip_cleaning/operations/operations.hpp"

#include "slip_cleaning/files/file_state.hpp"
#include "slip_cleaning/files/name_lookup.hpp"
#include "slip_cleaning/platform/system_facts.hpp"

#include <utility>

namespace slip_cleaning {

namespace {

// Those who may write the folder may write a new lock file, and nobody else may even open it:
// a write lock needs a descriptor open for writing, and a read lock (which anyone who can
// open the file could take, and which would keep every run waiting) needs one open for
// reading.
FileMode lockFileMode(const FileStatus& folder) {
    return file_mode::ownerRead | file_mode::ownerWrite |
           ((folder.mode & file_mode::groupWrite) != 0
                ? file_mode::groupRead | file_mode::groupWrite
                : 0) |
           ((folder.mode & file_mode::othersWrite) != 0
                ? file_mode::othersRead | file_mode::othersWrite
                : 0);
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

namespace {

// A new lock file's access, whatever the umask: the writers of its folder (`folder`), and its
// group where that group may write (a folder that is not set-group-ID gives the maker's own
// group). False, with errno, where its mode can't be set for a reason other than a file system
// that keeps none.
bool giveAccessOfFolder(const SystemCalls& calls, int lock, const FileStatus& folder,
                        const FileStatus& opened) {
    if ((folder.mode & file_mode::groupWrite) != 0 && opened.group != folder.group) {
        calls.changeOwner(lock, static_cast<UserId>(-1), folder.group);
    }
    return calls.changeMode(lock, lockFileMode(folder)) == 0 || errno == EPERM || errno == ENOSYS ||
           errno == ENOTSUP || errno == EOPNOTSUPP;
}

} // namespace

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
            folderHandle = openFolderByName(calls, named, action, folderLookupWay(calls));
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
    FileStatus folder{};
    if (calls.statFile(folderHandle.get(), &folder) != 0) {
        raiseFileError(errno, action, named.shown);
    }
    // Never blocks on a FIFO planted at the name, and never follows a link there.
    constexpr OpenWay way =
        open_way::readingAndWriting | open_way::notFollowing | open_way::notBlocking;
    bool made = true;
    FileDescriptor lock(retryInterrupted([&] {
        return calls.openFile(folderHandle.get(), lockFileName,
                              way | open_way::create | open_way::onlyNew, lockFileMode(folder));
    }));
    if (lock.get() < 0 && errno == EEXIST) {
        made = false;
        lock.reset(retryInterrupted(
            [&] { return calls.openFile(folderHandle.get(), lockFileName, way, 0); }));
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
    FileStatus opened{};
    if (calls.statFile(lock.get(), &opened) != 0) {
        raiseFileError(errno, action, named.shown, through);
    }
    if (!isRegularFile(opened.mode)) {
        raiseFileProblem(FileProblem::notRegularFile, action, named.shown,
                         through + ", which is no regular file; remove it");
    }
    if (made && !giveAccessOfFolder(calls, lock.get(), folder, opened)) {
        raiseFileError(errno, action, named.shown, through);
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

CleanedSlipLock::~CleanedSlipLock() {
    if (lockFile_ >= 0) {
        calls_->close(lockFile_); // lets the lock go
    }
}

} // namespace slip_cleaning
