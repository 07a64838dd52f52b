// Whole-file reading and crash-safe whole-file replacement on POSIX systems.
#include "file_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace slip_cleaning {

namespace {

[[noreturn]] void raiseFileError(int error, const std::string& what,
                                 const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(),
                            "cannot " + what + " '" + path.string() + "'");
}

// Owns a file descriptor and closes it on every path out of a scope.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    // Closes now, so that a failing close can be reported.
    int close() {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

int openRetrying(const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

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
    int result;
    do {
        result = ::fsync(fd);
    } while (result < 0 && errno == EINTR);
    return result;
}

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
// process forked after it, and the leftovers of killed ones would then block the names.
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

} // namespace

RawFile readWholeFile(const std::filesystem::path& path) {
    FileDescriptor file(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        raiseFileError(errno, "open file", path);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        raiseFileError(errno, "read file", path);
    }
    // The size is a hint: the file is read until its end, growing the buffer if it grew.
    std::size_t capacity = static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0) + 2;
    RawFile raw{allocateUnitBuffer(capacity / 2 + 1), 0};
    for (;;) {
        if (raw.byteCount == capacity) {
            std::size_t grown = capacity * 2;
            UnitBuffer bigger = allocateUnitBuffer(grown / 2 + 1);
            std::copy_n(reinterpret_cast<const char*>(raw.units.get()), raw.byteCount,
                        reinterpret_cast<char*>(bigger.get()));
            raw.units = std::move(bigger);
            capacity = grown;
        }
        ssize_t got = ::read(file.get(), reinterpret_cast<char*>(raw.units.get()) + raw.byteCount,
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
}

std::string temporaryFilePrefix(const std::filesystem::path& target) {
    return "." + target.filename().string() + ".tmp-";
}

void replaceFileAtomically(const std::filesystem::path& path,
                           const std::function<void(const ByteWriter&)>& produce) {
    const std::filesystem::path target = resolveLinks(path);
    std::filesystem::path directory = target.parent_path();
    if (directory.empty()) {
        directory = ".";
    }

    struct stat existing {};
    const bool targetExists = ::stat(target.c_str(), &existing) == 0;
    if (!targetExists && errno != ENOENT) {
        raiseFileError(errno, "write file", path);
    }
    if (targetExists && S_ISDIR(existing.st_mode)) {
        raiseFileError(EISDIR, "write file", path);
    }

    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = directory / (temporaryFilePrefix(target) + randomSuffix());
        // 0666 lets the umask decide a new file's permissions, as for any file a program makes.
        fd = openRetrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 100)) {
            raiseFileError(errno, "create a temporary file for", path);
        }
    }
    FileDescriptor file(fd);
    try {
        if (targetExists && ::fchmod(file.get(), existing.st_mode & 07777) != 0) {
            raiseFileError(errno, "set the permissions of", path);
        }
        produce([&](const std::uint8_t* bytes, std::size_t count) {
            writeAll(file.get(), bytes, count, path);
        });
        if (syncToDevice(file.get()) != 0) {
            raiseFileError(errno, "flush file", path);
        }
        if (file.close() != 0) {
            raiseFileError(errno, "write file", path);
        }
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            raiseFileError(errno, "replace file", path);
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }

    // The rename is durable only once the directory that records it is on the device.
    FileDescriptor dir(openRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || syncToDevice(dir.get()) != 0) {
        raiseFileError(errno, "flush the directory of", path);
    }
}

} // namespace slip_cleaning
