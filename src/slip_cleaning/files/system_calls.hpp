// The system calls of the pass's file work (opening, reading and looking at files and links,
// the durable write, removing leftovers), made through a table that the pass is handed, so that
// a test can hand it one in which any call fails or lies, without touching anything
// process-wide (as LevelDB's Env allows). The program uses standardSystemCalls().
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct flock;

namespace slip_cleaning {

struct SystemCalls {
    int (*flock)(int fd, int operation);
    ssize_t (*write)(int fd, const void* bytes, size_t count);
    // Flushes a file's data and its metadata to the storage device (fsync; on macOS
    // F_FULLFSYNC, which also empties the drive's cache).
    int (*syncToDevice)(int fd);
    // Flushes a file's data only (fdatasync where the system has it), for the background
    // flush while a file is written.
    int (*syncData)(int fd);
    int (*fchmod)(int fd, mode_t mode);
    int (*renameat)(int fromFolder, const char* from, int toFolder, const char* to);
    int (*close)(int fd);
    // Opens a new unnamed file in a folder (O_TMPFILE), for reading and writing, with mode
    // 0600; fails with EOPNOTSUPP where the system or the file system makes none.
    int (*openUnnamed)(int folder);
    int (*linkat)(int fromFolder, const char* from, int toFolder, const char* to, int flags);
    // openat, with a mode always given (0 where nothing is created).
    int (*openFile)(int folder, const char* name, int flags, mode_t mode);
    ssize_t (*readFile)(int fd, void* bytes, size_t count, off_t offset);         // pread
    int (*statFile)(int fd, struct stat* info);                                   // fstat
    int (*statName)(int folder, const char* name, struct stat* info, int flags);  // fstatat
    int (*removeName)(int folder, const char* name, int flags);                   // unlinkat
    int (*changeOwner)(int fd, uid_t owner, gid_t group);                         // fchown
    uid_t (*effectiveUser)();                                                     // geteuid
    ssize_t (*readLink)(int folder, const char* name, char* target, size_t size); // readlinkat
    // faccessat with AT_EACCESS: whether the effective user may `mode` the name.
    int (*checkAccess)(int folder, const char* name, int mode);
    // The extended attributes of an open file (fsetxattr, fgetxattr, fremovexattr), and of a
    // name without following a link (lgetxattr).
    int (*setAttribute)(int fd, const char* attribute, const void* value, size_t size);
    ssize_t (*getAttribute)(int fd, const char* attribute, void* value, size_t size);
    int (*removeAttribute)(int fd, const char* attribute);
    ssize_t (*getNameAttribute)(const char* path, const char* attribute, void* value, size_t size);
    int (*probeLock)(int fd, struct flock* probe); // fcntl F_GETLK
    // The type of the file system that holds an open file (statfs's f_type), -1 if unknown.
    long (*fileSystemType)(int fd);
    // The names in an open folder (without "." and ".."), through a descriptor of its own.
    int (*listFolder)(int folder, std::vector<std::string>& names);
    // Lets the cache pages of a stretch of an open file go, once they are on the device
    // (posix_fadvise POSIX_FADV_DONTNEED where the system has it). Only advice: 0 where it
    // is not followed.
    int (*dropCachedPages)(int fd, off_t offset, off_t length);
};

// The system's own calls.
const SystemCalls& standardSystemCalls();

} // namespace slip_cleaning
