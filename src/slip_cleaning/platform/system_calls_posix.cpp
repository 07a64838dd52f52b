// The system-call table as plain POSIX fills it; the platform files start from it.
#include "slip_cleaning/platform/system_calls_platforms.hpp"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace slip_cleaning {

// The casts from FileOffset to off_t below lose nothing because of this.
static_assert(sizeof(off_t) == sizeof(FileOffset), "files of more than 2 GiB need a 64-bit off_t");

// AT_FDCWD has a different number on Linux and macOS, so the table uses its own value and it is
// translated only here.
int systemFolder(int folder) {
    return folder == kCurrentFolder ? AT_FDCWD : folder;
}

int systemOpenFlags(OpenWay way) {
    int flags = O_CLOEXEC | O_NOCTTY;
    // The low two bits are one choice out of several, not separate flags, so they are compared as
    // a number.
    switch (way & 3U) {
    case open_way::writing:
        flags |= O_WRONLY;
        break;
    case open_way::readingAndWriting:
        flags |= O_RDWR;
        break;
    default:
        flags |= O_RDONLY;
        break;
    }
    // The other bits are independent and add up: writing, create and onlyNew together give
    // O_WRONLY, O_CREAT and O_EXCL. A bit with no row here is dropped without an error.
    const std::pair<OpenWay, int> ways[] = {
        {open_way::create, O_CREAT},          {open_way::onlyNew, O_EXCL},
        {open_way::emptied, O_TRUNC},         {open_way::appending, O_APPEND},
        {open_way::notFollowing, O_NOFOLLOW}, {open_way::onlyFolder, O_DIRECTORY},
        {open_way::notBlocking, O_NONBLOCK},  {open_way::durableWrites, O_SYNC},
    };
    for (const auto& [meaning, flag] : ways) {
        if ((way & meaning) != 0) {
            flags |= flag;
        }
    }
    return flags;
}

FileStatus fileStatusOf(const struct stat& info) {
    FileStatus status;
    status.device = static_cast<std::uint64_t>(info.st_dev);
    status.inode = static_cast<std::uint64_t>(info.st_ino);
    status.mode = static_cast<FileMode>(info.st_mode);
    status.links = static_cast<std::uint64_t>(info.st_nlink);
    status.owner = static_cast<UserId>(info.st_uid);
    status.group = static_cast<GroupId>(info.st_gid);
    status.size = static_cast<FileOffset>(info.st_size);
    // Linux calls the times st_mtim and st_ctim, macOS st_mtimespec and st_ctimespec.
#if defined(__APPLE__)
    status.modified = {info.st_mtimespec.tv_sec, info.st_mtimespec.tv_nsec};
    status.changed = {info.st_ctimespec.tv_sec, info.st_ctimespec.tv_nsec};
#else
    status.modified = {info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    status.changed = {info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
#endif
    return status;
}

namespace {

int openFile(int folder, const char* name, OpenWay way, FileMode mode) {
    // Only the platforms that open for lookups alone say so in their tables; here such an
    // open is one for reading.
    return ::openat(systemFolder(folder), name, systemOpenFlags(way), static_cast<mode_t>(mode));
}

std::ptrdiff_t readFile(int fd, void* bytes, std::size_t count, FileOffset offset) {
    return ::pread(fd, bytes, count, static_cast<off_t>(offset));
}

// The status is written only on success; after a failure it is untouched and errno tells why.
int statFile(int fd, FileStatus* status) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return -1;
    }
    *status = fileStatusOf(info);
    return 0;
}

// For a link whose target is gone, following fails with ENOENT, while not following still
// describes the link itself.
int statName(int folder, const char* name, FileStatus* status, bool followLink) {
    struct stat info {};
    if (::fstatat(systemFolder(folder), name, &info, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        return -1;
    }
    *status = fileStatusOf(info);
    return 0;
}

// The target gets no closing null, and a longer one is cut without an error, so a result equal to
// size may be incomplete.
std::ptrdiff_t readLink(int folder, const char* name, char* target, std::size_t size) {
    return ::readlinkat(systemFolder(folder), name, target, size);
}

// The descriptor's own position stays put. On Linux a file opened for appending is written at its
// end, whatever the offset.
std::ptrdiff_t writeAt(int fd, const void* bytes, std::size_t count, FileOffset offset) {
    return ::pwrite(fd, bytes, count, static_cast<off_t>(offset));
}

int truncateFile(int fd, FileOffset length) {
    return ::ftruncate(fd, static_cast<off_t>(length));
}

int makeBlocking(int fd) {
    // F_SETFL replaces the whole set of status flags, so the present ones are read first;
    // otherwise O_APPEND, for one, would be lost.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags < 0 ? -1 : ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

int changeMode(int fd, FileMode mode) {
    return ::fchmod(fd, static_cast<mode_t>(mode));
}

// A change of owner can clear the set-user-ID and set-group-ID bits, so a mode that has them must
// be set afterwards.
int changeOwner(int fd, UserId owner, GroupId group) {
    return ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group));
}

int renameFile(int fromFolder, const char* from, int toFolder, const char* to) {
    return ::renameat(systemFolder(fromFolder), from, systemFolder(toFolder), to);
}

// Unlike renameFile, this never replaces: an existing `to` fails with EEXIST.
int linkFile(int fromFolder, const char* from, int toFolder, const char* to) {
    return ::linkat(systemFolder(fromFolder), from, systemFolder(toFolder), to, 0);
}

int removeName(int folder, const char* name) {
    return ::unlinkat(systemFolder(folder), name, 0);
}

// The lock belongs to the open file, not the process: a second open of the same file conflicts
// even within this program, and copies of the descriptor share the lock.
int lockFile(int fd, bool wait) {
    return ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
}

// Asks which lock would stop a write lock on the whole file, without taking one. Read locks count
// too, but this process's own record locks, such as those from lockForWriting, are never reported.
int hasRecordLock(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0; // the whole file
    if (::fcntl(fd, F_GETLK, &probe) != 0) {
        return -1;
    }
    // The system overwrites the probe with the lock in the way, or sets only its type to F_UNLCK
    // where there is none.
    return probe.l_type != F_UNLCK ? 1 : 0;
}

int checkAccess(int folder, const char* name, AccessWay way) {
    const int mode = ((way & access_way::read) != 0 ? R_OK : 0) |
                     ((way & access_way::write) != 0 ? W_OK : 0) |
                     ((way & access_way::search) != 0 ? X_OK : 0);
    // AT_EACCESS asks for the effective user, as an open would; by default the real user is asked
    // about. With no bits in `way`, the mode is 0 (F_OK) and only existence is checked.
    return ::faccessat(systemFolder(folder), name, mode, AT_EACCESS);
}

// Names are added behind those already in `names`, in whatever order the system gives them.
int listFolder(int folder, std::vector<std::string>& names) {
    // A descriptor of its own for the listing (closedir closes it), close-on-exec from the
    // start so that no program started meanwhile inherits it.
    const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listed < 0) {
        return -1;
    }
    // From here on the stream owns the descriptor, so it is closed by hand only where fdopendir
    // fails; the deleter isn't run for a null stream.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listed), &::closedir);
    if (listing == nullptr) {
        // close may change errno, and the caller needs the reason fdopendir failed.
        const int error = errno;
        ::close(listed);
        errno = error;
        return -1;
    }
    // The copy shares the folder's reading position: an earlier listing left it at the end.
    ::rewinddir(listing.get());
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    return 0;
}

long nameLimit(int folder) {
    return ::fpathconf(folder, _PC_NAME_MAX);
}

// The umask can only be read by setting it: the two calls are kept together, and no other
// thread of ours creates a file between them (the program sets no umask of its own).
FileMode creationMask() {
    // Without the lock, a second thread could read the 077 set by the first as the real mask and
    // put it back last, leaving the program with 077 for good.
    static std::mutex umaskGuard;
    std::lock_guard lock(umaskGuard);
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return static_cast<FileMode>(mask);
}

// With start and length 0 the lock covers the whole file, however it grows. It doesn't wait, and
// it belongs to the process: closing any descriptor of the same file drops it.
int lockForWriting(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &whole);
}

// Linux gives the same error for O_TMPFILE on a file system without unnamed files, so one check
// can cover both.
int noUnnamedFiles(int) {
    errno = EOPNOTSUPP;
    return -1;
}

int noUnnamedFilesNamed(int, int, const char*) {
    errno = EOPNOTSUPP;
    return -1;
}

int notProcessInformation(int) {
    return 0;
}

// Advice never changes a file's content, so ignoring it counts as success.
int noCacheAdvice(int, FileOffset, FileOffset) {
    return 0;
}

int noAttributeSet(int, const char*, const void*, std::size_t) {
    errno = ENOTSUP;
    return -1;
}

std::ptrdiff_t noAttributeRead(int, const char*, void*, std::size_t) {
    errno = ENOTSUP;
    return -1;
}

int noAttributeRemoved(int, const char*) {
    errno = ENOTSUP;
    return -1;
}

std::ptrdiff_t noNameAttributeRead(const char*, const char*, void*, std::size_t) {
    errno = ENOTSUP;
    return -1;
}

// An answer of 0 means that there is no list, and the text is left as it was.
int noAccessList(int, const char*, std::string&) {
    return 0;
}

int noAccessListPut(int, const std::string*) {
    return 0;
}

void noAccessListRegrouped(std::string&, GroupId) {}

bool noSuchAttribute(int error) {
#ifdef ENOATTR
    return error == ENOATTR;
#else
    return error == ENODATA;
#endif
}

UserId effectiveUser() {
    return static_cast<UserId>(::geteuid());
}

ProcessId processId() {
    return static_cast<ProcessId>(::getpid());
}

// The groups of the user `name` whose own group is `group`, by getgrouplist, which Linux
// declares with gid_t and macOS with int.
template <class Group>
bool groupsOf(int (*list)(const char*, Group, Group*, int*), const char* name, gid_t group,
              std::vector<gid_t>& groups) {
    // The count goes in as the room there is and comes out as the number of groups. With glibc, a
    // user in 100 groups makes the first call fail and set it to 100, and the second call then
    // fits.
    int count = 64;
    std::vector<Group> found(static_cast<std::size_t>(count));
    if (list(name, static_cast<Group>(group), found.data(), &count) < 0) {
        found.resize(static_cast<std::size_t>(count));
        if (list(name, static_cast<Group>(group), found.data(), &count) < 0) {
            return false;
        }
    }
    // Only the first `count` entries are filled: for 3 groups, the other 61 of the 64 are left
    // out.
    groups.assign(found.begin(), found.begin() + count);
    return true;
}

// Tries it out: a child process becomes the user and opens each file. Answers 1 if all open, 0 if
// one doesn't, and -1 if it can't be told. With no files the answer is 1, provided the child could
// become the user.
int userMayRead(UserId user, const std::vector<std::string>& files) {
    // Everything the child needs is made before it is started: a child of a program with
    // threads may make only the plainest system calls.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // An unknown user is no error to getpwuid_r: it returns 0 and leaves `found` null. The entry's
    // strings lie in `buffer`, which must outlive the use of pw_name.
    if (::getpwuid_r(static_cast<uid_t>(user), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return -1;
    }
    const gid_t group = found->pw_gid;
    std::vector<gid_t> groups;
    if (!groupsOf(::getgrouplist, found->pw_name, group, groups)) {
        return -1;
    }
    std::vector<const char*> names;
    for (const std::string& file : files) {
        names.push_back(file.c_str());
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        // The user is changed last, since giving up root also gives up the right to change groups.
        // Without that right the child exits with 2, which the parent turns into -1.
        if (::setgroups(static_cast<int>(groups.size()), groups.data()) != 0 ||
            ::setgid(group) != 0 || ::setuid(static_cast<uid_t>(user)) != 0) {
            ::_exit(2);
        }
        for (const char* name : names) {
            // O_NONBLOCK keeps a FIFO without a writer from hanging the child and the waiting
            // parent. With O_NOFOLLOW, a name that is itself a link counts as unreadable.
            const int fd = ::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                ::_exit(1);
            }
            ::close(fd);
        }
        ::_exit(0);
    }
    int status = 0;
    // A signal can interrupt the wait; giving up then would lose the answer and leave the child
    // unreaped.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A child killed by a signal has no exit code to trust, and a code above 1 means that it never
    // became the user.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        return -1;
    }
    return WEXITSTATUS(status) == 0 ? 1 : 0;
}

// Signal 0 is only checked, not sent. Another user's running process can fail with EPERM; ESRCH is
// the answer for no such process. The id must be positive, as 0 and negative ones name groups of
// processes.
int checkProcess(ProcessId pid) {
    return ::kill(static_cast<pid_t>(pid), 0);
}

// The working folder belongs to the whole process, so this also moves kCurrentFolder for every
// other thread.
int enterFolder(int folder) {
    return ::fchdir(folder);
}

std::string unknownText(ProcessId) {
    return {};
}

std::string unknownBoot() {
    return {};
}

unsigned noChangeLimits(int, const char*) {
    return 0;
}

} // namespace

// The initializers must keep the order in which SystemCalls declares its members. syncData is null
// here, so it must be tested before it is called.
SystemCalls posixSystemCalls() {
    return {
        .openFile = openFile,
        .readFile = readFile,
        .statFile = statFile,
        .statName = statName,
        .readLink = readLink,
        .checkAccess = checkAccess,
        .listFolder = listFolder,
        .changeLimits = noChangeLimits,
        .nameLimit = nameLimit,
        .close = ::close,
        .write = ::write,
        .writeAt = writeAt,
        .truncateFile = truncateFile,
        .makeBlocking = makeBlocking,
        .changeMode = changeMode,
        .changeOwner = changeOwner,
        .renameFile = renameFile,
        .linkFile = linkFile,
        .nameUnnamedFile = noUnnamedFilesNamed,
        .removeName = removeName,
        .creationMask = creationMask,
        .syncToDevice = ::fsync,
        .syncData = nullptr,
        .dropCachedPages = noCacheAdvice,
        .lockFile = lockFile,
        .lockForWriting = lockForWriting,
        .hasRecordLock = hasRecordLock,
        .createsLocked = false,
        .openUnnamed = noUnnamedFiles,
        .lookupOnlyOpens = false,
        .holdsProcessInformation = notProcessInformation,
        .setAttribute = noAttributeSet,
        .getAttribute = noAttributeRead,
        .removeAttribute = noAttributeRemoved,
        .getNameAttribute = noNameAttributeRead,
        .noSuchAttribute = noSuchAttribute,
        .readAccessList = noAccessList,
        .putAccessList = noAccessListPut,
        .regroupAccessList = noAccessListRegrouped,
        .effectiveUser = effectiveUser,
        .userMayRead = userMayRead,
        .processId = processId,
        .checkProcess = checkProcess,
        .processStartTime = unknownText,
        .bootIdentity = unknownBoot,
        .enterFolder = enterFolder,
    };
}

// The table is a copy, so the caller's own stays as it was. Members not assigned here, openFile
// and createsLocked among them, keep the platform's values.
SystemCalls withPosixWaysOnly(SystemCalls calls) {
    const SystemCalls posix = posixSystemCalls();
    calls.syncData = posix.syncData;
    calls.lockForWriting = posix.lockForWriting;
    calls.dropCachedPages = posix.dropCachedPages;
    calls.openUnnamed = posix.openUnnamed;
    calls.nameUnnamedFile = posix.nameUnnamedFile;
    calls.lookupOnlyOpens = posix.lookupOnlyOpens;
    calls.processStartTime = posix.processStartTime;
    calls.bootIdentity = posix.bootIdentity;
    return calls;
}

} // namespace slip_cleaning
