// The system-call table as plain POSIX fills it; the platform files start from it.
#include "slip_cleaning/files/system_calls_platforms.hpp"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace slip_cleaning {

namespace {

int openFile(int folder, const char* name, int flags, mode_t mode) {
    return ::openat(folder, name, flags, mode);
}

int checkAccess(int folder, const char* name, int mode) {
    return ::faccessat(folder, name, mode, AT_EACCESS);
}

int listFolder(int folder, std::vector<std::string>& names) {
    // A descriptor of its own for the listing (closedir closes it), close-on-exec from the
    // start so that no program started meanwhile inherits it.
    const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listed < 0) {
        return -1;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listed), &::closedir);
    if (listing == nullptr) {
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
    static std::mutex umaskGuard;
    std::lock_guard lock(umaskGuard);
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return mask;
}

int probeLock(int fd, struct flock* probe) {
    return ::fcntl(fd, F_GETLK, probe);
}

int lockForWriting(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &whole);
}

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

int noAccessList(int, const char*, std::string&) {
    return 0;
}

int noAccessListPut(int, const std::string*) {
    return 0;
}

void noAccessListRegrouped(std::string&, gid_t) {}

int checkProcess(pid_t pid) {
    return ::kill(pid, 0);
}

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
        .processId = ::getpid,
        .checkProcess = checkProcess,
        .processStartTime = unknownText,
        .bootIdentity = unknownBoot,
    };
}

SystemCalls withPosixWaysOnly(SystemCalls calls) {
    const SystemCalls posix = posixSystemCalls();
    calls.syncData = posix.syncData;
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
