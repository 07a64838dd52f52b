// The temporary files that a replacement writes beside its target.
#include "slip_cleaning/files/temporary_files.hpp"

#include "slip_cleaning/files/file_errors.hpp"
#include "slip_cleaning/files/file_io.hpp"
#include "slip_cleaning/platform/system_calls.hpp"

#include "slip_cleaning/platform/system_facts.hpp"

#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string_view>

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
constexpr int nameAttempts = 100;

bool nameLeadsTo(const SystemCalls& calls, int folder, const std::string& name,
                 const FileStatus& opened) {
    FileStatus named{};
    return calls.statName(folder, name.c_str(), &named, false) == 0 &&
           identityOf(named) == identityOf(opened);
}

// The machine and the boot this process runs in: a process of another boot has ended.
std::string thisMachine(const SystemCalls& calls) {
    const std::string boot = calls.bootIdentity();
    std::string name = hostName();
    for (char& c : name) {
        c = c == ' ' ? '_' : c;
    }
    return (name.empty() ? std::string("-") : name) + " " + (boot.empty() ? "-" : boot);
}

bool setMarker(const SystemCalls& calls, int fd, const std::string& marker) {
    return calls.setAttribute(fd, writerAttribute, marker.data(), marker.size()) == 0;
}

std::string markerOf(const SystemCalls& calls, int fd) {
    std::array<char, 512> value{};
    const std::ptrdiff_t got = calls.getAttribute(fd, writerAttribute, value.data(), value.size());
    return got > 0 ? std::string(value.data(), static_cast<std::size_t>(got)) : std::string();
}

// Locks the new file against other passes' clean-up, and marks it as this process's own.
// Neither is needed for the content: a file system without locks or extended attributes is
// written all the same.
void lockAndMark(const SystemCalls& calls, TemporaryFile& temporary, int folder,
                 const FileName& target) {
    const int fd = temporary.fd.get();
    if (retryInterrupted([&] { return calls.lockFile(fd, true); }) != 0 &&
        !locksUnavailable(errno)) {
        const int error = errno;
        temporary.remove(calls, folder);
        raiseFileError(error, "lock a temporary file for", target.shown);
    }
    FileStatus opened{};
    if (calls.statFile(fd, &opened) == 0) {
        setMarker(calls, fd, writerMarker(calls, opened.inode));
    }
}

} // namespace

FileMode newFileMode(const SystemCalls& calls) {
    return 0666 & ~calls.creationMask();
}

std::string writerMarker(const SystemCalls& calls, std::uint64_t inode) {
    const ProcessId pid = calls.processId();
    const std::string started = calls.processStartTime(pid);
    return thisMachine(calls) + " " + std::to_string(pid) + " " +
           (started.empty() ? "-" : started) + " " + std::to_string(inode);
}

WriterState writerStateOf(const SystemCalls& calls, const std::string& marker,
                          std::uint64_t inode) {
    std::istringstream fields(marker);
    std::string host, boot, pid, started, file, more;
    if (!(fields >> host >> boot >> pid >> started >> file) || (fields >> more) ||
        file != std::to_string(inode)) {
        return WriterState::unknown; // not a marker of this file: a copy, or someone else's
    }
    std::istringstream machine(thisMachine(calls));
    std::string thisHost, thisBoot;
    machine >> thisHost >> thisBoot;
    if (host != thisHost) {
        return WriterState::unknown; // a pass on another machine may be running
    }
    if (boot != thisBoot && boot != "-" && thisBoot != "-") {
        return WriterState::gone; // nothing of an earlier boot runs
    }
    ProcessId id = 0;
    try {
        id = static_cast<ProcessId>(std::stol(pid));
    } catch (const std::exception&) {
        return WriterState::unknown;
    }
    if (id <= 0) {
        return WriterState::unknown;
    }
    const std::string nowStarted = calls.processStartTime(id);
    if (nowStarted.empty() || started == "-") {
        // No such process now, or a system that doesn't tell when processes start.
        return calls.checkProcess(id) != 0 && errno == ESRCH ? WriterState::gone
                                                             : WriterState::running;
    }
    return nowStarted == started ? WriterState::running : WriterState::gone;
}

std::vector<std::string> removeDeadLeftovers(const SystemCalls& calls, int folder,
                                             const std::string& prefix) {
    std::vector<std::string> names;
    if (calls.listFolder(folder, names) != 0) {
        return {}; // nothing to clean up that can be seen
    }
    std::vector<std::string> candidates;
    for (std::string& name : names) {
        if (name.size() == prefix.size() + randomSuffixLength && name.starts_with(prefix)) {
            candidates.push_back(std::move(name));
        }
    }
    const UserId user = calls.effectiveUser();
    std::vector<std::string> unproven;
    for (const std::string& name : candidates) {
        FileStatus named{};
        if (calls.statName(folder, name.c_str(), &named, false) != 0 ||
            !isRegularFile(named.mode) || named.owner != user) {
            continue; // not the user's: not theirs to remove, nor to hear of
        }
        // Opening for writing without blocking fails under another program's lease.
        FileDescriptor file(retryInterrupted([&] {
            return calls.openFile(
                folder, name.c_str(),
                open_way::readingAndWriting | open_way::notBlocking | open_way::notFollowing, 0);
        }));
        FileStatus opened{};
        if (file.get() < 0 || calls.statFile(file.get(), &opened) != 0 ||
            identityOf(opened) != identityOf(named)) {
            continue;
        }
        if (calls.lockFile(file.get(), false) != 0 && !locksUnavailable(errno)) {
            continue; // a running writer's
        }
        if (calls.hasRecordLock(file.get()) != 0) { // held, or can't be told
            continue;
        }
        // A name proves nothing: anyone may call a file so. Only the marker that a pass put on
        // this very file, naming a writer that is gone, makes it a leftover.
        switch (writerStateOf(calls, markerOf(calls, file.get()), opened.inode)) {
        case WriterState::running:
            break;
        case WriterState::unknown:
            unproven.push_back(name);
            break;
        case WriterState::gone:
            if (nameLeadsTo(calls, folder, name, opened)) {
                calls.removeName(folder, name.c_str());
            }
            break;
        }
    }
    return unproven;
}

TemporaryFile createTemporaryFile(const SystemCalls& calls, int folder, const std::string& prefix,
                                  const FileName& target,
                                  const std::filesystem::path& shownFolder) {
    const auto raiseCreateError = [&](int error) {
        if (error == EACCES || error == EPERM || error == EROFS) {
            raiseFileError(error, "write file", target.shown,
                           ": the slip is replaced through a temporary file in its folder '" +
                               shownFolder.string() + "', which can't be written");
        }
        raiseFileError(error, "create a temporary file for", target.shown);
    };
    TemporaryFile temporary;
    temporary.fd.reset(retryInterrupted([&] { return calls.openUnnamed(folder); }));
    if (temporary.fd.get() >= 0) {
        lockAndMark(calls, temporary, folder, target);
        return temporary;
    }
    // Kernels and file systems without unnamed files answer in several ways; anything else
    // is an error that a named file would meet too.
    if (errno != EOPNOTSUPP && errno != ENOTSUP && errno != EISDIR && errno != EINVAL) {
        raiseCreateError(errno);
    }
    // Created and locked in one step where the platform can; a file system without locks
    // refuses that (EOPNOTSUPP), and then the file is made without the lock.
    OpenWay locked = calls.createsLocked ? open_way::locked : 0;
    for (int attempt = 0;; ++attempt) {
        temporary.name = prefix + randomSuffix();
        const OpenWay way = open_way::readingAndWriting | open_way::create | open_way::onlyNew |
                            open_way::notFollowing;
        temporary.fd.reset(retryInterrupted(
            [&] { return calls.openFile(folder, temporary.name.c_str(), way | locked, 0600); }));
        if (temporary.fd.get() < 0 && locked != 0 && (errno == EOPNOTSUPP || errno == ENOTSUP)) {
            locked = 0;
            temporary.fd.reset(retryInterrupted(
                [&] { return calls.openFile(folder, temporary.name.c_str(), way, 0600); }));
        }
        if (temporary.fd.get() < 0) {
            if (errno == EEXIST && attempt < nameAttempts) {
                continue;
            }
            raiseCreateError(errno);
        }
        lockAndMark(calls, temporary, folder, target);
        // Between creating and locking, a pass of an earlier version, cleaning up by locks
        // alone, may have taken the file for a leftover and removed it; once the lock is
        // held, the name must still lead to it.
        FileStatus opened{};
        if (calls.statFile(temporary.fd.get(), &opened) == 0 &&
            nameLeadsTo(calls, folder, temporary.name, opened)) {
            return temporary;
        }
        if (attempt == nameAttempts) {
            // No call failed here: errno says nothing about it.
            raiseFileError(ENOENT, "create a temporary file for", target.shown,
                           " (another program removed it each time it was made)");
        }
    }
}

void nameTemporaryFile(const SystemCalls& calls, int folder, TemporaryFile& temporary,
                       const std::string& prefix, const FileName& target) {
    if (!temporary.name.empty()) {
        return;
    }
    const int fd = temporary.fd.get();
    for (int attempt = 0;; ++attempt) {
        const std::string name = prefix + randomSuffix();
        const int linked = calls.nameUnnamedFile(fd, folder, name.c_str());
        if (linked == 0) {
            temporary.name = name;
            return;
        }
        if (errno != EEXIST || attempt == nameAttempts) {
            raiseFileError(errno, "name the new file for", target.shown);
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

void TemporaryFile::remove(const SystemCalls& calls, int folder) const {
    FileStatus opened{};
    if (!name.empty() && calls.statFile(fd.get(), &opened) == 0 &&
        nameLeadsTo(calls, folder, name, opened)) {
        calls.removeName(folder, name.c_str());
    }
}

} // namespace slip_cleaning
