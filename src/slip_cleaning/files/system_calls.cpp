// The system calls of the durable write, replaceable by tests.
#include "slip_cleaning/files/system_calls.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace slip_cleaning {

namespace {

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
    return ::fdatasync(fd);
#else
    return ::fsync(fd);
#endif
}

int openUnnamed(int folder) {
#if defined(O_TMPFILE)
    return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
    (void)folder;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

int openFile(int folder, const char* name, int flags, mode_t mode) {
    return ::openat(folder, name, flags, mode);
}

int checkAccess(int folder, const char* name, int mode) {
    return ::faccessat(folder, name, mode, AT_EACCESS);
}

} // namespace

const SystemCalls& standardSystemCalls() {
    static const SystemCalls calls{::flock,    ::write,      syncToDevice, syncData,   ::fchmod,
                                   ::renameat, ::close,      openUnnamed,  ::linkat,   openFile,
                                   ::pread,    ::fstat,      ::fstatat,    ::unlinkat, ::fchown,
                                   ::geteuid,  ::readlinkat, checkAccess};
    return calls;
}

} // namespace slip_cleaning
