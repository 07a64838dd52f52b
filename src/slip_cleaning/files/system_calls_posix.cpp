// The system-call table as plain POSIX fills it; the platform files start from it.
#include "slip_cleaning/files/system_calls_platforms.hpp"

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

namespace {

// Wraps system calls in functions of fixed signature that a table of function pointers can hold,
// and answers for what plain POSIX lacks with functions that fail with an errno or report nothing.
// posixSystemCalls gathers both kinds into one table, returned by value, so linuxSystemCalls can
// overwrite members in its own copy. withPosixWaysOnly goes the other way and puts chosen members
// of a finished table back. Most calls here keep nothing between them; creationMask alone holds a
// mutex, because the umask belongs to the whole process.
int openFile(int folder, const char* name, int flags, mode_t mode) {
    return ::openat(folder, name, flags, mode);
}

// AT_EACCESS tests with the effective user and group, the ones an open would use; faccessat tests
// the real ones by default.
int checkAccess(int folder, const char* name, int mode) {
    return ::faccessat(folder, name, mode, AT_EACCESS);
}

// Appends to `names` without clearing it, and leaves the caller's `folder` open.
int listFolder(int folder, std::vector<std::string>& names) {
    // A descriptor of its own for the listing (closedir closes it), close-on-exec from the
    // start so that no program started meanwhile inherits it.
    const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listed < 0) {
        return -1;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listed), &::closedir);
    if (listing == nullptr) {
        // fdopendir takes over the descriptor only when it succeeds, so it is closed here, and
        // errno is kept because close may change it.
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
mode_t creationMask() {
    // Without the lock, a second caller could read the temporary 077 as the mask and then leave it
    // set for the whole process.
    static std::mutex umaskGuard;
    std::lock_guard lock(umaskGuard);
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return mask;
}

// The caller fills `probe` with the lock it would like; the kernel overwrites it with a
// conflicting lock, or sets l_type to F_UNLCK if there is none. The process's own locks are not
// reported.
int probeLock(int fd, struct flock* probe) {
    return ::fcntl(fd, F_GETLK, probe);
}

// l_len stays 0, which covers the file to its end however far it grows. F_SETLK fails at once
// instead of waiting. The lock belongs to the process, and closing any descriptor of the file
// drops it.
int lockForWriting(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &whole);
}

// createTemporaryFile takes this errno as the cue to make a named file instead.
int noUnnamedFiles(int) {
    errno = EOPNOTSUPP;
    return -1;
}

int notProcessInformation(int) {
    return 0;
}

int noCacheAdvice(int, off_t, off_t) {
    return 0;
}

int noAttributeSet(int, const char*, const void*, size_t) {
    errno = ENOTSUP;
    return -1;
}

ssize_t noAttributeRead(int, const char*, void*, size_t) {
    errno = ENOTSUP;
    return -1;
}

int noAttributeRemoved(int, const char*) {
    errno = ENOTSUP;
    return -1;
}

ssize_t noNameAttributeRead(const char*, const char*, void*, size_t) {
    errno = ENOTSUP;
    return -1;
}

// 0 means that the file has no list, as in the Linux version, and leaves the string untouched; -1
// would mean a failed read.
int noAccessList(int, const char*, std::string&) {
    return 0;
}

int noAccessListPut(int, const std::string*) {
    return 0;
}

void noAccessListRegrouped(std::string&, gid_t) {}

// The groups of the user `name` whose own group is `group`, by getgrouplist, which Linux
// declares with gid_t and macOS with int.
template <class Group>
bool groupsOf(int (*list)(const char*, Group, Group*, int*), const char* name, gid_t group,
              std::vector<gid_t>& groups) {
    int count = 64;
    std::vector<Group> found(static_cast<std::size_t>(count));
    // On Linux a call that finds the array too small sets `count` to the number needed: with 70
    // groups the first call fails, `found` grows from 64 to 70, and the second call fills it.
    if (list(name, static_cast<Group>(group), found.data(), &count) < 0) {
        found.resize(static_cast<std::size_t>(count));
        if (list(name, static_cast<Group>(group), found.data(), &count) < 0) {
            return false;
        }
    }
    groups.assign(found.begin(), found.begin() + count);
    return true;
}

// Returns 1 if `user` can open every file for reading, 0 if some file can't be opened, -1 if that
// can't be found out. The child takes on the user's identity, so the kernel itself decides and
// this process keeps its own.
int userMayRead(uid_t user, const std::vector<std::string>& files) {
    // Everything the child needs is made before it is started: a child of a program with
    // threads may make only the plainest system calls.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // An unknown user gives a return of 0 with `found` null, so both are tested. The entry's
    // strings lie in `buffer`, which must outlive their use.
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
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
        // The user changes last: once setuid has given up the privilege, setgroups and setgid
        // would be refused.
        if (::setgroups(static_cast<int>(groups.size()), groups.data()) != 0 ||
            ::setgid(group) != 0 || ::setuid(user) != 0) {
            ::_exit(2);
        }
        for (const char* name : names) {
            // O_NONBLOCK keeps a FIFO without a writer from hanging the child, and O_NOCTTY keeps
            // a terminal from becoming its controlling one.
            const int fd = ::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                ::_exit(1);
            }
            ::close(fd);
        }
        ::_exit(0);
    }
    int status = 0;
    // A signal may interrupt the wait; giving up then would leave the child unreaped.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // Exit status 0 means all files opened and 1 that one didn't; 2, or death by a signal, says
    // nothing about the files.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        return -1;
    }
    return WEXITSTATUS(status) == 0 ? 1 : 0;
}

// Signal 0 delivers nothing and only checks. EPERM still means that the process exists, so
// writerStateOf counts only ESRCH as gone.
int checkProcess(pid_t pid) {
    return ::kill(pid, 0);
}

// Empty means unknown: writerMarker then writes "-", and writerStateOf falls back on checkProcess.
std::string unknownText(pid_t) {
    return {};
}

std::string unknownBoot() {
    return {};
}

unsigned noChangeLimits(int, const char*) {
    return 0;
}

} // namespace

SystemCalls posixSystemCalls() {
    // Designated initializers must follow the order in which SystemCalls declares its members.
    // syncData and descriptorFolder are null here, so their users must test them first.
    return {
        .openFile = openFile,
        .readFile = ::pread,
        .statFile = ::fstat,
        .statName = ::fstatat,
        .readLink = ::readlinkat,
        .checkAccess = checkAccess,
        .listFolder = listFolder,
        .changeLimits = noChangeLimits,
        .nameLimit = nameLimit,
        .close = ::close,
        .write = ::write,
        .writeAt = ::pwrite,
        .truncateFile = ::ftruncate,
        .fchmod = ::fchmod,
        .changeOwner = ::fchown,
        .renameat = ::renameat,
        .linkat = ::linkat,
        .removeName = ::unlinkat,
        .creationMask = creationMask,
        .syncToDevice = ::fsync,
        .syncData = nullptr,
        .dropCachedPages = noCacheAdvice,
        .flock = ::flock,
        .lockForWriting = lockForWriting,
        .probeLock = probeLock,
        .createLockedFlag = 0,
        .openUnnamed = noUnnamedFiles,
        .linkDescriptorFlag = 0,
        .descriptorFolder = nullptr,
        .lookupOnlyFlag = O_RDONLY,
        .openLinkItselfFlag = 0,
        .holdsProcessInformation = notProcessInformation,
        .setAttribute = noAttributeSet,
        .getAttribute = noAttributeRead,
        .removeAttribute = noAttributeRemoved,
        .getNameAttribute = noNameAttributeRead,
        .readAccessList = noAccessList,
        .putAccessList = noAccessListPut,
        .regroupAccessList = noAccessListRegrouped,
        .effectiveUser = ::geteuid,
        .userMayRead = userMayRead,
        .processId = ::getpid,
        .checkProcess = checkProcess,
        .processStartTime = unknownText,
        .bootIdentity = unknownBoot,
    };
}

SystemCalls withPosixWaysOnly(SystemCalls calls) {
    const SystemCalls posix = posixSystemCalls();
    calls.syncData = posix.syncData;
    // Back from Linux's lock on the open file description to the lock owned by the process. A
    // member not assigned in this function keeps the platform's own version, such as
    // holdsProcessInformation and changeLimits.
    calls.lockForWriting = posix.lockForWriting;
    calls.dropCachedPages = posix.dropCachedPages;
    calls.openUnnamed = posix.openUnnamed;
    calls.linkDescriptorFlag = posix.linkDescriptorFlag;
    calls.descriptorFolder = posix.descriptorFolder;
    calls.lookupOnlyFlag = posix.lookupOnlyFlag;
    calls.openLinkItselfFlag = posix.openLinkItselfFlag;
    calls.processStartTime = posix.processStartTime;
    calls.bootIdentity = posix.bootIdentity;
    return calls;
}

} // namespace slip_cleaning
