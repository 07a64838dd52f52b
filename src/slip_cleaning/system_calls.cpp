// The system calls of the durable write, replaceable by tests.
#include "system_calls.hpp"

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

} // namespace

SystemCalls& systemCalls() {
    static SystemCalls calls{::flock,  ::write,    syncToDevice, syncData,
                             ::fchmod, ::renameat, ::close};
    return calls;
}

} // namespace slip_cleaning
