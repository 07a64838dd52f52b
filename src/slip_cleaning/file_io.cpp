// Whole-file reading and crash-safe whole-file replacement on POSIX systems.
#include "file_io.hpp"

#include "name_lookup.hpp"
#include "system_calls.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace slip_cleaning {

namespace {

// Words for a file type that is not a regular file, for error messages.
const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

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

// Starts writing what was written so far to the device, in steps of some megabytes, without
// waiting for it: the final flush then finds little left to do, and the disk works while the
// pass still computes. A hint; where the system has no such call, the final flush does it all.
void startWriteBack(int fd, std::uint64_t& startedUpTo, std::uint64_t written) {
#if defined(__linux__)
    constexpr std::uint64_t step = 8 * 1024 * 1024;
    if (written - startedUpTo >= step) {
        ::sync_file_range(fd, static_cast<off_t>(startedUpTo),
                          static_cast<off_t>(written - startedUpTo), SYNC_FILE_RANGE_WRITE);
        startedUpTo = written;
    }
#else
    (void)fd;
    (void)startedUpTo;
    (void)written;
#endif
}

// Flushes a file's data to the device from a thread of its own, every so many megabytes while
// the file is still being written: the device's work then overlaps the writer's, and the final
// flush finds little left. (Where disks are virtual, flushing a large file takes about as long
// as computing it.) A file system error met here is kept for the writer to raise: once
// reported, Linux may not report it again to the final flush.
class BackgroundFlusher {
  public:
    explicit BackgroundFlusher(int fd) : fd_(fd) {
#if defined(__linux__)
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread to be had: the final flush does it all.
        }
#endif
    }

    // `total` bytes are written so far.
    void written(std::uint64_t total) {
        if (total - requested_ >= step && thread_.joinable()) {
            requested_ = total;
            {
                std::lock_guard lock(mutex_);
                pending_ = true;
            }
            wake_.notify_one();
        }
    }

    // Waits for the flush under way, if any, and ends the thread; returns the first error
    // met, 0 if none.
    int finish() {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stopping_ = true;
            }
            wake_.notify_one();
            thread_.join();
        }
        return error_;
    }

    ~BackgroundFlusher() { finish(); }
    BackgroundFlusher(const BackgroundFlusher&) = delete;
    BackgroundFlusher& operator=(const BackgroundFlusher&) = delete;

  private:
    static constexpr std::uint64_t step = 32 * 1024 * 1024;

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return pending_ || stopping_; });
            if (!pending_) {
                return;
            }
            pending_ = false;
            lock.unlock();
            const int result = retryInterrupted([&] { return systemCalls().syncData(fd_); });
            const int error = result == 0 ? 0 : errno;
            lock.lock();
            if (error_ == 0) {
                error_ = error;
            }
        }
    }

    int fd_;
    std::uint64_t requested_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;  // a flush is asked for
    bool stopping_ = false; // the writer is done
    int error_ = 0;
    std::thread thread_;
};

// Fresh entropy on every call: a generator seeded once would hand the same names to every
// process forked after it.
std::string randomSuffix() {
    std::random_device entropy;
    std::uint64_t bits = (static_cast<std::uint64_t>(entropy()) << 32) ^ entropy();
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(8, ' ');
    for (char& c : suffix) {
        c = alphabet[bits % (sizeof alphabet - 1)];
        bits /= sizeof alphabet - 1;
    }
    return suffix;
}
constexpr std::size_t randomSuffixLength = 8;

// The permission bits a program's new file gets: 0666 less the umask. The umask can only be
// read by setting it, so the two calls are kept together.
mode_t newFileMode() {
    static std::mutex umaskGuard;
    std::lock_guard lock(umaskGuard);
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return 0666 & ~mask;
}

// Whether flock's answer means that the file system has no working locks (a network share
// without a lock service, say), rather than that the lock was refused.
bool locksUnavailable(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP;
}

// Whether some process holds a record lock (fcntl or lockf) on the open file.
bool hasRecordLock(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0; // the whole file
    return ::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

// Removes the temporary files that writers of `prefix` left behind when they were killed.
// A running writer holds an exclusive lock on its temporary file until it is renamed; a file
// whose lock can be taken belongs to a writer that is gone. Only the user's own files are
// touched, and none that any process holds in any way: locked with flock, lockf or fcntl, or
// under a lease (opening it for writing without blocking fails then). Where the file system
// has no locks, nothing can tell a running writer's file from a leftover: all stay.
void removeDeadLeftovers(int folder, const std::string& prefix) {
    DIR* listing = ::fdopendir(::dup(folder));
    if (listing == nullptr) {
        return;
    }
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name(entry->d_name);
        if (name.size() == prefix.size() + randomSuffixLength && name.starts_with(prefix)) {
            candidates.emplace_back(name);
        }
    }
    ::closedir(listing);
    const uid_t user = ::geteuid();
    for (const std::string& name : candidates) {
        struct stat named {};
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode) || named.st_uid != user) {
            continue;
        }
        FileDescriptor file(retryInterrupted([&] {
            return ::openat(folder, name.c_str(),
                            O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        }));
        struct stat opened {};
        if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 ||
            identityOf(opened) != identityOf(named) ||
            systemCalls().flock(file.get(), LOCK_EX | LOCK_NB) != 0 || hasRecordLock(file.get())) {
            continue;
        }
        // Remove it only if the name still leads to the file whose lock is held.
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            identityOf(named) == identityOf(opened)) {
            ::unlinkat(folder, name.c_str(), 0);
        }
    }
}

// A temporary file of this process's, open and (where the file system has locks) locked.
struct TemporaryFile {
    FileDescriptor fd;
    std::string name;

    // Removes it, if its name still leads to it.
    void remove(int folder) const {
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd.get(), &opened) == 0 &&
            ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            identityOf(opened) == identityOf(named)) {
            ::unlinkat(folder, name.c_str(), 0);
        }
    }
};

// Creates a new temporary file in `folder`, readable and writable by its owner only, and
// holds an exclusive lock on it so that no other pass takes it for a leftover. On a file
// system without locks it is written unlocked. Whatever fails, no file of its is left.
TemporaryFile createLockedTemporaryFile(int folder, const std::string& prefix,
                                        const FileName& target,
                                        const std::filesystem::path& shownFolder) {
    for (int attempt = 0;; ++attempt) {
        TemporaryFile temporary;
        temporary.name = prefix + randomSuffix();
        int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
#ifdef O_EXLOCK
        flags |= O_EXLOCK; // created and locked in one step
#endif
        temporary.fd.reset(retryInterrupted(
            [&] { return ::openat(folder, temporary.name.c_str(), flags, 0600); }));
        if (temporary.fd.get() < 0) {
            if (errno == EEXIST && attempt < 100) {
                continue;
            }
            if (errno == EACCES || errno == EPERM || errno == EROFS) {
                raiseFileError(errno, "write file", target.shown,
                               ": the slip is replaced through a temporary file in its folder '" +
                                   shownFolder.string() + "', which can't be written");
            }
            raiseFileError(errno, "create a temporary file for", target.shown);
        }
        const int fd = temporary.fd.get();
        if (retryInterrupted([&] { return systemCalls().flock(fd, LOCK_EX); }) != 0 &&
            !locksUnavailable(errno)) {
            const int error = errno;
            temporary.remove(folder);
            raiseFileError(error, "lock a temporary file for", target.shown);
        }
        // Between creating and locking, a pass cleaning up may have taken the file for a
        // leftover and removed it; once the lock is held, the name must still lead to it.
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) == 0 &&
            ::fstatat(folder, temporary.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            identityOf(opened) == identityOf(named)) {
            return temporary;
        }
        if (attempt == 100) {
            raiseFileError(errno, "create a temporary file for", target.shown);
        }
    }
}

} // namespace

namespace {

// Opens a regular file for reading, by a name looked up without following untrusted links.
// Without O_NONBLOCK, opening a FIFO waits for a writer that may never come; what was opened
// is then checked before any of it is read.
FileDescriptor openRegularFile(const FileName& file, struct stat& info,
                               ResolvedName* resolvedName = nullptr) {
    ResolvedName resolved = resolveName(file, "open file", "open file");
    FileDescriptor opened(retryInterrupted([&] {
        return ::openat(resolved.folder.get(), resolved.leaf.c_str(),
                        O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    }));
    if (opened.get() < 0) {
        raiseFileError(errno, "open file", file.shown);
    }
    if (::fstat(opened.get(), &info) != 0) {
        raiseFileError(errno, "read file", file.shown);
    }
    if (S_ISDIR(info.st_mode)) {
        raiseFileError(EISDIR, "read file", file.shown);
    }
    if (!S_ISREG(info.st_mode)) {
        raiseFileProblem(FileProblem::notRegularFile, "read file", file.shown,
                         std::string(" (") + kindOf(info.st_mode) + ")");
    }
    if (resolvedName != nullptr) {
        *resolvedName = std::move(resolved);
    }
    return opened;
}

} // namespace

FileByteSource::FileByteSource(const FileName& file) : file_(file) {
    struct stat info {};
    ResolvedName resolved;
    fd_ = openRegularFile(file, info, &resolved);
    opened_ = FileState(info);
    folder_ = resolved.folderIdentity;
    leaf_ = std::move(resolved.leaf);
}

FileByteSource::~FileByteSource() = default;

std::uint64_t FileByteSource::sizeHint() const { return static_cast<std::uint64_t>(opened_.size); }

ProtectedFile FileByteSource::asProtected() const {
    return {opened_.identity, folder_, leaf_, file_.shown};
}

bool FileByteSource::unchangedSinceOpened() const {
    struct stat now {};
    if (::fstat(fd_.get(), &now) != 0 || !(FileState(now) == opened_)) {
        return false;
    }
    try {
        const ResolvedName again = resolveName(file_, "open file", "open file");
        struct stat named {};
        return ::fstatat(again.folder.get(), again.leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) ==
                   0 &&
               identityOf(named) == opened_.identity;
    } catch (const std::system_error&) {
        return false; // the name leads nowhere now, or through a link that is not followed
    }
}

std::size_t FileByteSource::readAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return 0;
    }
    const ssize_t got = retryInterrupted(
        [&] { return ::pread(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset)); });
    if (got < 0) {
        raiseFileError(errno, "read file", file_.shown);
    }
    return static_cast<std::size_t>(got);
}

namespace {

// The line (counted from 1) that holds the byte at `offset` of a UTF-8 file: one more than the
// line feeds before it. 0 if the file can't be read that far.
std::uint64_t lineAtOffset(int fd, std::uint64_t offset) {
    std::uint64_t lineFeeds = 0;
    std::vector<char> piece(64 * 1024);
    for (std::uint64_t at = 0; at < offset;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), offset - at));
        const ssize_t got = retryInterrupted(
            [&] { return ::pread(fd, piece.data(), want, static_cast<off_t>(at)); });
        if (got <= 0) {
            return 0;
        }
        lineFeeds += static_cast<std::uint64_t>(
            std::count(piece.data(), piece.data() + got, '\n'));
        at += static_cast<std::uint64_t>(got);
    }
    return lineFeeds + 1;
}

[[noreturn]] void raiseNotSlipText(int fd, const std::filesystem::path& shown,
                                   const NotSlipText& error) {
    const std::uint64_t line = lineAtOffset(fd, error.byteOffset());
    throw std::system_error(FileProblem::notText,
                            "cannot read file '" + shown.string() + "' (" + error.what() +
                                (line > 0 ? ", line " + std::to_string(line) : "") + ")");
}

} // namespace

void raiseNotSlipText(const FileName& file, const NotSlipText& error) {
    struct stat info {};
    FileDescriptor opened;
    try {
        opened = openRegularFile(file, info);
    } catch (const std::system_error&) {
        // Gone meanwhile: the message goes without the line.
    }
    raiseNotSlipText(opened.get(), file.shown, error);
}

void FileByteSource::raiseNotText(const NotSlipText& error) const {
    raiseNotSlipText(fd_.get(), file_.shown, error);
}

RawFile readWholeFile(const FileName& name, std::uint64_t maxBytes) {
    const std::filesystem::path& path = name.shown;
    struct stat info {};
    FileDescriptor file(openRegularFile(name, info));
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::string sizeDetail = " (" + std::to_string(size) + " bytes, at most " +
                                   std::to_string(maxBytes) + " can be processed)";
    if (size > maxBytes) {
        raiseFileError(EFBIG, "read file", path, sizeDetail);
    }
    // The size is a hint: the file is read until its end, growing the buffer if it grew.
    std::size_t capacity = static_cast<std::size_t>(size) + 2;
    RawFile raw;
    raw.identity = identityOf(info);
    try {
        raw.units = allocateUnitBuffer(capacity / 2 + 1);
        for (;;) {
            if (raw.byteCount == capacity) {
                if (capacity > maxBytes) {
                    raiseFileError(EFBIG, "read file", path, sizeDetail);
                }
                std::size_t grown = capacity * 2;
                UnitBuffer bigger = allocateUnitBuffer(grown / 2 + 1);
                std::copy_n(reinterpret_cast<const char*>(raw.units.get()), raw.byteCount,
                            reinterpret_cast<char*>(bigger.get()));
                raw.units = std::move(bigger);
                capacity = grown;
            }
            ssize_t got = ::read(file.get(),
                                 reinterpret_cast<char*>(raw.units.get()) + raw.byteCount,
                                 capacity - raw.byteCount);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                raiseFileError(errno, "read file", path);
            }
            if (got == 0) {
                return raw;
            }
            raw.byteCount += static_cast<std::size_t>(got);
        }
    } catch (const std::bad_alloc&) {
        raiseFileError(ENOMEM, "read file", path, " (" + std::to_string(size) + " bytes)");
    }
}

std::string temporaryFilePrefix(const std::filesystem::path& target, std::size_t nameLimit) {
    // "." + name + ".tmp-" + suffix must fit the limit; a long name is shortened, at a UTF-8
    // character boundary so that the name stays valid where names must be UTF-8.
    static constexpr std::string_view marker = ".tmp-";
    const std::size_t room = nameLimit > 1 + marker.size() + randomSuffixLength
                                 ? nameLimit - 1 - marker.size() - randomSuffixLength
                                 : 0;
    std::string name = target.filename().string();
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        name.resize(cut);
    }
    return "." + name + std::string(marker);
}

namespace {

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
    target.exists = ::fstatat(target.folder.get(), leaf, &target.existing, AT_SYMLINK_NOFOLLOW) == 0;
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
    std::uint64_t writeBackStartedUpTo = 0;
    BackgroundFlusher flusher(fd);
    produce([&](const std::uint8_t* bytes, std::size_t count) {
        writeAll(fd, bytes, count, file.shown);
        written += count;
        startWriteBack(fd, writeBackStartedUpTo, written);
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
    if (systemCalls().renameat(folder, temporary.name.c_str(), folder,
                               target.name.leaf.c_str()) != 0) {
        raiseFileError(errno, "replace file", file.shown);
    }

    // From here on the new content is in place: no error may claim otherwise.
    const int closed = systemCalls().close(temporary.fd.release());
    const int closeError = errno;
    // The rename is durable only once the folder that records it is on the device. Some file
    // systems can't flush a folder at all; there the rename is as durable as they make it.
    if (syncToDevice(folder) != 0 && errno != EINVAL && errno != ENOTSUP &&
        errno != EOPNOTSUPP && errno != EROFS) {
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
