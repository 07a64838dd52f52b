// Stand-ins for the pass's system calls, for the tests that make them fail.
#pragma once

#include "slip_cleaning/files/system_calls.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace test_support {

// The system's calls with `call` replaced by `standIn`, for handing to the code under test:
// nothing process-wide changes, so tests may run side by side.
template <class Call>
slip_cleaning::SystemCalls
withCall(Call slip_cleaning::SystemCalls::*call, Call standIn,
         slip_cleaning::SystemCalls calls = slip_cleaning::standardSystemCalls()) {
    calls.*call = standIn;
    return calls;
}

// A call that fails with `error`, whatever it is given.
template <class Result, int error, class... Arguments> Result failing(Arguments...) {
    errno = error;
    return -1;
}

// For tests that run both ways a temporary file is made: unnamed (O_TMPFILE), or, where
// `unnamedFiles` is false, named, as on a file system that makes no unnamed files.
inline slip_cleaning::SystemCalls makingUnnamedFiles(bool unnamedFiles) {
    return unnamedFiles
               ? slip_cleaning::standardSystemCalls()
               : withCall(&slip_cleaning::SystemCalls::openUnnamed, failing<int, EOPNOTSUPP, int>);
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
