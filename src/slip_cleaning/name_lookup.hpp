// Looking up a slip's name one folder at a time, following only the symbolic links that nobody
// but the user (or root) can have put there. In a folder that others can write, another user
// could otherwise plant a link at a slip's name and make a pass overwrite, or copy out, a file
// that only the user may write or read.
#pragma once

#include "posix_file.hpp"

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace slip_cleaning {

// Whether a symbolic link owned by `linkOwner`, standing in a folder whose status is
// `folder`, may be followed by `user`: it is the user's own or root's, or the folder can be
// written by nobody but the link's owner and root (its owner is one of them, and it gives no
// write permission to its group or to others), so nobody else can have planted it.
bool linkIsTrusted(uid_t linkOwner, const struct stat& folder, uid_t user);

// Where a name leads: the folder that holds its file, open, and the file's name in that
// folder, which was no symbolic link when it was looked up (open it with O_NOFOLLOW).
struct ResolvedName {
    FileDescriptor folder; // opened with O_PATH where the system has it: for *at calls
    std::string leaf;
    FileIdentity folderIdentity;
    std::filesystem::path shownFolder; // the folder's full path, for messages
};

// Looks `file.name` up from the working folder (a relative name) or from the root (an absolute
// one), one part at a time. Every symbolic link on the way, the last part's included, is
// followed only if linkIsTrusted; any other raises std::system_error
// (FileProblem::untrustedLink) naming the link, its owner and its folder. A last part that
// does not exist is no error: the caller creates it, or reports it. Other failures raise
// std::system_error as "cannot <action> '<file.shown>': <reason>", or with `folderAction` for
// a folder on the way.
ResolvedName resolveName(const FileName& file, const std::string& action,
                         const std::string& folderAction);

} // namespace slip_cleaning
