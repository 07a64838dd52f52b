// The platform under the pass's file work: every system call it makes to open, read, look at,
// write, flush, lock and remove files, and every fact it needs to know about the system it
// runs on, in one table of named members that the pass is handed. A test hands it a table in
// which any call fails or lies, without touching anything process-wide (as LevelDB's Env
// allows). Each platform fills the table in a file of its own (system_calls_linux.cpp,
// system_calls_macos.cpp), from the POSIX calls they share; the rest of the core has no
// platform-specific code. The program uses standardSystemCalls(). Files and folders are open
// descriptors (int, -1 for none), failures are -1 with the reason in errno, as the C++
// library's std::errc names them, on every platform; everything else is in the platform's
// own types (file_types.hpp), never a system's.
#pragma once

#include "slip_cleaning/platform/file_types.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace slip_cleaning {

// The bits of SystemCalls::changeLimits.
inline constexpr unsigned appendOnly = 1;
inline constexpr unsigned immutable = 2;

struct SystemCalls {
    // Opening, reading and looking at files, folders and links (the POSIX call each does the
    // work of, where one does, in its comment).
    // The name in an open folder (kCurrentFolder: the working folder) opened the `way` asked,
    // a new file with the permission bits `mode` less the umask (openat).
    int (*openFile)(int folder, const char* name, OpenWay way, FileMode mode);
    std::ptrdiff_t (*readFile)(int fd, void* bytes, std::size_t count, FileOffset offset); // pread
    int (*statFile)(int fd, FileStatus* info);                                             // fstat
    // The status of the name in an open folder: of a symbolic link itself, unless followLink.
    int (*statName)(int folder, const char* name, FileStatus* info, bool followLink);
    std::ptrdiff_t (*readLink)(int folder, const char* name, char* target, std::size_t size);
    // Whether the effective user may use the name the `way` asked (faccessat, AT_EACCESS).
    int (*checkAccess)(int folder, const char* name, AccessWay way);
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
    std::ptrdiff_t (*write)(int fd, const void* bytes, std::size_t count);
    std::ptrdiff_t (*writeAt)(int fd, const void* bytes, std::size_t count, FileOffset offset);
    int (*truncateFile)(int fd, FileOffset length); // ftruncate
    // Takes notBlocking off an open file: writes to a FIFO wait for its reader again.
    int (*makeBlocking)(int fd);
    int (*changeMode)(int fd, FileMode mode);                // fchmod
    int (*changeOwner)(int fd, UserId owner, GroupId group); // fchown
    // Gives the file at `from` the name `to` in one step, replacing what `to` named (renameat).
    int (*renameFile)(int fromFolder, const char* from, int toFolder, const char* to);
    // A second name for the file at `from`, a link there not followed (linkat).
    int (*linkFile)(int fromFolder, const char* from, int toFolder, const char* to);
    // Gives an open file that has no name (from openUnnamed) the name `name` in a folder:
    // -1 with EOPNOTSUPP where the platform can't name one.
    int (*nameUnnamedFile)(int fd, int folder, const char* name);
    int (*removeName)(int folder, const char* name); // unlinkat, never a folder
    // The permission bits the process masks off a new file (the umask), read without changing
    // it for other threads.
    FileMode (*creationMask)();

    // Flushing. syncToDevice makes a file's data and metadata durable: fsync; on macOS
    // F_FULLFSYNC, which also empties the drive's cache (see system_calls_macos.cpp for what
    // happens where a file system can't). syncData flushes the data alone while a file is
    // still being written (fdatasync); null where the platform gains nothing by it, and the
    // final flush then does it all.
    int (*syncToDevice)(int fd);
    int (*syncData)(int fd);
    // Lets the cache pages of a stretch of an open file go, once they are on the device
    // (posix_fadvise POSIX_FADV_DONTNEED). Only advice: 0 where it is not followed.
    int (*dropCachedPages)(int fd, FileOffset offset, FileOffset length);

    // Locks.
    // The lock that temporary files are held by while written, on the whole of an open file:
    // waiting for it, or failing with EWOULDBLOCK where another holds it (flock LOCK_EX). A
    // file system without working locks answers ENOLCK, EOPNOTSUPP or ENOTSUP.
    int (*lockFile)(int fd, bool wait);
    // A write lock on the whole of a file open for writing, not waiting: 0 when taken, -1 with
    // EAGAIN or EACCES when someone holds a lock on it. fcntl F_SETLK, held by the process;
    // on Linux F_OFD_SETLK, held by the open file, so that two in one process exclude each
    // other too. Closing the descriptor lets it go.
    int (*lockForWriting)(int fd);
    // Whether some process holds a record lock (fcntl F_GETLK, lockf) on any part of the open
    // file: 1 if so, 0 if not, -1 where it can't be told.
    int (*hasRecordLock)(int fd);
    // Whether openFile takes open_way::locked, locking a file it creates in the same step
    // (O_EXLOCK on macOS); where not, the file is locked with lockFile after it is made.
    bool createsLocked;

    // The platform's ways to a temporary file that no kill can leave behind.
    // A new unnamed file in a folder (O_TMPFILE), for reading and writing, with mode 0600;
    // fails with EOPNOTSUPP where the system or the file system makes none. It is named by
    // nameUnnamedFile.
    int (*openUnnamed)(int folder);
    // Whether openFile takes open_way::lookupOnly: a folder opened only to look names up in,
    // without needing read permission (O_PATH, O_SEARCH), and a link opened itself (with
    // open_way::notFollowing), so that its status and its target come from one link (O_PATH).
    // Where not, folders are opened for reading and links are looked at by name.
    bool lookupOnlyOpens;
    // Whether an open folder lies on a file system of devices or process information (/proc,
    // /sys, devfs), where names such as /dev/stdout lead: 1 if so, 0 if not or unknown.
    int (*holdsProcessInformation)(int folder);

    // Extended attributes of an open file (fsetxattr, fgetxattr, fremovexattr), and of a name
    // read without following a link (lgetxattr).
    int (*setAttribute)(int fd, const char* attribute, const void* value, std::size_t size);
    std::ptrdiff_t (*getAttribute)(int fd, const char* attribute, void* value, std::size_t size);
    int (*removeAttribute)(int fd, const char* attribute);
    std::ptrdiff_t (*getNameAttribute)(const char* path, const char* attribute, void* value,
                                       std::size_t size);
    // Whether an error from getAttribute means only that the file has no such attribute
    // (ENODATA on Linux, ENOATTR on macOS).
    bool (*noSuchAttribute)(int error);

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
    void (*regroupAccessList)(std::string& list, GroupId oldGroup);

    // Users and processes.
    UserId (*effectiveUser)(); // geteuid
    // Whether `user`, with their own groups, may open every one of `files` for reading, as the
    // system itself decides it (the whole path, groups and access lists): 1 if so, 0 if not,
    // -1 where it can't be told. Only root can ask it of another user. Asked in a child
    // process that takes the user's identity, so the program's own stays as it is.
    int (*userMayRead)(UserId user, const std::vector<std::string>& files);
    ProcessId (*processId)(); // getpid
    // kill(pid, 0): 0 if the process exists, -1 with errno (ESRCH: it doesn't).
    int (*checkProcess)(ProcessId pid);
    // When the process `pid` started, as text without spaces that names one start (with the
    // pid, one process, whatever ids are used again); "" if there is no such process or the
    // system doesn't say.
    std::string (*processStartTime)(ProcessId pid);
    // This boot of the machine, as text without spaces ("" where the system doesn't say):
    // nothing of an earlier boot runs.
    std::string (*bootIdentity)();

    // Makes an open folder the process's working folder (fchdir).
    int (*enterFolder)(int folder);
};

// The folder argument of openFile that means the working folder (AT_FDCWD).
inline constexpr int kCurrentFolder = -100;

// How to open a folder only to look names up in it: lookup-only where the platform can.
inline OpenWay folderLookupWay(const SystemCalls& calls) {
    return calls.lookupOnlyOpens ? open_way::lookupOnly : open_way::reading;
}

// The system's own calls, as this platform makes them.
const SystemCalls& standardSystemCalls();

} // namespace slip_cleaning
