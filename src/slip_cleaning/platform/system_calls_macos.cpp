// The system-call table on macOS: F_FULLFSYNC, files created and locked in one step, Apple's
// extended attributes and access lists, and process start times from the kernel.
#include "slip_cleaning/platform/macos_extended_attributes.hpp"
#include "slip_cleaning/platform/system_calls_platforms.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <libproc.h>
#include <memory>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/param.h>
#include <sys/stat.h>
#include <sys/sysctl.h>
#include <sys/time.h>
#include <unistd.h>

namespace slip_cleaning {

namespace {

// F_FULLFSYNC asks the drive to write its cache out too, which fsync doesn't. File systems
// that can't (SMB and NFS shares, some FUSE and FAT drivers) answer ENOTSUP, EINVAL or ENOTTY:
// there the file is flushed with fsync, as far as such a file system can make it durable,
// without saying more. Any other failure is the flush's, and is reported: an fsync after a
// failed F_FULLFSYNC could succeed on data the device never took.
int syncToDevice(int fd) {
    if (::fcntl(fd, F_FULLFSYNC) == 0) {
        return 0;
    }
    if (errno != ENOTSUP && errno != EINVAL && errno != ENOTTY) {
        return -1;
    }
    return ::fsync(fd);
}

// /dev/stdout and /dev/fd/N lead into devfs, and the process files there are no slips.
// A file created locked (O_EXLOCK), as lockFile would lock it, in one step.
int openFile(int folder, const char* name, OpenWay way, FileMode mode) {
    const int flags = systemOpenFlags(way) | ((way & open_way::locked) != 0 ? O_EXLOCK : 0);
    return ::openat(systemFolder(folder), name, flags, static_cast<mode_t>(mode));
}

// The user's and the system's flags alike (chflags uappnd, sappnd, uchg, schg).
unsigned changeLimits(int folder, const char* name) {
    struct stat info {};
    if (::fstatat(folder, *name == '\0' ? "." : name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return 0;
    }
    return ((info.st_flags & (UF_APPEND | SF_APPEND)) != 0 ? appendOnly : 0U) |
           ((info.st_flags & (UF_IMMUTABLE | SF_IMMUTABLE)) != 0 ? immutable : 0U);
}

int holdsProcessInformation(int folder) {
    struct statfs system {};
    if (::fstatfs(folder, &system) != 0) {
        return 0;
    }
    const std::string_view type(system.f_fstypename);
    return type == "devfs" || type == "fdesc" ? 1 : 0;
}

int setAttribute(int fd, const char* attribute, const void* value, std::size_t size) {
    return ::fsetxattr(fd, attribute, value, size, 0, 0);
}

std::ptrdiff_t getAttribute(int fd, const char* attribute, void* value, std::size_t size) {
    return ::fgetxattr(fd, attribute, value, size, 0, 0);
}

int removeAttribute(int fd, const char* attribute) {
    return ::fremovexattr(fd, attribute, 0);
}

std::ptrdiff_t getNameAttribute(const char* path, const char* attribute, void* value,
                                std::size_t size) {
    return ::getxattr(path, attribute, value, size, 0, XATTR_NOFOLLOW);
}

using AccessList = std::unique_ptr<std::remove_pointer_t<acl_t>, int (*)(void*)>;

AccessList owned(acl_t list) {
    return {list, &::acl_free};
}

// The access list of `name` in `folder`: opened for its events only (O_EVTONLY needs no read
// permission) and without following a link, read from that descriptor, and kept as its text.
int readAccessList(int folder, const char* name, std::string& list) {
    const int fd = ::openat(folder, name, O_EVTONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? 0 : -1;
    }
    const AccessList read = owned(::acl_get_fd_np(fd, ACL_TYPE_EXTENDED));
    const int error = errno;
    ::close(fd);
    if (read == nullptr) {
        // ENOENT: the file has no list; ENOTSUP: its file system keeps none.
        return error == ENOENT || error == ENOTSUP || error == EOPNOTSUPP ? 0 : -1;
    }
    ssize_t length = 0;
    const std::unique_ptr<char, int (*)(void*)> text(::acl_to_text(read.get(), &length),
                                                     &::acl_free);
    if (text == nullptr) {
        return -1;
    }
    list.assign(text.get(), static_cast<std::size_t>(length));
    return 1;
}

// A new file may inherit entries from its folder's list; a file that replaces one without a
// list gets an empty one, as the old file had.
int putAccessList(int fd, const std::string* list) {
    const AccessList wanted =
        owned(list != nullptr ? ::acl_from_text(list->c_str()) : ::acl_init(0));
    if (wanted == nullptr) {
        return -1;
    }
    if (::acl_set_fd_np(fd, wanted.get(), ACL_TYPE_EXTENDED) != 0) {
        return list == nullptr && (errno == ENOTSUP || errno == EOPNOTSUPP) ? 0 : -1;
    }
    return 0;
}

// The kernel's start time of the process, to the microsecond.
std::string processStartTime(ProcessId pid) {
    struct proc_bsdinfo info {};
    if (::proc_pidinfo(static_cast<int>(pid), PROC_PIDTBSDINFO, 0, &info, sizeof info) !=
        sizeof info) {
        return {};
    }
    return std::to_string(info.pbi_start_tvsec) + "." + std::to_string(info.pbi_start_tvusec);
}

// When the machine booted, to the microsecond: the same for every process of one boot.
std::string bootIdentity() {
    struct timeval booted {};
    size_t size = sizeof booted;
    std::array<int, 2> name{CTL_KERN, KERN_BOOTTIME};
    if (::sysctl(name.data(), name.size(), &booted, &size, nullptr, 0) != 0 ||
        size != sizeof booted) {
        return {};
    }
    return std::to_string(booted.tv_sec) + "." + std::to_string(booted.tv_usec);
}

} // namespace

const SystemCalls& standardSystemCalls() {
    static const SystemCalls calls = [] {
        SystemCalls calls = posixSystemCalls();
        calls.syncToDevice = syncToDevice;
        calls.openFile = openFile;
        calls.createsLocked = true;
        calls.holdsProcessInformation = holdsProcessInformation;
        calls.changeLimits = changeLimits;
        calls.setAttribute = setAttribute;
        calls.getAttribute = getAttribute;
        calls.removeAttribute = removeAttribute;
        calls.getNameAttribute = getNameAttribute;
        calls.readAccessList = readAccessList;
        calls.putAccessList = putAccessList;
        calls.processStartTime = processStartTime;
        calls.bootIdentity = bootIdentity;
        return calls;
    }();
    return calls;
}

} // namespace slip_cleaning
