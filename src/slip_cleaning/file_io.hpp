// Whole-file reading and crash-safe whole-file replacement, reporting failures as std::system_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "slip_text.hpp"

namespace slip_cleaning {

// The bytes of a file, read whole, in a buffer of 16-bit units (so that UTF-16 text can be
// decoded where it stands). The buffer holds (byteCount + 1) / 2 units at least.
struct RawFile {
    UnitBuffer units;
    std::size_t byteCount = 0;
};

// Reads the whole file. Raises std::system_error naming the file and the system's reason.
RawFile readWholeFile(const std::filesystem::path& path);

// Receives one chunk of the new content; returns normally or raises.
using ByteWriter = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

// Replaces the file at `path` with the bytes that `produce` hands to its writer, so that the
// path holds either the old content or the new one, whatever happens:
// the bytes go to a new temporary file in the same directory, which is flushed to the storage
// device, renamed over the target, and then the directory is flushed as well.
// A symbolic link at `path` keeps pointing where it did: the file it names is replaced.
// The new file keeps the old one's permission bits; a new file gets 0666 less the umask.
// On failure the temporary file is removed, the old file is left as it was, and the error is
// raised as std::system_error naming the file and the reason.
void replaceFileAtomically(const std::filesystem::path& path,
                           const std::function<void(const ByteWriter&)>& produce);

// The prefix of the temporary files replaceFileAtomically makes next to `target`.
std::string temporaryFilePrefix(const std::filesystem::path& target);

} // namespace slip_cleaning
