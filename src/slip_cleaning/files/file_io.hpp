// Whole-file reading and crash-safe whole-file replacement, reporting failures as
// std::system_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "slip_cleaning/files/file_errors.hpp"
#include "slip_cleaning/files/file_state.hpp"
#include "slip_cleaning/platform/system_calls.hpp"
#include "slip_cleaning/reading/slip_stream.hpp"
#include "slip_cleaning/text/slip_text.hpp"
#include "slip_cleaning/writing/slip_encoder.hpp"

namespace slip_cleaning {

// A file that a write must never replace, and how to name it in the error. Its name counts
// as well as its file: a slip saved by rename is a new file under the same name.
struct ProtectedFile {
    FileIdentity identity;
    FileIdentity folder; // the folder its name stands in, after links
    std::string leaf;    // its name there
    std::filesystem::path path;
    // Its owner, group and permission bits as it was opened; a mode of 0 where unknown.
    UserId owner = 0;
    GroupId group = 0;
    FileMode mode = 0;
};

// A regular file read as a stream, from its start, as often as needed. Anything else at the
// path (a FIFO, a device, a folder) is refused at once, without blocking, and so is a symbolic
// link on the way that someone else may have planted (see resolveName). Errors name the file.
class FileByteSource : public ByteSource {
  public:
    FileByteSource(const SystemCalls& calls, const FileName& file);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const override;
    std::uint64_t sizeHint() const override;
    [[noreturn]] void raiseNotText(const NotSlipText& error) const override;

    const FileIdentity& identity() const { return opened_.identity; }
    // The file's identity, size and times when it was opened.
    const FileState& openedState() const { return opened_; }
    const std::filesystem::path& path() const { return file_.shown; }
    // The file, and the name it was opened by, as a file that no write may replace.
    ProtectedFile asProtected() const;
    // Whether the file still has the size, modification and change time it had when it was
    // opened, and its name still leads to it: nobody wrote it, or saved another file under
    // its name, meanwhile.
    bool unchangedSinceOpened() const;

  private:
    const SystemCalls& calls_;
    FileName file_;
    FileDescriptor fd_;
    FileState opened_;
    UserId owner_ = 0;
    GroupId group_ = 0;
    FileMode mode_ = 0;
    FileIdentity folder_;
    std::string leaf_;
};

// What a replacement records on the new file and keeps of the old one, for a caller that wants
// it (the pass does); the last two fields are what became of it.
struct ReplacementExtras {
    // The value of the extended attribute cleanedRecordAttribute, written on the new file
    // before it takes the name: made from the new file's state once its bytes are written, and
    // the file it replaces (if any). Where the file system keeps no such attribute, nothing
    // is recorded.
    std::function<std::string(const FileStatus& written, const std::optional<FileState>& replaced)>
        record;
    // The replaced file is kept under a new keptVersionName in the same folder: a hard link made
    // just before the rename (nothing is copied), removed again if the rename fails. Once the
    // new file is in place, the oldest versions beyond keptVersionLimit go.
    bool keepReplaced = false;
    // The file to replace is one that needs no keeping (the same bytes come again), as long as
    // it is still this file, unchanged, at the rename: it is then replaced without a version.
    std::optional<FileState> replacedIsUnchangedOutput;
    // About how many bytes the new content will have, if known (0: not known). A large file's
    // cache pages are let go from its first flush on (see BackgroundFlusher).
    std::uint64_t expectedSize = 0;
    bool kept = false;   // the replaced file is kept
    std::string notKept; // why it could not be, or "" (kept, or nothing to keep)
    // The new bytes are those of the file replaced, a press's output as that press left it
    // (its record says so): no version of it is kept (an identical version is no version), and
    // the new record names the file that one replaced, so that an undo goes where it would
    // have gone.
    bool sameBytesAsReplaced = false;
};

// Replaces the file at `file` with the bytes that `produce` hands to its writer, so that the
// name holds either the old content or the new one, whatever happens:
// - the bytes go to a new temporary file in the same folder, unnamed where the file system
//   allows it (O_TMPFILE) and otherwise named, private, locked and marked as this process's
//   own; it is flushed to the storage device, named if it has no name, renamed over the
//   target, and then the folder is flushed as well;
// - temporary files that killed passes of the user's left behind are removed, but only those
//   that provably are theirs (see removeDeadLeftovers): never a running writer's, with or
//   without locks, nor another user's, nor one that just has such a name; the user's own
//   files of that name that can't be proven leftovers are returned, for the caller to tell;
// - a symbolic link at the name keeps pointing where it did: the file it names is replaced;
//   a link that someone else may have planted is refused (see resolveName);
// - the new file keeps the old one's permission bits (without set-user-ID, set-group-ID and
//   sticky), its access list, and its owner and group where the process may set them, but is
//   not handed to another user who may create files in its folder; a new file gets 0666 less
//   the umask;
// - everything checkReplaceable refuses is refused before anything is written;
// - just before the rename, the name is looked up again: if it now leads elsewhere, or to a
//   protected file, nothing is replaced; then `beforeCommit` runs, and may raise to stop it.
// On failure the temporary file is removed, the old file is left as it was, and the error is
// raised as std::system_error naming the file and the reason; the one exception is
// ReplacedWithoutFolderSync, raised after the file was replaced.
std::vector<std::filesystem::path>
replaceFileAtomically(const SystemCalls& calls, const FileName& file,
                      const std::function<void(const ByteWriter&)>& produce,
                      std::span<const ProtectedFile> protectedFiles = {},
                      const std::function<void()>& beforeCommit = {},
                      ReplacementExtras* extras = nullptr);

// Flushes the open folder `folder` to the storage device, so that a rename in it is durable:
// 0, or the error number where it failed (a file system that can't flush a folder at all
// counts as flushed).
int flushFolder(const SystemCalls& calls, int folder);

// Raises, as replaceFileAtomically would, if the file at `file` can't be replaced: a name
// ending in a slash, a folder that can't be written or holds no files (/proc), a link that
// someone else may have planted, one of the `protectedFiles` (by file or by name), a file the
// process may not write or without any write permission bit (even for root), anything but a
// regular file, or another user's file in a sticky folder.
void checkReplaceable(const SystemCalls& calls, const FileName& file,
                      std::span<const ProtectedFile> protectedFiles = {});

} // namespace slip_cleaning
