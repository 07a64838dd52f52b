// The temporary files that a replacement writes beside its target: unnamed where the file
// system allows it, otherwise named, private, locked and marked as this process's own; and
// the clean-up of what killed writers left, which removes only what provably is theirs.
#pragma once

#include "slip_cleaning/files/file_state.hpp"
#include "slip_cleaning/platform/system_calls.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace slip_cleaning {

// A temporary file of this process's, open, readable and writable by its owner only.
struct TemporaryFile {
    FileDescriptor fd;
    std::string name; // empty while the file has no name (made with O_TMPFILE)

    // Removes its name, if it has one and the name still leads to it.
    void remove(const SystemCalls& calls, int folder) const;
};

// The permission bits a program's new file gets: 0666 less the umask.
FileMode newFileMode(const SystemCalls& calls);

// The extended attribute that marks a temporary file as a pass's own: which machine, boot,
// process and file wrote it, so that a later pass can tell a killed writer's file from a
// running writer's, and from any other file of the same name.
inline constexpr const char* writerAttribute = "user.nl.quorel.slip-cleaner.writer";

// The marker for the file `inode` written by this process, as writerAttribute holds it.
std::string writerMarker(const SystemCalls& calls, std::uint64_t inode);

// Whether the writer a marker names is gone (its process ended, or its machine restarted),
// still running, or can't be told (another machine's, or not a marker of a file `inode`).
enum class WriterState { gone, running, unknown };
WriterState writerStateOf(const SystemCalls& calls, const std::string& marker, std::uint64_t inode);

// Removes, in `folder`, the temporary files with names `prefix` and a random suffix that the
// user's killed writers left behind: only a file that is the user's, that no process holds
// (locked with flock, lockf or fcntl, or under a lease), and whose marker names this file and
// a writer that is gone. Returns the names of the user's files of that name that stay
// although nothing holds them: unmarked (left by a pass on a file system without extended
// attributes, or made by someone else), or marked by a writer on another machine.
std::vector<std::string> removeDeadLeftovers(const SystemCalls& calls, int folder,
                                             const std::string& prefix);

// Creates the file for the new content: unnamed (O_TMPFILE) where the file system allows it,
// so that no kill leaves it behind; otherwise named `prefix` and a random suffix, created
// exclusively. Either way it is private (0600), marked as this process's own where the file
// system keeps extended attributes, and locked where it has locks. Errors name `target`, and
// `shownFolder` where the folder can't be written. Whatever fails, no file of its is left.
TemporaryFile createTemporaryFile(const SystemCalls& calls, int folder, const std::string& prefix,
                                  const FileName& target, const std::filesystem::path& shownFolder);

// Gives an unnamed temporary file a name of `prefix` and a random suffix in `folder`, for the
// rename over the target; a named one keeps its own.
void nameTemporaryFile(const SystemCalls& calls, int folder, TemporaryFile& temporary,
                       const std::string& prefix, const FileName& target);

// The prefix of the temporary files replaceFileAtomically makes next to `target`, for a
// folder whose names may be `nameLimit` bytes long: it leaves room for a random suffix.
std::string temporaryFilePrefix(const std::filesystem::path& target, std::size_t nameLimit = 255);

} // namespace slip_cleaning
