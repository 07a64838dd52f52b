// Looking up a slip's name one folder at a time, following only trusted symbolic links.
//
// The kernel's own protection (fs.protected_symlinks) covers links in world-writable sticky
// folders only, and not at all once a program reads links itself. openat2's
// RESOLVE_NO_SYMLINKS would refuse the user's own links too, and RESOLVE_BENEATH any link
// that leaves the folder; both are used by users on purpose. So each part of the name is
// looked at without following it (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW), and a link is read and
// followed here only once its owner and its folder are checked.
#include "name_lookup.hpp"

#include "file_errors.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <vector>

namespace slip_cleaning {

namespace {

// Folders are opened only to look names up in them: no read permission is needed for that.
#if defined(O_PATH)
constexpr int lookupOnly = O_PATH;
#elif defined(O_SEARCH)
constexpr int lookupOnly = O_SEARCH;
#else
constexpr int lookupOnly = O_RDONLY;
#endif

// As many links as the kernel follows in one name.
constexpr int maxLinks = 40;

std::string ownerName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return "user '" + std::string(found->pw_name) + "' (uid " + std::to_string(uid) + ")";
    }
    return "user " + std::to_string(uid);
}

FileDescriptor openFolder(int at, const char* name, const FileName& file,
                          const std::string& action) {
    FileDescriptor folder(retryInterrupted(
        [&] { return ::openat(at, name, lookupOnly | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (folder.get() < 0) {
        raiseFileError(errno, action, file.shown);
    }
    return folder;
}

// The target of the link `name` in `at` ("" for a link opened with O_PATH), "" if unreadable.
std::string readTarget(int at, const char* name) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t got = ::readlinkat(at, name, target.data(), target.size());
        if (got < 0) {
            return {};
        }
        if (static_cast<std::size_t>(got) < target.size()) {
            target.resize(static_cast<std::size_t>(got));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// Reads the target of the link `name`, whose status is `info`, or returns false if `name` no
// longer holds a link. The target must come from the very link whose owner is checked, not
// from one swapped in meanwhile.
bool readLink(int folder, const std::string& name, struct stat& info, std::string& target) {
#if defined(__linux__)
    // The link itself, opened: its status and its target come from one and the same link.
    FileDescriptor link(retryInterrupted(
        [&] { return ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    if (link.get() < 0 || ::fstat(link.get(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return false;
    }
    target = readTarget(link.get(), "");
    return !target.empty();
#else
    // Read by name, then looked at again: a link swapped in meanwhile has another inode, owner
    // or change time (a rename changes it too).
    target = readTarget(folder, name.c_str());
    struct stat again {};
    return !target.empty() && ::fstatat(folder, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(again.st_mode) && again.st_ino == info.st_ino && again.st_uid == info.st_uid &&
           FileState(again) == FileState(info);
#endif
}

} // namespace

bool linkIsTrusted(uid_t linkOwner, const struct stat& folder, uid_t user) {
    if (linkOwner == user || linkOwner == 0) {
        return true;
    }
    const bool ownedByLinkOwnerOrRoot = folder.st_uid == linkOwner || folder.st_uid == 0;
    const bool othersMayWrite = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return ownedByLinkOwnerOrRoot && !othersMayWrite;
}

ResolvedName resolveName(const FileName& file, const std::string& action,
                         const std::string& folderAction) {
    if (file.name.empty()) {
        raiseFileError(ENOENT, action, file.shown);
    }
    const uid_t user = ::geteuid();
    ResolvedName resolved;
    // The parts of the name still to look up, the next one last.
    std::vector<std::string> pending;
    auto startWith = [&](const std::filesystem::path& path) {
        if (path.is_absolute()) {
            resolved.folder = openFolder(AT_FDCWD, "/", file, action);
            resolved.shownFolder = "/";
        }
        std::vector<std::string> parts;
        for (const std::filesystem::path& part : path.relative_path()) {
            if (!part.empty() && part != ".") {
                parts.push_back(part.string());
            }
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    if (!file.name.is_absolute()) {
        resolved.folder = openFolder(AT_FDCWD, ".", file, action);
        resolved.shownFolder = fullPathForMessages(".").parent_path();
    }
    startWith(file.name); // an absolute name starts at the root

    int links = 0;
    resolved.leaf.assign(1, '.'); // the name ends at a folder until a last part says otherwise
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        const bool last = pending.empty();
        struct stat info {};
        if (::fstatat(resolved.folder.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (last && errno == ENOENT) {
                resolved.leaf = part; // the caller creates it, or says it is missing
                break;
            }
            raiseFileError(errno, last ? action : folderAction, file.shown);
        }
        if (S_ISLNK(info.st_mode)) {
            if (++links > maxLinks) {
                raiseFileError(ELOOP, action, file.shown);
            }
            std::string target;
            if (!readLink(resolved.folder.get(), part, info, target)) {
                pending.push_back(std::move(part)); // replaced meanwhile: look again
                continue;
            }
            struct stat folderInfo {};
            if (::fstat(resolved.folder.get(), &folderInfo) != 0) {
                raiseFileError(errno, action, file.shown);
            }
            if (!linkIsTrusted(info.st_uid, folderInfo, user)) {
                raiseFileProblem(FileProblem::untrustedLink, action, file.shown,
                                 " (the symbolic link '" + (resolved.shownFolder / part).string() +
                                     "' belongs to " + ownerName(info.st_uid) +
                                     ", and others can write its folder '" +
                                     resolved.shownFolder.string() + "')");
            }
            startWith(target);
            continue;
        }
        if (last) {
            resolved.leaf = std::move(part);
            break;
        }
        resolved.folder = openFolder(resolved.folder.get(), part.c_str(), file, folderAction);
        resolved.shownFolder =
            part == ".." ? resolved.shownFolder.parent_path() : resolved.shownFolder / part;
    }
    struct stat folderInfo {};
    if (::fstat(resolved.folder.get(), &folderInfo) != 0) {
        raiseFileError(errno, action, file.shown);
    }
    resolved.folderIdentity = identityOf(folderInfo);
    return resolved;
}

} // namespace slip_cleaning
