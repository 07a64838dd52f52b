// The platform's words for files, in types of the program's own: what a file is (its
// status), how it is opened, who owns it. Each platform file translates them to and from its
// system's own (struct stat and O_* flags on POSIX), so that nothing above the platform needs
// a system header to name them.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace slip_cleaning {

using UserId = std::uint32_t;
using GroupId = std::uint32_t;
using ProcessId = std::int64_t;
// A position in, or a length of, a file: 64 bits on every platform, whatever its off_t.
using FileOffset = std::int64_t;

// A file's type and permission bits, with the values POSIX gives them (the platforms that
// have no such bits make them up from what they have).
using FileMode = std::uint32_t;
namespace file_mode {
inline constexpr FileMode typeBits = 0170000;
inline constexpr FileMode regular = 0100000;
inline constexpr FileMode folder = 0040000;
inline constexpr FileMode link = 0120000;
inline constexpr FileMode fifo = 0010000;
inline constexpr FileMode characterDevice = 0020000;
inline constexpr FileMode blockDevice = 0060000;
inline constexpr FileMode socket = 0140000;

inline constexpr FileMode setUser = 04000;
inline constexpr FileMode setGroup = 02000;
inline constexpr FileMode sticky = 01000;
inline constexpr FileMode ownerRead = 0400;
inline constexpr FileMode ownerWrite = 0200;
inline constexpr FileMode ownerSearch = 0100;
inline constexpr FileMode groupRead = 0040;
inline constexpr FileMode groupWrite = 0020;
inline constexpr FileMode groupSearch = 0010;
inline constexpr FileMode groupAll = 0070;
inline constexpr FileMode othersRead = 0004;
inline constexpr FileMode othersWrite = 0002;
inline constexpr FileMode othersSearch = 0001;
inline constexpr FileMode permissionBits = 0777;
} // namespace file_mode

inline constexpr bool isRegularFile(FileMode mode) {
    return (mode & file_mode::typeBits) == file_mode::regular;
}
inline constexpr bool isFolder(FileMode mode) {
    return (mode & file_mode::typeBits) == file_mode::folder;
}
inline constexpr bool isLink(FileMode mode) {
    return (mode & file_mode::typeBits) == file_mode::link;
}
inline constexpr bool isFifo(FileMode mode) {
    return (mode & file_mode::typeBits) == file_mode::fifo;
}

// A moment as a file system records it.
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    auto operator<=>(const FileTime&) const = default;
};

// What the system says of a file.
struct FileStatus {
    std::uint64_t device = 0;
    std::uint64_t inode = 0; // with the device, which file it is
    FileMode mode = 0;
    std::uint64_t links = 0; // the names it has
    UserId owner = 0;
    GroupId group = 0;
    FileOffset size = 0;
    FileTime modified;
    // When the file's content or its status (name, owner, permissions) last changed: set by
    // the system alone, where the system keeps it.
    FileTime changed;
};

// How a file is opened, by meaning: SystemCalls::openFile takes a combination. Every open
// file is closed in programs the process starts, and none becomes a controlling terminal.
using OpenWay = unsigned;
namespace open_way {
inline constexpr OpenWay reading = 0;
inline constexpr OpenWay writing = 1;
inline constexpr OpenWay readingAndWriting = 2;
inline constexpr OpenWay create = 1U << 2;       // create the file where there is none
inline constexpr OpenWay onlyNew = 1U << 3;      // with create: fail where the name exists
inline constexpr OpenWay emptied = 1U << 4;      // truncate to nothing
inline constexpr OpenWay appending = 1U << 5;    // every write goes to the end
inline constexpr OpenWay notFollowing = 1U << 6; // fail at a symbolic link (ELOOP)
inline constexpr OpenWay onlyFolder = 1U << 7;   // fail unless it is a folder (ENOTDIR)
inline constexpr OpenWay notBlocking = 1U << 8;  // never wait (a FIFO without a writer)
// Only to look names up in (a folder) or to look at (a link, with notFollowing): no read
// permission needed, nothing can be read or written through it. Where the system has no such
// open, `reading` is taken instead (see SystemCalls::lookupOnlyOpens).
inline constexpr OpenWay lookupOnly = 1U << 9;
// With create: the new file locked (as lockFile does) in the same step, where the system
// can; see SystemCalls::createsLocked.
inline constexpr OpenWay locked = 1U << 10;
inline constexpr OpenWay durableWrites = 1U << 11; // each write on the device before it ends
} // namespace open_way

// What a name or a folder may be used for, for SystemCalls::checkAccess.
using AccessWay = unsigned;
namespace access_way {
inline constexpr AccessWay read = 4;
inline constexpr AccessWay write = 2;
inline constexpr AccessWay search = 1;
} // namespace access_way

} // namespace slip_cleaning
