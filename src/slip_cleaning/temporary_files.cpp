// The temporary files that a replacement writes beside its target.
#include "temporary_files.hpp"

#include "file_errors.hpp"
#include "file_io.hpp"
#include "system_calls.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <vector>

namespace slip_cleaning {

namespace {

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

} // namespace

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

void TemporaryFile::remove(int folder) const {
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd.get(), &opened) == 0 &&
        ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        identityOf(opened) == identityOf(named)) {
        ::unlinkat(folder, name.c_str(), 0);
    }
}

} // namespace slip_cleaning
