// An owned descriptor of an open file or folder, and retries of interrupted calls.
#pragma once

#include <cerrno>

namespace slip_cleaning {

// Closes a descriptor (close(2)): 0, or -1 with errno.
int closeDescriptor(int fd);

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
            closeDescriptor(fd_);
        }
        fd_ = fd;
    }
    // Closes now, so that a failing close can be reported.
    int close() {
        const int result = closeDescriptor(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

// Whether a lock's failure means that the file system has no working locks (a network share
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

} // namespace slip_cleaning
