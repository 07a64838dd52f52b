// Looking up a slip's name one folder at a time, following only the symbolic links that nobody
// but the user (or root) can have put there. In a folder that others can write, another user
// could otherwise plant a link at a slip's name and make a pass overwrite, or copy out, a file
// that only the user may write or read.
#pragma once

#include "slip_cleaning/files/file_state.hpp"
#include "slip_cleaning/platform/system_calls.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace slip_cleaning {

// "user 'name' (uid N)", for messages.
std::string ownerName(UserId uid);

// Who runs the lookup: the user, and the group that is theirs alone (a group of their own
// name with nobody else in it), if they have one.
struct Runner {
    UserId user = 0;
    std::optional<GroupId> privateGroup;
};
Runner currentRunner(const SystemCalls& calls);
// The user `user` as a runner: with their private group, if they have one.
Runner runnerFor(UserId user);

// Who, besides the runner and root, can have put an entry owned by `entryOwner` into a folder
// whose status is `folder`, or renamed another one to its name:
// - entryOwner: the entry belongs to someone else;
// - folderOwner: the folder belongs to someone else, who may change anything in it;
// - folderGroup, everyone: the folder lets its group (other than the runner's private group)
//   or everyone write it, and is not sticky. In a sticky folder (like /tmp) only an entry's
//   owner and the folder's owner may rename or remove it, so an entry of the runner's or
//   root's stays theirs.
enum class Exposure { none, entryOwner, folderOwner, folderGroup, everyone };
Exposure exposureOf(UserId entryOwner, const FileStatus& folder, const Runner& runner);

// Who, besides the runner and root, may create entries in a folder whose status is `folder`,
// sticky or not: folderOwner, everyone, folderGroup, or none.
Exposure writersOf(const FileStatus& folder, const Runner& runner);

// Where a name leads: the folder that holds its file, open, and the file's name in that
// folder, which was no symbolic link when it was looked up (open it not following links).
struct ResolvedName {
    FileDescriptor folder; // opened for lookups only where the system can
    std::string leaf;
    FileIdentity folderIdentity;
    std::filesystem::path shownFolder; // the folder's full path, for messages
};

// Looks `file.name` up from the working folder (a relative name) or from the root (an absolute
// one), one part at a time. A symbolic link on the way, the last part's included, is followed
// only if nobody but the runner and root can have put it there: the link, and every folder
// and link on the way to it from the first folder, have no exposure (exposureOf). Any other
// raises std::system_error (FileProblem::untrustedLink) naming the link and the first folder
// or entry on the way that someone else could change, and who that is. A last part that
// does not exist is no error: the caller creates it, or reports it. Other failures raise
// std::system_error as "cannot <action> '<file.shown>': <reason>", or with `folderAction` for
// a folder on the way.
ResolvedName resolveName(const SystemCalls& calls, const FileName& file, const std::string& action,
                         const std::string& folderAction);

// A look at the file `name` names, by the link rule (resolveName): its status, the last part
// never followed (a link there that the rule would not follow is not looked through), or
// nothing where it can't be looked up. Only looks.
std::optional<FileStatus> statusByName(const SystemCalls& calls, const std::filesystem::path& name);

// The regular file `name` names, by the link rule, opened for reading without following a
// link at its last part or blocking on a FIFO, with its status; nothing where it is no
// regular file or can't be opened.
struct OpenedForLooking {
    FileDescriptor file;
    FileStatus status;
};
std::optional<OpenedForLooking> openForLooking(const SystemCalls& calls,
                                               const std::filesystem::path& name);

// The folder that `folder.name` names, looked up as resolveName looks a name up (a link on the
// way, the last part's included, followed only where nobody else can have put it there) and
// opened the `way` asked (folderLookupWay(calls), or open_way::reading to flush it). Raises as
// resolveName does, and "cannot <action> '<folder.shown>': <reason>" where it can't be opened.
FileDescriptor openFolderByName(const SystemCalls& calls, const FileName& folder,
                                const std::string& action, OpenWay way);

} // namespace slip_cleaning
