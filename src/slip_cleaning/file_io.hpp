// Whole-file reading and crash-safe whole-file replacement, reporting failures as std::system_error.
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

#include "slip_stream.hpp"
#include "slip_text.hpp"

namespace slip_cleaning {

// Failures that the operating system has no error number for.
enum class FileProblem {
    notRegularFile = 1,  // a FIFO, device, socket where a slip file should be
    isAnInputSlip,       // the cleaned slip's name leads to one of the slips the pass reads
    changedWhileReading, // the file's content differed between two reads
    notText,             // neither UTF-16 nor valid UTF-8
};
const std::error_category& fileProblemCategory();
std::error_code make_error_code(FileProblem problem);

// Raises the error for a file whose bytes are neither UTF-16 nor valid UTF-8, naming it.
[[noreturn]] void raiseNotSlipText(const std::filesystem::path& path, const NotSlipText& error);

// Which file a name leads to, whatever links lead there.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// A file that a write must never replace, and how to name it in the error.
struct ProtectedFile {
    FileIdentity identity;
    std::filesystem::path path;
};

// The file was replaced, but the folder that records the replacement could not be flushed to
// the storage device. Unlike every other write error, the new content is in place.
class ReplacedWithoutFolderSync : public std::system_error {
  public:
    using std::system_error::system_error;
};

// The bytes of a file, read whole, in a buffer of 16-bit units (so that UTF-16 text can be
// decoded where it stands). The buffer holds (byteCount + 1) / 2 units at least.
struct RawFile {
    UnitBuffer units;
    std::size_t byteCount = 0;
    FileIdentity identity;
};

// The largest file readWholeFile takes by default.
inline constexpr std::uint64_t maxReadBytes = 2 * (std::uint64_t{maxSlipUnits} - 1);

// Reads the whole regular file. Anything else at the path (a FIFO, a device, a folder) is
// refused without blocking, and so is a file over `maxBytes`, before any of it is read.
// Raises std::system_error naming the file and the reason.
RawFile readWholeFile(const std::filesystem::path& path, std::uint64_t maxBytes = maxReadBytes);

// A regular file read as a stream, from its start, as often as needed. Anything else at the
// path (a FIFO, a device, a folder) is refused at once, without blocking. Errors name the file.
class FileByteSource : public ByteSource {
  public:
    explicit FileByteSource(const std::filesystem::path& path);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const override;
    std::uint64_t sizeHint() const override { return sizeHint_; }
    [[noreturn]] void raiseNotText(const NotSlipText& error) const override;

    const FileIdentity& identity() const { return identity_; }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
    FileIdentity identity_;
    std::uint64_t sizeHint_ = 0;
};

// Receives one chunk of the new content; returns normally or raises.
using ByteWriter = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

// Replaces the file at `path` with the bytes that `produce` hands to its writer, so that the
// path holds either the old content or the new one, whatever happens:
// - the bytes go to a new temporary file in the same folder, created with no access for
//   anyone else and locked while it is written; it is flushed to the storage device, renamed
//   over the target, and then the folder is flushed as well;
// - temporary files that killed writers left behind are removed, those still locked by a
//   running writer never;
// - a symbolic link at `path` keeps pointing where it did: the file it names is replaced;
// - the new file keeps the old one's permission bits, and its owner and group where the
//   process may set them; a new file gets 0666 less the umask;
// - a file that the process may not write, anything but a regular file, and any of the
//   `protectedFiles` are refused before anything is written.
// On failure the temporary file is removed, the old file is left as it was, and the error is
// raised as std::system_error naming the file and the reason; the one exception is
// ReplacedWithoutFolderSync, raised after the file was replaced.
void replaceFileAtomically(const std::filesystem::path& path,
                           const std::function<void(const ByteWriter&)>& produce,
                           std::span<const ProtectedFile> protectedFiles = {});

// The prefix of the temporary files replaceFileAtomically makes next to `target`, for a
// folder whose names may be `nameLimit` bytes long: it leaves room for a random suffix.
std::string temporaryFilePrefix(const std::filesystem::path& target, std::size_t nameLimit = 255);

} // namespace slip_cleaning

template <>
struct std::is_error_code_enum<slip_cleaning::FileProblem> : std::true_type {};
