// The temporary files that a replacement writes beside its target: made private and locked,
// and, once their writer was killed, cleaned up by the next writer.
#pragma once

#include "posix_file.hpp"

#include <cstddef>
#include <filesystem>
#include <string>

namespace slip_cleaning {

// A temporary file of this process's, open and (where the file system has locks) locked.
struct TemporaryFile {
    FileDescriptor fd;
    std::string name;

    // Removes it, if its name still leads to it.
    void remove(int folder) const;
};

// The permission bits a program's new file gets: 0666 less the umask.
mode_t newFileMode();

// Removes the temporary files with names `prefix` and a random suffix that the user's killed
// writers left behind in `folder`. A file that any process holds (locked with flock, lockf or
// fcntl, or under a lease), or that belongs to another user, stays; on a file system without
// locks, all stay.
void removeDeadLeftovers(int folder, const std::string& prefix);

// Creates a new temporary file of name `prefix` and a random suffix in `folder`, readable and
// writable by its owner only, and holds an exclusive lock on it so that no other writer takes
// it for a leftover (on a file system without locks, it is written unlocked). Errors name
// `target`, and `shownFolder` where the folder can't be written. Whatever fails, no file of its
// is left.
TemporaryFile createLockedTemporaryFile(int folder, const std::string& prefix,
                                        const FileName& target,
                                        const std::filesystem::path& shownFolder);

} // namespace slip_cleaning
