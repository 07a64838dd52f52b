// Stand-ins for the pass's system calls, for the tests that make them fail.
#pragma once

#include "slip_cleaning/platform/file_descriptor.hpp"
#include "slip_cleaning/platform/system_calls.hpp"

#include <cerrno>
#include <filesystem>
#include <vector>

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

// Whether this platform makes unnamed temporary files (Linux does, in most file systems;
// macOS, and a build that takes only the ways every POSIX system has, don't).
inline bool platformMakesUnnamedFiles() {
    static const bool makes = [] {
        const slip_cleaning::SystemCalls& calls = slip_cleaning::standardSystemCalls();
        const slip_cleaning::FileDescriptor folder(calls.openFile(
            slip_cleaning::kCurrentFolder, std::filesystem::temp_directory_path().string().c_str(),
            slip_cleaning::open_way::reading | slip_cleaning::open_way::onlyFolder, 0));
        const slip_cleaning::FileDescriptor unnamed(calls.openUnnamed(folder.get()));
        return unnamed.get() >= 0;
    }();
    return makes;
}

// The ways of making temporary files that tests run each, as makingUnnamedFiles takes them:
// unnamed where the platform makes them, and named always.
inline std::vector<bool> temporaryFileWays() {
    return platformMakesUnnamedFiles() ? std::vector<bool>{true, false} : std::vector<bool>{false};
}

inline bool isFolder(int fd) {
    slip_cleaning::FileStatus info{};
    return slip_cleaning::standardSystemCalls().statFile(fd, &info) == 0 &&
           slip_cleaning::isFolder(info.mode);
}

// Fails with EIO on the files (or the folders) it is given, and syncs the others.
template <bool failOnFolders> int syncFailingOn(int fd) {
    if (isFolder(fd) == failOnFolders) {
        errno = EIO;
        return -1;
    }
    return slip_cleaning::standardSystemCalls().syncToDevice(fd);
}

} // namespace test_support
