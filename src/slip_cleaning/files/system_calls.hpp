// The system calls of the durable write, called through this table so that tests can make
// each one fail, as LevelDB's Env or {fmt}'s test mocks allow. The program itself never
// changes it.
#pragma once

#include <sys/types.h>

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
};

// The table in use: the system's own calls unless a test put others in.
SystemCalls& systemCalls();

} // namespace slip_cleaning
