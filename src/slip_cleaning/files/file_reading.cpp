// Reading slip files: opened without following untrusted links, refused unless regular, read
// as a stream, and checked for saves made while they were read.
#include "slip_cleaning/files/file_io.hpp"
#include "slip_cleaning/platform/system_calls.hpp"

#include "slip_cleaning/files/name_lookup.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

namespace slip_cleaning {

namespace {

// Opens a regular file for reading, by a name looked up without following untrusted links.
// Without O_NONBLOCK, opening a FIFO waits for a writer that may never come; what was opened
// is then checked before any of it is read.
FileDescriptor openRegularFile(const SystemCalls& calls, const FileName& file, FileStatus& info,
                               ResolvedName* resolvedName = nullptr) {
    ResolvedName resolved = resolveName(calls, file, "open file", "open file");
    FileDescriptor opened(retryInterrupted([&] {
        return calls.openFile(resolved.folder.get(), resolved.leaf.c_str(),
                              open_way::reading | open_way::notBlocking | open_way::notFollowing,
                              0);
    }));
    if (opened.get() < 0) {
        raiseFileError(errno, "open file", file.shown);
    }
    if (calls.statFile(opened.get(), &info) != 0) {
        raiseFileError(errno, "read file", file.shown);
    }
    if (isFolder(info.mode)) {
        raiseFileError(EISDIR, "read file", file.shown);
    }
    if (!isRegularFile(info.mode)) {
        raiseFileProblem(FileProblem::notRegularFile, "read file", file.shown,
                         std::string(" (") + kindOf(info.mode) + ")");
    }
    if (resolvedName != nullptr) {
        *resolvedName = std::move(resolved);
    }
    return opened;
}

} // namespace

FileByteSource::FileByteSource(const SystemCalls& calls, const FileName& file)
    : calls_(calls), file_(file) {
    FileStatus info{};
    ResolvedName resolved;
    fd_ = openRegularFile(calls, file, info, &resolved);
    opened_ = FileState(info);
    owner_ = info.owner;
    group_ = info.group;
    mode_ = info.mode;
    folder_ = resolved.folderIdentity;
    leaf_ = std::move(resolved.leaf);
}

FileByteSource::~FileByteSource() = default;

std::uint64_t FileByteSource::sizeHint() const {
    return static_cast<std::uint64_t>(opened_.size);
}

ProtectedFile FileByteSource::asProtected() const {
    return {opened_.identity, folder_, leaf_, file_.shown, owner_, group_, mode_};
}

bool FileByteSource::unchangedSinceOpened() const {
    FileStatus now{};
    if (calls_.statFile(fd_.get(), &now) != 0 || !(FileState(now) == opened_)) {
        return false;
    }
    try {
        const ResolvedName again = resolveName(calls_, file_, "open file", "open file");
        FileStatus named{};
        return calls_.statName(again.folder.get(), again.leaf.c_str(), &named, false) == 0 &&
               identityOf(named) == opened_.identity;
    } catch (const std::system_error&) {
        return false; // the name leads nowhere now, or through a link that is not followed
    }
}

std::size_t FileByteSource::readAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<FileOffset>::max())) {
        return 0;
    }
    const ssize_t got = retryInterrupted([&] {
        return calls_.readFile(fd_.get(), bytes.data(), bytes.size(),
                               static_cast<FileOffset>(offset));
    });
    if (got < 0) {
        raiseFileError(errno, "read file", file_.shown);
    }
    return static_cast<std::size_t>(got);
}

namespace {

// The line (counted from 1) that holds the byte at `offset` of a UTF-8 file: one more than the
// line feeds before it. 0 if the file can't be read that far.
std::uint64_t lineAtOffset(const SystemCalls& calls, int fd, std::uint64_t offset) {
    std::uint64_t lineFeeds = 0;
    std::vector<char> piece(64 * 1024);
    for (std::uint64_t at = 0; at < offset;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), offset - at));
        const ssize_t got = retryInterrupted(
            [&] { return calls.readFile(fd, piece.data(), want, static_cast<FileOffset>(at)); });
        if (got <= 0) {
            return 0;
        }
        lineFeeds += static_cast<std::uint64_t>(std::count(piece.data(), piece.data() + got, '\n'));
        at += static_cast<std::uint64_t>(got);
    }
    return lineFeeds + 1;
}

} // namespace

// Names the file and why its bytes are not slip text: where they went wrong (the byte offset
// and the line), or what about the whole slip.
void FileByteSource::raiseNotText(const NotSlipText& error) const {
    if (error.reason() == NotSlipText::Reason::carriageReturnsAlone) {
        raiseFileProblem(FileProblem::carriageReturnsAlone, "read file", file_.shown);
    }
    std::string where = error.what();
    if (const std::optional<std::uint64_t> offset = error.byteOffset()) {
        const std::uint64_t line = lineAtOffset(calls_, fd_.get(), *offset);
        where += line > 0 ? ", line " + std::to_string(line) : "";
    }
    raiseFileProblem(FileProblem::notText, "read file", file_.shown, " (" + where + ")");
}

} // namespace slip_cleaning
