// The system-call table on Linux: unnamed temporary files, descriptor links and the process
// information under /proc, Linux's extended attributes, the kernel's own form of access lists.
#include "slip_cleaning/platform/system_calls_platforms.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace slip_cleaning {

namespace {

int openFile(int folder, const char* name, OpenWay way, FileMode mode) {
    int flags = systemOpenFlags(way);
    if ((way & open_way::lookupOnly) != 0) {
        // O_PATH takes no access mode, and opens a link itself under O_NOFOLLOW.
        flags = (flags & ~O_ACCMODE & ~O_NONBLOCK) | O_PATH;
    }
    return ::openat(systemFolder(folder), name, flags, static_cast<mode_t>(mode));
}

int openUnnamed(int folder) {
    return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// Linking the descriptor itself needs a privilege that only some have; the link that the
// system shows for it in /proc serves everyone else.
int nameUnnamedFile(int fd, int folder, const char* name) {
    if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) {
        return 0;
    }
    if (errno == EEXIST) {
        return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW);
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

int setAttribute(int fd, const char* attribute, const void* value, std::size_t size) {
    return ::fsetxattr(fd, attribute, value, size, 0);
}

std::ptrdiff_t getAttribute(int fd, const char* attribute, void* value, std::size_t size) {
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
    if (::fremovexattr(fd, accessListAttribute) == 0 || errno == ENODATA || errno == ENOTSUP ||
        errno == EOPNOTSUPP) {
        return 0;
    }
    // Only a file's owner may remove its list, even one it doesn't have: on a file system that
    // shows every file as the mount's (FAT through FUSE, as an ordinary user) the removal is
    // refused. A file that holds no list has what was asked for.
    const int refused = errno;
    if (::fgetxattr(fd, accessListAttribute, nullptr, 0) < 0 &&
        (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP)) {
        return 0;
    }
    errno = refused;
    return -1;
}

// The kernel's form of an access list: a version (2), then entries of tag, permissions and id,
// little-endian, sorted by tag and then id.
constexpr std::uint16_t namedUserEntry = 0x02;
constexpr std::uint16_t owningGroupEntry = 0x04;
constexpr std::uint16_t namedGroupEntry = 0x08;
constexpr std::uint16_t maskEntry = 0x10;
constexpr std::uint32_t noEntryId = 0xFFFFFFFF;

struct AccessEntry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
};

void regroupAccessList(std::string& list, GroupId oldGroup) {
    constexpr std::size_t header = 4;
    constexpr std::size_t entrySize = 8;
    if (list.size() < header || (list.size() - header) % entrySize != 0) {
        return; // no list this code knows: the caller keeps it as it is
    }
    std::vector<AccessEntry> entries((list.size() - header) / entrySize);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        std::memcpy(&entries[k].tag, list.data() + header + k * entrySize, 2);
        std::memcpy(&entries[k].permissions, list.data() + header + k * entrySize + 2, 2);
        std::memcpy(&entries[k].id, list.data() + header + k * entrySize + 4, 4);
        entries[k] = {le16toh(entries[k].tag), le16toh(entries[k].permissions),
                      le32toh(entries[k].id)};
    }
    std::uint16_t mask = 07;
    for (const AccessEntry& entry : entries) {
        if (entry.tag == maskEntry) {
            mask = entry.permissions;
        }
    }
    std::uint16_t owningGroup = 0;
    std::vector<AccessEntry> kept;
    for (AccessEntry entry : entries) {
        if (entry.tag == maskEntry) {
            continue;
        }
        if (entry.tag == owningGroupEntry) {
            owningGroup = entry.permissions & mask;
            entry.permissions = 0;
        } else if (entry.tag == namedUserEntry || entry.tag == namedGroupEntry) {
            entry.permissions &= mask; // what the mask let it have, no more
        }
        kept.push_back(entry);
    }
    const auto oldGroupEntry = std::find_if(kept.begin(), kept.end(), [&](const AccessEntry& e) {
        return e.tag == namedGroupEntry && e.id == oldGroup;
    });
    if (oldGroupEntry != kept.end()) {
        oldGroupEntry->permissions |= owningGroup;
    } else if (owningGroup != 0) {
        kept.push_back({namedGroupEntry, owningGroup, static_cast<std::uint32_t>(oldGroup)});
    }
    std::uint16_t newMask = 0;
    bool named = false;
    for (const AccessEntry& entry : kept) {
        if (entry.tag == namedUserEntry || entry.tag == namedGroupEntry) {
            newMask |= entry.permissions;
            named = true;
        }
    }
    if (named) {
        kept.push_back({maskEntry, newMask, noEntryId});
    }
    std::sort(kept.begin(), kept.end(), [](const AccessEntry& a, const AccessEntry& b) {
        return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
    });
    std::string rewritten = list.substr(0, header);
    for (const AccessEntry& entry : kept) {
        const AccessEntry stored{htole16(entry.tag), htole16(entry.permissions), htole32(entry.id)};
        char bytes[entrySize];
        std::memcpy(bytes, &stored.tag, 2);
        std::memcpy(bytes + 2, &stored.permissions, 2);
        std::memcpy(bytes + 4, &stored.id, 4);
        rewritten.append(bytes, entrySize);
    }
    list = std::move(rewritten);
}

std::string firstLineOf(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks since boot.
std::string processStartTime(ProcessId pid) {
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

int dropCachedPages(int fd, FileOffset offset, FileOffset length) {
    return ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                           POSIX_FADV_DONTNEED);
}

SystemCalls linuxSystemCalls() {
    SystemCalls calls = posixSystemCalls();
    calls.syncData = ::fdatasync;
    calls.dropCachedPages = dropCachedPages;
    calls.changeLimits = changeLimits;
    calls.openFile = openFile;
    calls.openUnnamed = openUnnamed;
    calls.nameUnnamedFile = nameUnnamedFile;
    calls.lockForWriting = lockForWriting;
    calls.lookupOnlyOpens = true;
    calls.holdsProcessInformation = holdsProcessInformation;
    calls.setAttribute = setAttribute;
    calls.getAttribute = getAttribute;
    calls.removeAttribute = removeAttribute;
    calls.getNameAttribute = ::lgetxattr;
    calls.readAccessList = readAccessList;
    calls.putAccessList = putAccessList;
    calls.regroupAccessList = regroupAccessList;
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
