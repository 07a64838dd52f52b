// Stand-ins for the durable write's system calls, for the tests that make them fail.
#pragma once

#include "slip_cleaning/files/system_calls.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace test_support {

// Puts a stand-in for one system call in the table for as long as it lives.
template <class Call> class StandIn {
  public:
    StandIn(Call slip_cleaning::SystemCalls::*call, Call standIn)
        : call_(call), saved_(slip_cleaning::systemCalls().*call) {
        slip_cleaning::systemCalls().*call_ = standIn;
    }
    ~StandIn() { slip_cleaning::systemCalls().*call_ = saved_; }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

  private:
    Call slip_cleaning::SystemCalls::*call_;
    Call saved_;
};

// The same, kept alive by whoever holds the pointer (for tables of cases).
template <class Call>
std::shared_ptr<void> standIn(Call slip_cleaning::SystemCalls::*call, Call replacement) {
    return std::make_shared<StandIn<Call>>(call, replacement);
}

// A call that fails with `error`, whatever it is given.
template <class Result, int error, class... Arguments> Result failing(Arguments...) {
    errno = error;
    return -1;
}

// For tests that run both ways a temporary file is made: unnamed (O_TMPFILE), or, where
// `unnamedFiles` is false, named, as on a file system that makes no unnamed files.
inline std::shared_ptr<void> unnamedFilesOnlyIf(bool unnamedFiles) {
    return unnamedFiles
               ? nullptr
               : standIn(&slip_cleaning::SystemCalls::openUnnamed, failing<int, EOPNOTSUPP, int>);
}

inline bool isFolder(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

// Fails with EIO on the files (or the folders) it is given, and syncs the others.
template <bool failOnFolders> int syncFailingOn(int fd) {
    if (isFolder(fd) == failOnFolders) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}

} // namespace test_support
