// Looking up a slip's name one folder at a time, following only trusted symbolic links.
//
// The kernel's own protection (fs.protected_symlinks) covers links in world-writable sticky
// folders only, and not at all once a program reads links itself. openat2's
// RESOLVE_NO_SYMLINKS would refuse the user's own links too, and RESOLVE_BENEATH any link
// that leaves the folder; both are used by users on purpose. So each part of the name is
// looked at without following it (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW), and a link is read and
// followed here only once its owner and its folder are checked.
#include "slip_cleaning/files/name_lookup.hpp"
#include "slip_cleaning/platform/system_calls.hpp"

#include "slip_cleaning/files/file_errors.hpp"
#include "slip_cleaning/platform/system_facts.hpp"
#include "slip_cleaning/text/utf8_path.hpp"

#include <algorithm>
#include <vector>

namespace slip_cleaning {

namespace {

// As many links as the kernel follows in one name.
constexpr int maxLinks = 40;

std::string groupName(GroupId gid) {
    if (const auto group = groupEntry(gid)) {
        return "group '" + group->name + "' (gid " + std::to_string(gid) + ")";
    }
    return "group " + std::to_string(gid);
}

// Why the entry `entry` (owned by `entryOwner`) in the folder `folder` (status `folderInfo`)
// may have been put there by someone else, in words.
std::string exposureInWords(Exposure exposure, const std::filesystem::path& entry,
                            UserId entryOwner, const std::filesystem::path& folder,
                            const FileStatus& folderInfo) {
    // Quoted names are appended, not prefixed: GCC 12 warns of a false overlap for
    // "'" + std::string.
    const std::string quotedFolder = std::string("'").append(folder.string()).append("'");
    switch (exposure) {
    case Exposure::entryOwner:
        return std::string("'").append(entry.string()).append("' belongs to ") +
               ownerName(entryOwner);
    case Exposure::folderOwner:
        return "the folder " + quotedFolder + " belongs to " + ownerName(folderInfo.owner);
    case Exposure::folderGroup:
        return groupName(folderInfo.group) + " can write the folder " + quotedFolder;
    case Exposure::everyone:
        return "everyone can write the folder " + quotedFolder;
    case Exposure::none:
        break;
    }
    return {};
}

FileDescriptor openFolder(const SystemCalls& calls, int at, const char* name, const FileName& file,
                          const std::string& action) {
    FileDescriptor folder(retryInterrupted([&] {
        return calls.openFile(
            at, name, folderLookupWay(calls) | open_way::onlyFolder | open_way::notFollowing, 0);
    }));
    if (folder.get() < 0) {
        raiseFileError(errno, action, file.shown);
    }
    return folder;
}

// The target of the link `name` in `at` ("" for a link opened with O_PATH), "" if unreadable.
std::string readTarget(const SystemCalls& calls, int at, const char* name) {
    std::string target(256, '\0');
    for (;;) {
        const std::ptrdiff_t got = calls.readLink(at, name, target.data(), target.size());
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
bool readLink(const SystemCalls& calls, int folder, const std::string& name, FileStatus& info,
              std::string& target) {
    if (calls.lookupOnlyOpens) {
        // The link itself, opened: its status and its target come from one and the same link.
        FileDescriptor link(retryInterrupted([&] {
            return calls.openFile(folder, name.c_str(),
                                  open_way::lookupOnly | open_way::notFollowing, 0);
        }));
        if (link.get() < 0 || calls.statFile(link.get(), &info) != 0 || !isLink(info.mode)) {
            return false;
        }
        target = readTarget(calls, link.get(), "");
        return !target.empty();
    }
    // Read by name, then looked at again: a link swapped in meanwhile has another inode, owner
    // or change time (a rename changes it too).
    target = readTarget(calls, folder, name.c_str());
    FileStatus again{};
    return !target.empty() && calls.statName(folder, name.c_str(), &again, false) == 0 &&
           isLink(again.mode) && again.inode == info.inode && again.owner == info.owner &&
           FileState(again) == FileState(info);
}

} // namespace

std::string ownerName(UserId uid) {
    if (const auto user = userEntry(uid)) {
        return "user '" + user->name + "' (uid " + std::to_string(uid) + ")";
    }
    return "user " + std::to_string(uid);
}

Runner currentRunner(const SystemCalls& calls) {
    return runnerFor(calls.effectiveUser());
}

Runner runnerFor(UserId uid) {
    Runner runner;
    runner.user = uid;
    const auto user = userEntry(runner.user);
    const auto group = user ? groupEntry(user->group) : std::nullopt;
    if (group && group->name == user->name &&
        std::all_of(group->members.begin(), group->members.end(),
                    [&](const std::string& member) { return member == user->name; })) {
        runner.privateGroup = user->group;
    }
    return runner;
}

Exposure writersOf(const FileStatus& folder, const Runner& runner) {
    if (folder.owner != runner.user && folder.owner != 0) {
        return Exposure::folderOwner;
    }
    if ((folder.mode & file_mode::othersWrite) != 0) {
        return Exposure::everyone;
    }
    if ((folder.mode & file_mode::groupWrite) != 0 && folder.group != runner.privateGroup) {
        return Exposure::folderGroup;
    }
    return Exposure::none;
}

Exposure exposureOf(UserId entryOwner, const FileStatus& folder, const Runner& runner) {
    if (entryOwner != runner.user && entryOwner != 0) {
        return Exposure::entryOwner;
    }
    const Exposure writers = writersOf(folder, runner);
    // In a sticky folder others may add entries, but not rename or remove the runner's.
    const bool sticky = (folder.mode & file_mode::sticky) != 0;
    return sticky && writers != Exposure::folderOwner ? Exposure::none : writers;
}

std::optional<FileStatus> statusByName(const SystemCalls& calls,
                                       const std::filesystem::path& name) {
    try {
        const ResolvedName resolved =
            resolveName(calls, FileName(name, fullPathForMessages(name)), "look at", "look at");
        FileStatus info{};
        if (calls.statName(resolved.folder.get(), resolved.leaf.c_str(), &info, false) != 0) {
            return std::nullopt;
        }
        return info;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

std::optional<OpenedForLooking> openForLooking(const SystemCalls& calls,
                                               const std::filesystem::path& name) {
    try {
        const ResolvedName resolved =
            resolveName(calls, FileName(name, fullPathForMessages(name)), "look at", "look at");
        OpenedForLooking opened{
            FileDescriptor(retryInterrupted([&] {
                return calls.openFile(
                    resolved.folder.get(), resolved.leaf.c_str(),
                    open_way::reading | open_way::notFollowing | open_way::notBlocking, 0);
            })),
            {}};
        if (opened.file.get() < 0 || calls.statFile(opened.file.get(), &opened.status) != 0 ||
            !isRegularFile(opened.status.mode)) {
            return std::nullopt;
        }
        return opened;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

FileDescriptor openFolderByName(const SystemCalls& calls, const FileName& folder,
                                const std::string& action, OpenWay way) {
    const ResolvedName resolved = resolveName(calls, folder, action, action);
    FileDescriptor opened(retryInterrupted([&] {
        return calls.openFile(resolved.folder.get(), resolved.leaf.c_str(),
                              way | open_way::onlyFolder | open_way::notFollowing, 0);
    }));
    if (opened.get() < 0) {
        raiseFileError(errno, action, folder.shown);
    }
    return opened;
}

namespace {

// One name looked up part by part from an open folder, by the link rule: a link is followed
// only while no one but the runner and root could have put it, or anything on the way to it,
// there.
class NameResolver {
  public:
    NameResolver(const SystemCalls& calls, const FileName& file, const std::string& action,
                 const std::string& folderAction)
        : calls_(calls), file_(file), action_(action), folderAction_(folderAction) {}

    ResolvedName resolve() {
        if (file_.name.empty()) {
            raiseFileError(ENOENT, action_, file_.shown);
        }
        if (!file_.name.is_absolute()) {
            enter(openFolder(calls_, kCurrentFolder, ".", file_, action_),
                  fullPathForMessages(".").parent_path());
        }
        startWith(file_.name); // an absolute name starts at the root
        // The name ends at a folder until a last part says otherwise.
        resolved_.leaf.assign(1, '.');
        while (!pending_.empty()) {
            std::string part = std::move(pending_.back());
            pending_.pop_back();
            if (lookUp(std::move(part))) {
                break;
            }
        }
        resolved_.folderIdentity = identityOf(folderInfo_);
        return std::move(resolved_);
    }

  private:
    void enter(FileDescriptor folder, std::filesystem::path shown) {
        if (calls_.statFile(folder.get(), &folderInfo_) != 0) {
            raiseFileError(errno, folderAction_, file_.shown);
        }
        resolved_.folder = std::move(folder);
        resolved_.shownFolder = std::move(shown);
    }

    // Notes the first entry on the way that someone other than the runner and root could have
    // put there, and who: a link after it is not followed.
    void step(UserId entryOwner, const std::filesystem::path& entry) {
        if (!exposedAt_.empty()) {
            return;
        }
        if (!runner_) {
            runner_ = currentRunner(calls_);
        }
        const Exposure exposure = exposureOf(entryOwner, folderInfo_, *runner_);
        if (exposure != Exposure::none) {
            exposedAt_ =
                exposureInWords(exposure, entry, entryOwner, resolved_.shownFolder, folderInfo_);
        }
    }

    // The parts of `path` go before those still pending.
    void startWith(const std::filesystem::path& path) {
        if (path.is_absolute()) {
            // "/", or the root of a drive where names have drives.
            const std::filesystem::path root = path.root_path();
            enter(openFolder(calls_, kCurrentFolder, root.string().c_str(), file_, action_), root);
        }
        std::vector<std::string> parts;
        for (const std::filesystem::path& part : path.relative_path()) {
            if (!part.empty() && part != ".") {
                parts.push_back(part.string());
            }
        }
        pending_.insert(pending_.end(), parts.rbegin(), parts.rend());
    }

    // Looks up the next part in the folder reached; true once the name's last part is found.
    bool lookUp(std::string part) {
        const bool last = pending_.empty();
        FileStatus info{};
        if (calls_.statName(resolved_.folder.get(), part.c_str(), &info, false) != 0) {
            if (last && errno == ENOENT) {
                resolved_.leaf = part; // the caller creates it, or says it is missing
                return true;
            }
            raiseFileError(errno, last ? action_ : folderAction_, file_.shown);
        }
        if (isLink(info.mode)) {
            follow(std::move(part), info);
            return false;
        }
        if (last) {
            resolved_.leaf = std::move(part);
            return true;
        }
        FileDescriptor next =
            openFolder(calls_, resolved_.folder.get(), part.c_str(), file_, folderAction_);
        if (part == "..") {
            // The folder the way came through: what it holds is checked as the way goes on.
            enter(std::move(next), resolved_.shownFolder.parent_path());
            return false;
        }
        FileStatus nextInfo{};
        if (calls_.statFile(next.get(), &nextInfo) != 0) {
            raiseFileError(errno, folderAction_, file_.shown);
        }
        step(nextInfo.owner, resolved_.shownFolder / utf8Path(part));
        enter(std::move(next), resolved_.shownFolder / utf8Path(part));
        return false;
    }

    // The link `part` (as `info` saw it): its target's parts go first, where it may be
    // followed.
    void follow(std::string part, FileStatus info) {
        if (++links_ > maxLinks) {
            raiseFileError(ELOOP, action_, file_.shown);
        }
        // A link among the system's process information (/proc/self/fd/1, where /dev/stdout
        // leads) stands for an open file: its text names whatever that file was called once (a
        // shell's ">> log", "pipe:[…]"), which is no name to replace or read by. Told by the
        // file system's type, whatever the path's spelling.
        if (calls_.holdsProcessInformation(resolved_.folder.get()) != 0) {
            raiseFileProblem(FileProblem::processFile, action_, file_.shown,
                             " (it leads through '" +
                                 (resolved_.shownFolder / utf8Path(part)).string() + "')");
        }
        std::string target;
        if (!readLink(calls_, resolved_.folder.get(), part, info, target)) {
            pending_.push_back(std::move(part)); // replaced meanwhile: look again
            return;
        }
        const std::filesystem::path link = resolved_.shownFolder / utf8Path(part);
        step(info.owner, link);
        if (!exposedAt_.empty()) {
            raiseFileProblem(FileProblem::untrustedLink, action_, file_.shown,
                             " (at the symbolic link '" + link.string() + "': " + exposedAt_ + ")");
        }
        startWith(utf8Path(target));
    }

    const SystemCalls& calls_;
    const FileName& file_;
    const std::string& action_;
    const std::string& folderAction_;
    std::optional<Runner> runner_; // looked up once it is needed
    ResolvedName resolved_;
    FileStatus folderInfo_{}; // of resolved_.folder
    std::string exposedAt_;
    std::vector<std::string> pending_; // the parts of the name still to look up, the next last
    int links_ = 0;
};

} // namespace

ResolvedName resolveName(const SystemCalls& calls, const FileName& file, const std::string& action,
                         const std::string& folderAction) {
    return NameResolver(calls, file, action, folderAction).resolve();
}

} // namespace slip_cleaning
