// Small building blocks of the file layer: what identifies a file and its state, and a file's
// name as opened and as shown.
#pragma once

#include "slip_cleaning/platform/file_descriptor.hpp"
#include "slip_cleaning/platform/file_types.hpp"

#include <filesystem>

namespace slip_cleaning {

// Which file a name leads to, whatever links lead there.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity identityOf(const FileStatus& info) {
    return {info.device, info.inode};
}

// What changes whenever a file is written, truncated, renamed or has its times set: a file
// whose state is the same at two moments was (as far as the file system can tell) not
// touched in between. The change time can't be set back by anyone but the system clock.
struct FileState {
    FileIdentity identity;
    FileOffset size = 0;
    FileTime modified;
    FileTime changed;

    explicit FileState(const FileStatus& info)
        : identity(identityOf(info)), size(info.size), modified(info.modified),
          changed(info.changed) {}
    FileState() = default;
    bool operator==(const FileState& other) const = default;
};

// Words for a file type that is not a regular file, for error messages: "a FIFO", say.
const char* kindOf(FileMode mode);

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
