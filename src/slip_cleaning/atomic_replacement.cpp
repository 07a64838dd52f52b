// Crash-safe replacement of a whole file, in three steps: check the target, write the
// temporary file, commit it.
#include "file_io.hpp"

#include "background_flush.hpp"
#include "name_lookup.hpp"
#include "system_calls.hpp"
#include "temporary_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace slip_cleaning {

namespace {

void writeAll(int fd, const std::uint8_t* bytes, std::size_t count,
              const std::filesystem::path& path) {
    while (count > 0) {
        ssize_t written = systemCalls().write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            raiseFileError(errno, "write file", path);
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

// Flushes a file's data to the storage device, not only to the drive's cache where the
// platform tells the two apart.
int syncToDevice(int fd) {
    return retryInterrupted([&] { return systemCalls().syncToDevice(fd); });
}

// The file that a replacement takes the place of: where its name leads, and what stands there.
struct Target {
    ResolvedName name;
    FileDescriptor folder; // opened for reading: to list it, and to flush it after the rename
    bool exists = false;
    struct stat existing {};
};

// Step 1: where the name leads, and whether the file there may be replaced. Everything that can
// be refused is refused here, before anything is written.
Target checkTarget(const FileName& file, std::span<const ProtectedFile> protectedFiles) {
    Target target;
    target.name = resolveName(file, "write file", "open the folder of");
    // Without the folder open the replacement can't be made durable.
    target.folder.reset(retryInterrupted([&] {
        return ::openat(target.name.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }));
    if (target.folder.get() < 0) {
        raiseFileError(errno, "open the folder of", file.shown);
    }
    const char* leaf = target.name.leaf.c_str();
    target.exists =
        ::fstatat(target.folder.get(), leaf, &target.existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!target.exists && errno != ENOENT) {
        raiseFileError(errno, "write file", file.shown);
    }
    for (const ProtectedFile& input : protectedFiles) {
        const bool sameName =
            input.folder == target.name.folderIdentity && input.leaf == target.name.leaf;
        if (sameName || (target.exists && input.identity == identityOf(target.existing))) {
            raiseFileProblem(FileProblem::isAnInputSlip, "write file", file.shown,
                             " (the same file as '" + input.path.string() + "')");
        }
    }
    if (!target.exists) {
        return target;
    }
    if (S_ISDIR(target.existing.st_mode)) {
        raiseFileError(EISDIR, "write file", file.shown);
    }
    if (S_ISLNK(target.existing.st_mode)) {
        raiseFileError(ELOOP, "write file", file.shown); // a link put there just now
    }
    if (!S_ISREG(target.existing.st_mode)) {
        raiseFileProblem(FileProblem::notRegularFile, "write file", file.shown,
                         std::string(" (") + kindOf(target.existing.st_mode) + ")");
    }
    // A write-protected file stays protected, even though its folder would allow replacing
    // it: what opening it for writing would answer, and for root, who may open anything, a
    // file without any write permission bit.
    if ((target.existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        raiseFileError(EACCES, "write file", file.shown);
    }
    if (::faccessat(target.folder.get(), leaf, W_OK, AT_EACCESS) != 0) {
        raiseFileError(errno, "write file", file.shown);
    }
    return target;
}

// Step 2: the new content in a temporary file beside the target, with the old file's owner
// and permissions, flushed to the device.
void writeTemporaryFile(const Target& target, const TemporaryFile& temporary,
                        const std::function<void(const ByteWriter&)>& produce,
                        const FileName& file) {
    const int fd = temporary.fd.get();
    // Owner first: changing it clears the set-user-ID and set-group-ID bits.
    if (target.exists && ::fchown(fd, target.existing.st_uid, target.existing.st_gid) != 0 &&
        errno != EPERM) {
        raiseFileError(errno, "set the owner of", file.shown);
    }
    std::uint64_t written = 0;
    BackgroundFlusher flusher(fd);
    produce([&](const std::uint8_t* bytes, std::size_t count) {
        writeAll(fd, bytes, count, file.shown);
        written += count;
        flusher.written(written);
    });
    if (const int error = flusher.finish(); error != 0) {
        raiseFileError(error, "flush file", file.shown);
    }
    const mode_t mode = target.exists ? target.existing.st_mode & 07777 : newFileMode();
    if (systemCalls().fchmod(fd, mode) != 0) {
        raiseFileError(errno, "set the permissions of", file.shown);
    }
    if (syncToDevice(fd) != 0) {
        raiseFileError(errno, "flush file", file.shown);
    }
}

// Step 3: the temporary file renamed over the target, once the target's name still leads where
// it did and the caller agrees; then the folder flushed, so that the rename is durable.
void commitTemporaryFile(const Target& target, TemporaryFile& temporary, const FileName& file,
                         std::span<const ProtectedFile> protectedFiles,
                         const std::function<void()>& beforeCommit) {
    const Target now = [&] {
        try {
            return checkTarget(file, protectedFiles);
        } catch (const std::system_error& error) {
            if (error.code().category() != std::generic_category()) {
                throw;
            }
            raiseFileError(error.code().value(), "replace file", file.shown); // the folder went
        }
    }();
    if (now.name.folderIdentity != target.name.folderIdentity ||
        now.name.leaf != target.name.leaf) {
        raiseFileProblem(FileProblem::nameChangedWhileWriting, "write file", file.shown);
    }
    if (beforeCommit) {
        beforeCommit();
    }
    // The lock is held until the rename: closed earlier, the file would look left over.
    const int folder = target.folder.get();
    if (systemCalls().renameat(folder, temporary.name.c_str(), folder, target.name.leaf.c_str()) !=
        0) {
        raiseFileError(errno, "replace file", file.shown);
    }

    // From here on the new content is in place: no error may claim otherwise.
    const int closed = systemCalls().close(temporary.fd.release());
    const int closeError = errno;
    // The rename is durable only once the folder that records it is on the device. Some file
    // systems can't flush a folder at all; there the rename is as durable as they make it.
    if (syncToDevice(folder) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP &&
        errno != EROFS) {
        throw ReplacedWithoutFolderSync(errno, std::generic_category(),
                                        "replaced '" + file.shown.string() +
                                            "', but could not flush its folder to the disk");
    }
    if (closed != 0) {
        throw ReplacedWithoutFolderSync(closeError, std::generic_category(),
                                        "replaced '" + file.shown.string() +
                                            "', but closing the new file failed");
    }
}

} // namespace

void replaceFileAtomically(const FileName& file,
                           const std::function<void(const ByteWriter&)>& produce,
                           std::span<const ProtectedFile> protectedFiles,
                           const std::function<void()>& beforeCommit) {
    const Target target = checkTarget(file, protectedFiles);
    const long nameLimit = ::fpathconf(target.folder.get(), _PC_NAME_MAX);
    const std::string prefix = temporaryFilePrefix(
        target.name.leaf, nameLimit > 0 ? static_cast<std::size_t>(nameLimit) : 255);
    removeDeadLeftovers(target.folder.get(), prefix);

    TemporaryFile temporary =
        createLockedTemporaryFile(target.folder.get(), prefix, file, target.name.shownFolder);
    try {
        writeTemporaryFile(target, temporary, produce, file);
        commitTemporaryFile(target, temporary, file, protectedFiles, beforeCommit);
    } catch (const ReplacedWithoutFolderSync&) {
        throw; // renamed: the temporary file is the target now
    } catch (...) {
        temporary.remove(target.folder.get());
        throw;
    }
}

} // namespace slip_cleaning
