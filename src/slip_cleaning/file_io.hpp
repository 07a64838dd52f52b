// Whole-file reading and crash-safe whole-file replacement, reporting failures as
// std::system_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <sys/types.h>
#include <system_error>

#include "file_errors.hpp"
#include "posix_file.hpp"
#include "slip_stream.hpp"
#include "slip_text.hpp"

namespace slip_cleaning {

// A file that a write must never replace, and how to name it in the error. Its name counts
// as well as its file: a slip saved by rename is a new file under the same name.
struct ProtectedFile {
    FileIdentity identity;
    FileIdentity folder; // the folder its name stands in, after links
    std::string leaf;    // its name there
    std::filesystem::path path;
};

// The file was replaced, but the folder that records the replacement could not be flushed to
// the storage device. Unlike every other write error, the new content is in place.
class ReplacedWithoutFolderSync : public std::system_error {
  public:
    using std::system_error::system_error;
};

// A regular file read as a stream, from its start, as often as needed. Anything else at the
// path (a FIFO, a device, a folder) is refused at once, without blocking, and so is a symbolic
// link on the way that someone else may have planted (see resolveName). Errors name the file.
class FileByteSource : public ByteSource {
  public:
    explicit FileByteSource(const FileName& file);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const override;
    std::uint64_t sizeHint() const override;
    [[noreturn]] void raiseNotText(const NotSlipText& error) const override;

    const FileIdentity& identity() const { return opened_.identity; }
    const std::filesystem::path& path() const { return file_.shown; }
    // The file, and the name it was opened by, as a file that no write may replace.
    ProtectedFile asProtected() const;
    // Whether the file still has the size, modification and change time it had when it was
    // opened, and its name still leads to it: nobody wrote it, or saved another file under
    // its name, meanwhile.
    bool unchangedSinceOpened() const;

  private:
    FileName file_;
    FileDescriptor fd_;
    FileState opened_;
    FileIdentity folder_;
    std::string leaf_;
};

// Receives one chunk of the new content; returns normally or raises.
using ByteWriter = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

// Replaces the file at `file` with the bytes that `produce` hands to its writer, so that the
// name holds either the old content or the new one, whatever happens:
// - the bytes go to a new temporary file in the same folder, created with no access for
//   anyone else and locked while it is written; it is flushed to the storage device, renamed
//   over the target, and then the folder is flushed as well;
// - temporary files that killed writers of the user's left behind are removed; never one that
//   a running writer holds locked (with flock, lockf or a lease), nor another user's; on a file
//   system without locks the file is written unlocked, and no leftover is removed there;
// - a symbolic link at the name keeps pointing where it did: the file it names is replaced;
//   a link that someone else may have planted is refused (see resolveName);
// - the new file keeps the old one's permission bits, and its owner and group where the
//   process may set them; a new file gets 0666 less the umask;
// - a file that the process may not write, or that has no write permission bit at all (even
//   for root), anything but a regular file, and any of the `protectedFiles` (by file or by
//   name) are refused before anything is written;
// - just before the rename, the name is looked up again: if it now leads elsewhere, or to a
//   protected file, nothing is replaced; then `beforeCommit` runs, and may raise to stop it.
// On failure the temporary file is removed, the old file is left as it was, and the error is
// raised as std::system_error naming the file and the reason; the one exception is
// ReplacedWithoutFolderSync, raised after the file was replaced.
void replaceFileAtomically(const FileName& file,
                           const std::function<void(const ByteWriter&)>& produce,
                           std::span<const ProtectedFile> protectedFiles = {},
                           const std::function<void()>& beforeCommit = {});

// The prefix of the temporary files replaceFileAtomically makes next to `target`, for a
// folder whose names may be `nameLimit` bytes long: it leaves room for a random suffix.
std::string temporaryFilePrefix(const std::filesystem::path& target, std::size_t nameLimit = 255);

} // namespace slip_cleaning
