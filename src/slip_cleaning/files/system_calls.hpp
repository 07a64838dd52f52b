// The platform under the pass's file work: every system call it makes to open, read, look at,
// write, flush, lock and remove files, and every fact it needs to know about the system it
// runs on, in one table of named members that the pass is handed. A test hands it a table in
// which any call fails or lies, without touching anything process-wide (as LevelDB's Env
// allows). Each platform fills the table in a file of its own (system_calls_linux.cpp,
// system_calls_macos.cpp), from the POSIX calls they share; the rest of the core has no
// platform-specific code. The program uses standardSystemCalls().
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct flock;

namespace slip_cleaning {

// The bits of SystemCalls::changeLimits.
inline constexpr unsigned appendOnly = 1;
inline constexpr unsigned immutable = 2;

struct SystemCalls {
    // Opening, reading and looking at files, folders and links, by the POSIX calls named.
    int (*openFile)(int folder, const char* name, int flags, mode_t mode); // openat, mode given
    ssize_t (*readFile)(int fd, void* bytes, size_t count, off_t offset);  // pread
    int (*statFile)(int fd, struct stat* info);                            // fstat
    int (*statName)(int folder, const char* name, struct stat* info, int flags);  // fstatat
    ssize_t (*readLink)(int folder, const char* name, char* target, size_t size); // readlinkat
    // faccessat with AT_EACCESS: whether the effective user may `mode` the name.
    int (*checkAccess)(int folder, const char* name, int mode);
    // The names in an open folder (without "." and ".."), through a descriptor of its own.
    int (*listFolder)(int folder, std::vector<std::string>& names);
    // Whether the file `name` in an open folder (the folder itself for "") may only be added
    // to or not changed at all (chattr +a, +i on Linux; chflags uappnd, uchg on macOS):
    // appendOnly and immutable bits, 0 where neither is set or the system keeps no such flags.
    unsigned (*changeLimits)(int folder, const char* name);
    // The longest name a folder takes, in bytes (fpathconf _PC_NAME_MAX); -1 if unknown.
    long (*nameLimit)(int folder);
    int (*close)(int fd);

    // Writing, naming and removing.
    ssize_t (*write)(int fd, const void* bytes, size_t count);
    ssize_t (*writeAt)(int fd, const void* bytes, size_t count, off_t offset); // pwrite
    int (*truncateFile)(int fd, off_t length);                                 // ftruncate
    int (*fchmod)(int fd, mode_t mode);
    int (*changeOwner)(int fd, uid_t owner, gid_t group); // fchown
    int (*renameat)(int fromFolder, const char* from, int toFolder, const char* to);
    int (*linkat)(int fromFolder, const char* from, int toFolder, const char* to, int flags);
    int (*removeName)(int folder, const char* name, int flags); // unlinkat
    // The permission bits the process masks off a new file (the umask), read without changing
    // it for other threads.
    mode_t (*creationMask)();

    // Flushing. syncToDevice makes a file's data and metadata durable: fsync; on macOS
    // F_FULLFSYNC, which also empties the drive's cache (see system_calls_macos.cpp for what
    // happens where a file system can't). syncData flushes the data alone while a file is
    // still being written (fdatasync); null where the platform gains nothing by it, and the
    // final flush then does it all.
    int (*syncToDevice)(int fd);
    int (*syncData)(int fd);
    // Lets the cache pages of a stretch of an open file go, once they are on the device
    // (posix_fadvise POSIX_FADV_DONTNEED). Only advice: 0 where it is not followed.
    int (*dropCachedPages)(int fd, off_t offset, off_t length);

    // Locks.
    int (*flock)(int fd, int operation);
    // A write lock on the whole of a file open for writing, not waiting: 0 when taken, -1 with
    // EAGAIN or EACCES when someone holds a lock on it. fcntl F_SETLK, held by the process;
    // on Linux F_OFD_SETLK, held by the open file, so that two in one process exclude each
    // other too. Closing the descriptor lets it go.
    int (*lockForWriting)(int fd);
    int (*probeLock)(int fd, struct flock* probe); // fcntl F_GETLK
    // The flag that makes openat lock a file it creates in the same step (O_EXLOCK on macOS);
    // 0 where the platform has none (the file is locked with flock after it is made).
    int createLockedFlag;

    // The platform's ways to a temporary file that no kill can leave behind.
    // A new unnamed file in a folder (O_TMPFILE), for reading and writing, with mode 0600;
    // fails with EOPNOTSUPP where the system or the file system makes none.
    int (*openUnnamed)(int folder);
    // The linkat flag that names an open file by its descriptor alone (AT_EMPTY_PATH), 0 where
    // there is none; and the folder in which every open descriptor is a link to its file
    // ("/proc/self/fd/"), null where there is none.
    int linkDescriptorFlag;
    const char* descriptorFolder;
    // The openat flag that opens a folder only to look names up in it, without needing read
    // permission (O_PATH, O_SEARCH; O_RDONLY where there is neither); and the flag that, with
    // O_NOFOLLOW, opens a link itself so that its status and its target come from one link
    // (O_PATH on Linux), 0 where there is none.
    int lookupOnlyFlag;
    int openLinkItselfFlag;
    // Whether an open folder lies on a file system of devices or process information (/proc,
    // /sys, devfs), where names such as /dev/stdout lead: 1 if so, 0 if not or unknown.
    int (*holdsProcessInformation)(int folder);

    // Extended attributes of an open file (fsetxattr, fgetxattr, fremovexattr), and of a name
    // read without following a link (lgetxattr).
    int (*setAttribute)(int fd, const char* attribute, const void* value, size_t size);
    ssize_t (*getAttribute)(int fd, const char* attribute, void* value, size_t size);
    int (*removeAttribute)(int fd, const char* attribute);
    ssize_t (*getNameAttribute)(const char* path, const char* attribute, void* value, size_t size);

    // The access list (ACL) of the file `name` in an open folder, read without following a
    // link, in the platform's own form: 1 with `list` set, 0 if it has none or the file system
    // keeps none, -1 if it can't be read. putAccessList gives an open file that list, or
    // takes any list it has off where `list` is null.
    int (*readAccessList)(int folder, const char* name, std::string& list);
    int (*putAccessList)(int fd, const std::string* list);
    // Rewrites a list read by readAccessList for a file whose owning group is no longer
    // `oldGroup` (the group of a set-group-ID folder, or the runner's): what the owning-group
    // entry gave, and only as far as the mask let it, becomes a named entry for `oldGroup`;
    // the owning-group entry gives nothing; every named entry keeps what the mask let it have,
    // and the mask is made anew from them. Nobody gains access, and the new group gains none.
    // Unchanged where the platform's lists have no owning-group entry.
    void (*regroupAccessList)(std::string& list, gid_t oldGroup);

    // Users and processes.
    uid_t (*effectiveUser)(); // geteuid
    // Whether `user`, with their own groups, may open every one of `files` for reading, as the
    // system itself decides it (the whole path, groups and access lists): 1 if so, 0 if not,
    // -1 where it can't be told. Only root can ask it of another user. Asked in a child
    // process that takes the user's identity, so the program's own stays as it is.
    int (*userMayRead)(uid_t user, const std::vector<std::string>& files);
    pid_t (*processId)(); // getpid
    // kill(pid, 0): 0 if the process exists, -1 with errno (ESRCH: it doesn't).
    int (*checkProcess)(pid_t pid);
    // When the process `pid` started, as text without spaces that names one start (with the
    // pid, one process, whatever ids are used again); "" if there is no such process or the
    // system doesn't say.
    std::string (*processStartTime)(pid_t pid);
    // This boot of the machine, as text without spaces ("" where the system doesn't say):
    // nothing of an earlier boot runs.
    std::string (*bootIdentity)();
};

// The system's own calls, as this platform makes them.
const SystemCalls& standardSystemCalls();

} // namespace slip_cleaning
