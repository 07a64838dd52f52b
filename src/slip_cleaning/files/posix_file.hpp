// Small POSIX building blocks of the file layer: an owned descriptor, retries of interrupted
// calls, and what identifies a file and its state.
#pragma once

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace slip_cleaning {

// Owns a file descriptor and closes it on every path out of a scope.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    // Hands the descriptor over; it is no longer closed here.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Closes now, so that a failing close can be reported.
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

// Whether flock's answer means that the file system has no working locks (a network share
// without a lock service, say), rather than that the lock is held by someone else.
inline bool locksUnavailable(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP;
}

template <class Call> auto retryInterrupted(Call&& call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// Which file a name leads to, whatever links lead there.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity identityOf(const struct stat& info) {
    return {info.st_dev, info.st_ino};
}

// What changes whenever a file is written, truncated, renamed or has its times set: a file
// whose state is the same at two moments was (as far as the file system can tell) not
// touched in between. The change time can't be set back by anyone but the system clock.
struct FileState {
    FileIdentity identity;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};

    explicit FileState(const struct stat& info);
    FileState() = default;
    bool operator==(const FileState& other) const;
};

// Words for a file type that is not a regular file, for error messages: "a FIFO", say.
const char* kindOf(mode_t mode);

// A file's name as the program opens it (relative to the working folder, or absolute), and as
// messages show it: its full path.
struct FileName {
    std::filesystem::path name;
    std::filesystem::path shown;

    FileName(const std::filesystem::path& path) : name(path), shown(path) {}
    FileName(std::filesystem::path opened, std::filesystem::path forMessages)
        : name(std::move(opened)), shown(std::move(forMessages)) {}
};

// The full path of a name, for messages; the name itself where the working folder's path
// can't be had.
std::filesystem::path fullPathForMessages(const std::filesystem::path& name);

} // namespace slip_cleaning
