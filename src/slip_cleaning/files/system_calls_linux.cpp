// The system-call table on Linux: unnamed temporary files, descriptor links and the process
// information under /proc, Linux's extended attributes, the kernel's own form of access lists.
#include "slip_cleaning/files/system_calls_platforms.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace slip_cleaning {

namespace {

int openUnnamed(int folder) {
    return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

int lockForWriting(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &whole);
}

int holdsProcessInformation(int folder) {
    constexpr long procFileSystem = 0x9fa0;    // PROC_SUPER_MAGIC
    constexpr long sysFileSystem = 0x62656572; // SYSFS_MAGIC
    struct statfs system {};
    if (::fstatfs(folder, &system) != 0) {
        return 0;
    }
    const auto type = static_cast<long>(system.f_type);
    return type == procFileSystem || type == sysFileSystem ? 1 : 0;
}

int setAttribute(int fd, const char* attribute, const void* value, size_t size) {
    return ::fsetxattr(fd, attribute, value, size, 0);
}

ssize_t getAttribute(int fd, const char* attribute, void* value, size_t size) {
    return ::fgetxattr(fd, attribute, value, size);
}

int removeAttribute(int fd, const char* attribute) {
    return ::fremovexattr(fd, attribute);
}

// The kernel keeps a file's POSIX access list as this attribute, in the form that libacl's
// acl_get_fd and acl_set_fd translate from and to; copied as it stands, it needs neither the
// library nor the old file opened (which its permissions may not allow).
constexpr const char* accessListAttribute = "system.posix_acl_access";

int readAccessList(int folder, const char* name, std::string& list) {
    // Read through the folder's descriptor link, without following a link at the name.
    const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
    std::string value(256, '\0');
    for (;;) {
        const ssize_t got =
            ::lgetxattr(path.c_str(), accessListAttribute, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            list = std::move(value);
            return 1;
        }
        if (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOENT) {
            return 0; // none, none kept, or no file any more
        }
        if (errno != ERANGE) {
            return -1;
        }
        value.resize(value.size() * 4);
    }
}

int putAccessList(int fd, const std::string* list) {
    if (list != nullptr) {
        return ::fsetxattr(fd, accessListAttribute, list->data(), list->size(), 0);
    }
    if (::fremovexattr(fd, accessListAttribute) != 0 && errno != ENODATA && errno != ENOTSUP &&
        errno != EOPNOTSUPP) {
        return -1;
    }
    return 0;
}

std::string firstLineOf(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks since boot.
std::string processStartTime(pid_t pid) {
    const std::string stat = firstLineOf("/proc/" + std::to_string(pid) + "/stat");
    // The command name, in parentheses, may hold spaces; the fields after it don't.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return {};
    }
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int k = 3; k <= 22 && fields >> field; ++k) {
        if (k == 22) {
            return field;
        }
    }
    return {};
}

std::string bootIdentity() {
    return firstLineOf("/proc/sys/kernel/random/boot_id");
}

unsigned changeLimits(int folder, const char* name) {
    struct statx info {};
    const int flags = AT_SYMLINK_NOFOLLOW | (*name == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(folder, name, flags, 0, &info) != 0) {
        return 0;
    }
    const auto has = [&](std::uint64_t attribute) {
        return (info.stx_attributes_mask & attribute) != 0 &&
               (info.stx_attributes & attribute) != 0;
    };
    return (has(STATX_ATTR_APPEND) ? appendOnly : 0U) |
           (has(STATX_ATTR_IMMUTABLE) ? immutable : 0U);
}

int dropCachedPages(int fd, off_t offset, off_t length) {
    return ::posix_fadvise(fd, offset, length, POSIX_FADV_DONTNEED);
}

SystemCalls linuxSystemCalls() {
    SystemCalls calls = posixSystemCalls();
    calls.syncData = ::fdatasync;
    calls.dropCachedPages = dropCachedPages;
    calls.changeLimits = changeLimits;
    calls.openUnnamed = openUnnamed;
    calls.lockForWriting = lockForWriting;
    calls.linkDescriptorFlag = AT_EMPTY_PATH;
    calls.descriptorFolder = "/proc/self/fd/";
    calls.lookupOnlyFlag = O_PATH;
    calls.openLinkItselfFlag = O_PATH;
    calls.holdsProcessInformation = holdsProcessInformation;
    calls.setAttribute = setAttribute;
    calls.getAttribute = getAttribute;
    calls.removeAttribute = removeAttribute;
    calls.getNameAttribute = ::lgetxattr;
    calls.readAccessList = readAccessList;
    calls.putAccessList = putAccessList;
    calls.processStartTime = processStartTime;
    calls.bootIdentity = bootIdentity;
    return calls;
}

// Set by the build: whether this build takes only the ways every POSIX platform has, so that
// the test suite runs the paths that macOS takes.
constexpr bool posixWaysOnly = SLIP_POSIX_WAYS_ONLY;

} // namespace

const SystemCalls& standardSystemCalls() {
    static const SystemCalls calls =
        posixWaysOnly ? withPosixWaysOnly(linuxSystemCalls()) : linuxSystemCalls();
    return calls;
}

} // namespace slip_cleaning
