// Whole-file reading and crash-safe whole-file replacement on POSIX systems.
#include "file_io.hpp"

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

namespace slip_cleaning {

namespace {

class FileProblemCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "slip file"; }
    std::string message(int problem) const override {
        switch (static_cast<FileProblem>(problem)) {
        case FileProblem::notRegularFile:
            return "not a regular file";
        case FileProblem::isAnInputSlip:
            return "that is an input slip, and input slips are never written";
        case FileProblem::changedWhileReading:
            return "the file changed while it was being read; run again once it is saved";
        case FileProblem::notText:
            return "neither UTF-16 nor UTF-8 text";
        }
        return "unknown problem";
    }
};

} // namespace

const std::error_category& fileProblemCategory() {
    static const FileProblemCategory category;
    return category;
}

std::error_code make_error_code(FileProblem problem) {
    return {static_cast<int>(problem), fileProblemCategory()};
}

namespace {

[[noreturn]] void raiseFileError(int error, const std::string& what,
                                 const std::filesystem::path& path,
                                 const std::string& detail = {}) {
    throw std::system_error(error, std::generic_category(),
                            "cannot " + what + " '" + path.string() + "'" + detail);
}

[[noreturn]] void raiseFileProblem(FileProblem problem, const std::string& what,
                                   const std::filesystem::path& path,
                                   const std::string& detail = {}) {
    throw std::system_error(problem, "cannot " + what + " '" + path.string() + "'" + detail);
}

// Owns a file descriptor and closes it on every path out of a scope.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    // Hands the descriptor over; it is no longer closed here.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now, so that a failing close can be reported.
    int close() {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

template <class Call>
auto retryInterrupted(Call&& call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

int openRetrying(const char* name, int flags, mode_t mode = 0) {
    return retryInterrupted([&] { return ::open(name, flags, mode); });
}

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

FileIdentity identityOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

void writeAll(int fd, const std::uint8_t* bytes, std::size_t count,
              const std::filesystem::path& path) {
    while (count > 0) {
        ssize_t written = ::write(fd, bytes, count);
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
#if defined(__APPLE__)
    if (::fcntl(fd, F_FULLFSYNC) == 0) {
        return 0;
    }
#endif
    return retryInterrupted([&] { return ::fsync(fd); });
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
#if defined(__linux__)
            const int result = retryInterrupted([&] { return ::fdatasync(fd_); });
#else
            (void)fd_;
            const int result = 0; // the thread runs on Linux only
#endif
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

// Follows symbolic links at `path`, so that the file they lead to is the one replaced.
std::filesystem::path resolveLinks(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current;
        }
        std::error_code error;
        std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error) {
            raiseFileError(error.value(), "read link", current);
        }
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    raiseFileError(ELOOP, "write file", path);
}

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

// Removes the temporary files that writers of `prefix` left behind when they were killed.
// A running writer holds an exclusive lock on its temporary file until it is renamed; a file
// whose lock can be taken belongs to a writer that is gone. Housekeeping: a file that can't be
// opened or removed (another user's, say) is left alone.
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
    for (const std::string& name : candidates) {
        FileDescriptor file(retryInterrupted([&] {
            return ::openat(folder, name.c_str(),
                            O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        }));
        struct stat opened {};
        if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        // Remove it only if the name still leads to the file whose lock is held.
        struct stat named {};
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            identityOf(named) == identityOf(opened)) {
            ::unlinkat(folder, name.c_str(), 0);
        }
    }
}

// Creates a new temporary file in `folder`, readable and writable by its owner only, and
// holds an exclusive lock on it so that no other pass takes it for a leftover.
int createLockedTemporaryFile(int folder, const std::string& prefix, std::string& name,
                              const std::filesystem::path& target) {
    for (int attempt = 0;; ++attempt) {
        name = prefix + randomSuffix();
        int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
#ifdef O_EXLOCK
        flags |= O_EXLOCK; // created and locked in one step
#endif
        const int fd =
            retryInterrupted([&] { return ::openat(folder, name.c_str(), flags, 0600); });
        if (fd < 0) {
            if (errno == EEXIST && attempt < 100) {
                continue;
            }
            if (errno == EACCES || errno == EPERM || errno == EROFS) {
                raiseFileError(errno, "write file", target,
                               ": the slip is replaced through a temporary file in its folder '" +
                                   target.parent_path().string() + "', which can't be written");
            }
            raiseFileError(errno, "create a temporary file for", target);
        }
        // Between creating and locking, a pass cleaning up may have taken the file for a
        // leftover and removed it; once the lock is held, the name must still lead to it.
        struct stat opened {};
        struct stat named {};
        if (retryInterrupted([&] { return ::flock(fd, LOCK_EX); }) == 0 &&
            ::fstat(fd, &opened) == 0 &&
            ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            identityOf(opened) == identityOf(named)) {
            return fd;
        }
        const int error = errno;
        ::close(fd);
        if (attempt == 100) {
            raiseFileError(error, "create a temporary file for", target);
        }
    }
}

std::filesystem::path folderOf(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

} // namespace

namespace {

// Opens a regular file for reading. Without O_NONBLOCK, opening a FIFO waits for a writer that
// may never come; what was opened is then checked before any of it is read.
int openRegularFile(const std::filesystem::path& path, struct stat& info) {
    FileDescriptor file(openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        raiseFileError(errno, "open file", path);
    }
    if (::fstat(file.get(), &info) != 0) {
        raiseFileError(errno, "read file", path);
    }
    if (S_ISDIR(info.st_mode)) {
        raiseFileError(EISDIR, "read file", path);
    }
    if (!S_ISREG(info.st_mode)) {
        raiseFileProblem(FileProblem::notRegularFile, "read file", path,
                         std::string(" (") + kindOf(info.st_mode) + ")");
    }
    return file.release();
}

} // namespace

FileByteSource::FileByteSource(const std::filesystem::path& path) : path_(path) {
    struct stat info {};
    fd_ = openRegularFile(path, info);
    identity_ = identityOf(info);
    sizeHint_ = static_cast<std::uint64_t>(info.st_size);
}

FileByteSource::~FileByteSource() { ::close(fd_); }

std::size_t FileByteSource::readAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return 0;
    }
    const ssize_t got = retryInterrupted(
        [&] { return ::pread(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)); });
    if (got < 0) {
        raiseFileError(errno, "read file", path_);
    }
    return static_cast<std::size_t>(got);
}

void raiseNotSlipText(const std::filesystem::path& path, const NotSlipText& error) {
    throw std::system_error(FileProblem::notText,
                            "cannot read file '" + path.string() + "' (" + error.what() + ")");
}

void FileByteSource::raiseNotText(const NotSlipText& error) const {
    raiseNotSlipText(path_, error);
}

RawFile readWholeFile(const std::filesystem::path& path, std::uint64_t maxBytes) {
    struct stat info {};
    FileDescriptor file(openRegularFile(path, info));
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

void replaceFileAtomically(const std::filesystem::path& path,
                           const std::function<void(const ByteWriter&)>& produce,
                           std::span<const ProtectedFile> protectedFiles) {
    const std::filesystem::path target = resolveLinks(path);
    const std::string targetName = target.filename().string();
    const std::filesystem::path folderPath = folderOf(target);

    // Everything that can fail is tried before anything changes. The folder is opened first:
    // without it the replacement can't be made durable.
    FileDescriptor folder(
        openRetrying(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        raiseFileError(errno, "open the folder of", path);
    }

    struct stat existing {};
    const bool targetExists =
        ::fstatat(folder.get(), targetName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!targetExists && errno != ENOENT) {
        raiseFileError(errno, "write file", path);
    }
    if (targetExists) {
        if (S_ISDIR(existing.st_mode)) {
            raiseFileError(EISDIR, "write file", path);
        }
        if (!S_ISREG(existing.st_mode)) {
            raiseFileProblem(FileProblem::notRegularFile, "write file", path,
                             std::string(" (") + kindOf(existing.st_mode) + ")");
        }
        for (const ProtectedFile& input : protectedFiles) {
            if (input.identity == identityOf(existing)) {
                raiseFileProblem(FileProblem::isAnInputSlip, "write file", path,
                                 " (the same file as '" + input.path.string() + "')");
            }
        }
        // The answer that opening the file for writing would give: a write-protected file
        // stays protected, even though its folder would allow replacing it.
        if (::faccessat(folder.get(), targetName.c_str(), W_OK, AT_EACCESS) != 0) {
            raiseFileError(errno, "write file", path);
        }
    }

    long nameLimit = ::fpathconf(folder.get(), _PC_NAME_MAX);
    const std::string prefix =
        temporaryFilePrefix(target, nameLimit > 0 ? static_cast<std::size_t>(nameLimit) : 255);
    removeDeadLeftovers(folder.get(), prefix);

    std::string temporaryName;
    FileDescriptor file(createLockedTemporaryFile(folder.get(), prefix, temporaryName, path));
    try {
        // Owner first: changing it clears the set-user-ID and set-group-ID bits.
        if (targetExists && ::fchown(file.get(), existing.st_uid, existing.st_gid) != 0 &&
            errno != EPERM) {
            raiseFileError(errno, "set the owner of", path);
        }
        std::uint64_t written = 0;
        std::uint64_t flushedUpTo = 0;
        BackgroundFlusher flusher(file.get());
        produce([&](const std::uint8_t* bytes, std::size_t count) {
            writeAll(file.get(), bytes, count, path);
            written += count;
            startWriteBack(file.get(), flushedUpTo, written);
            flusher.written(written);
        });
        if (const int error = flusher.finish(); error != 0) {
            raiseFileError(error, "flush file", path);
        }
        const mode_t mode = targetExists ? existing.st_mode & 07777 : newFileMode();
        if (::fchmod(file.get(), mode) != 0) {
            raiseFileError(errno, "set the permissions of", path);
        }
        if (syncToDevice(file.get()) != 0) {
            raiseFileError(errno, "flush file", path);
        }
        // The lock is held until the rename: closed earlier, the file would look left over.
        if (::renameat(folder.get(), temporaryName.c_str(), folder.get(), targetName.c_str()) !=
            0) {
            raiseFileError(errno, "replace file", path);
        }
    } catch (...) {
        ::unlinkat(folder.get(), temporaryName.c_str(), 0);
        throw;
    }

    // From here on the new content is in place: no error may claim otherwise.
    const int closed = file.close();
    const int closeError = errno;
    // The rename is durable only once the folder that records it is on the device. Some file
    // systems can't flush a folder at all; there the rename is as durable as they make it.
    if (syncToDevice(folder.get()) != 0 && errno != EINVAL && errno != ENOTSUP &&
        errno != EOPNOTSUPP && errno != EROFS) {
        throw ReplacedWithoutFolderSync(
            errno, std::generic_category(),
            "replaced '" + path.string() + "', but could not flush its folder to the disk");
    }
    if (closed != 0) {
        throw ReplacedWithoutFolderSync(closeError, std::generic_category(),
                                        "replaced '" + path.string() +
                                            "', but closing the new file failed");
    }
}

} // namespace slip_cleaning
