// The system calls of the durable write, replaceable by tests.
#include "slip_cleaning/files/system_calls.hpp"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/file.h>
#if defined(__linux__)
#include <sys/statfs.h>
#endif
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace slip_cleaning {

namespace {

// Gives each call that differs between platforms one fixed signature, choosing the platform's form
// at compile time, and gathers these wrappers with the plain POSIX calls into one table of
// function pointers. Callers reach them only through standardSystemCalls. No wrapper keeps state
// between calls, and failures mostly come back as -1 with errno set, so a caller must read errno
// before its next call.
int syncToDevice(int fd) {
#if defined(__APPLE__)
    if (::fcntl(fd, F_FULLFSYNC) == 0) {
        return 0;
    }
#endif
    return ::fsync(fd);
}

int syncData(int fd) {
#if defined(__linux__)
    // Leaves out metadata that isn't needed to read the data back, such as timestamps; a changed
    // file size is still flushed.
    return ::fdatasync(fd);
#else
    return ::fsync(fd);
#endif
}

int openUnnamed(int folder) {
#if defined(O_TMPFILE)
    // The file gets no name in the folder, so it vanishes when its last descriptor closes unless
    // it is linked first.
    return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
    (void)folder;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

int openFile(int folder, const char* name, int flags, mode_t mode) {
    // openat takes variable arguments, so a pointer with this fixed signature can't hold it
    // directly.
    return ::openat(folder, name, flags, mode);
}

int checkAccess(int folder, const char* name, int mode) {
    return ::faccessat(folder, name, mode, AT_EACCESS);
}

int setAttribute(int fd, const char* attribute, const void* value, size_t size) {
#if defined(__APPLE__)
    // The first 0 is the offset within the attribute; the last, as on Linux, lets the call create
    // or replace.
    return ::fsetxattr(fd, attribute, value, size, 0, 0);
#else
    return ::fsetxattr(fd, attribute, value, size, 0);
#endif
}

ssize_t getAttribute(int fd, const char* attribute, void* value, size_t size) {
#if defined(__APPLE__)
    return ::fgetxattr(fd, attribute, value, size, 0, 0);
#else
    return ::fgetxattr(fd, attribute, value, size);
#endif
}

int removeAttribute(int fd, const char* attribute) {
#if defined(__APPLE__)
    return ::fremovexattr(fd, attribute, 0);
#else
    return ::fremovexattr(fd, attribute);
#endif
}

ssize_t getNameAttribute(const char* path, const char* attribute, void* value, size_t size) {
#if defined(__APPLE__)
    return ::getxattr(path, attribute, value, size, 0, XATTR_NOFOLLOW);
#else
    return ::lgetxattr(path, attribute, value, size);
#endif
}

int probeLock(int fd, struct flock* probe) {
    return ::fcntl(fd, F_GETLK, probe);
}

long fileSystemType(int fd) {
#if defined(__linux__)
    struct statfs system {};
    // The width of f_type differs between architectures, hence the cast.
    return ::fstatfs(fd, &system) == 0 ? static_cast<long>(system.f_type) : -1;
#else
    (void)fd;
    return -1;
#endif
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
        // fdopendir takes the descriptor over only on success, so it is closed here, with errno
        // kept from being overwritten by close.
        const int error = errno;
        ::close(listed);
        errno = error;
        return -1;
    }
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") {
            // Names are added after whatever the vector already holds, copied because the next
            // readdir may reuse the entry.
            names.emplace_back(name);
        }
    }
    return 0;
}

int dropCachedPages(int fd, off_t offset, off_t length) {
#if defined(__linux__)
    // Returns the error number itself and leaves errno alone, unlike its neighbours.
    return ::posix_fadvise(fd, offset, length, POSIX_FADV_DONTNEED);
#else
    (void)fd;
    (void)offset;
    (void)length;
    return 0;
#endif
}

} // namespace

const SystemCalls& standardSystemCalls() {
    static const SystemCalls calls{::flock,         ::write,          syncToDevice, syncData,
                                   ::fchmod,        ::renameat,       ::close,      openUnnamed,
                                   ::linkat,        openFile,         ::pread,      ::fstat,
                                   ::fstatat,       ::unlinkat,       ::fchown,     ::geteuid,
                                   ::readlinkat,    checkAccess,      setAttribute, getAttribute,
                                   removeAttribute, getNameAttribute, probeLock,    fileSystemType,
                                   listFolder,      dropCachedPages};
    return calls;
}

} // namespace slip_cleaning
