// Moving a cleaned pair's slips out of a drop folder, into an archive folder beside it.
#include "slip_cleaning/operations/operations.hpp"

#include "slip_cleaning/files/file_io.hpp"
#include "slip_cleaning/files/file_state.hpp"
#include "slip_cleaning/files/name_lookup.hpp"
#include "slip_cleaning/platform/system_facts.hpp"
#include "slip_cleaning/text/utf8_path.hpp"

namespace slip_cleaning {

// Holds the archive folder open for the object's whole life, so links go into the folder that was
// opened even if its path later leads elsewhere.
struct ArchiveFolder::Opened {
    FileDescriptor folder;
    FileIdentity identity;
};

// Defaulted here, where Opened is complete: destroying or replacing what opened_ holds needs the
// full type.
ArchiveFolder::~ArchiveFolder() = default;
ArchiveFolder::ArchiveFolder(ArchiveFolder&&) noexcept = default;
ArchiveFolder& ArchiveFolder::operator=(ArchiveFolder&&) noexcept = default;

// Opens the folder at once, so a missing one throws here and not at the first move. Only the
// address of `calls` is kept, so it must outlive this object.
ArchiveFolder::ArchiveFolder(const std::filesystem::path& folder, const SystemCalls& calls)
    : calls_(&calls), shown_(fullPathForMessages(folder)), opened_(std::make_unique<Opened>()) {
    const MessagesInEnglish english;
    const FileName name(folder, shown_);
    opened_->folder = openFolderByName(calls, name, "archive into the folder", open_way::reading);
    FileStatus info{};
    if (calls.statFile(opened_->folder.get(), &info) != 0) {
        raiseFileError(errno, "archive into the folder", shown_);
    }
    opened_->identity = identityOf(info);
}

// Looks the drop folder up afresh and compares device and inode, not paths, so two spellings of
// one folder still count as the same.
void ArchiveFolder::checkBeside(const std::filesystem::path& dropFolder) const {
    const MessagesInEnglish english;
    const FileName name(dropFolder, fullPathForMessages(dropFolder));
    const FileDescriptor drop =
        openFolderByName(*calls_, name, "open the folder", open_way::reading);
    FileStatus info{};
    if (calls_->statFile(drop.get(), &info) != 0) {
        raiseFileError(errno, "open the folder", name.shown);
    }
    if (info.device != opened_->identity.device) {
        throw NotArchived("cannot archive into the folder '" + shown_.string() +
                          "': it is on another file system than '" + name.shown.string() +
                          "', where a move would be a copy; choose a folder beside it");
    }
    // With one folder on both sides, the link in take would fail with EEXIST, both lookups would
    // find the same file, and the removal would then drop its only name.
    if (identityOf(info) == opened_->identity) {
        throw NotArchived("cannot archive into the folder '" + shown_.string() +
                          "': it is the folder the slips are cleaned in");
    }
}

// Moves the done slip, the new slip and, if asked, the cleaned slip, and returns their paths in
// the archive in that order. Nothing is rolled back: if the new slip is refused, the done slip is
// already in the archive.
std::vector<std::filesystem::path> ArchiveFolder::take(const SlipPaths& paths,
                                                       bool withCleanedSlip) const {
    const MessagesInEnglish english;
    // Only the very slips the cleaned slip's record names: one saved or copied in since the
    // pass is this week's still, and stays to be cleaned.
    if (!alreadyCleaned(paths, *calls_)) {
        // This also covers a slip that is missing or no regular file, and a cleaned slip changed
        // since it was written.
        throw NotArchived("not archived: '" + fullPathForMessages(paths.newSlip).string() +
                          "' and '" + fullPathForMessages(paths.doneSlip).string() +
                          "' are not the slips that '" +
                          fullPathForMessages(paths.cleanedSlip).string() +
                          "' was cleaned from (saved again since, or a file system that keeps "
                          "no record); they stay where they are");
    }
    std::vector<std::filesystem::path> moved;
    const auto move = [&](const std::filesystem::path& file) {
        const FileName name(file, fullPathForMessages(file));
        const ResolvedName from = resolveName(*calls_, name, "archive", "open the folder of");
        // Serves messages and the result only; the link itself goes through the open folder. For
        // example, drop/week_NIEUW.txt becomes week_NIEUW.txt under the archive.
        const std::filesystem::path to = shown_ / utf8Path(from.leaf);
        // A link first and then the old name's removal: a kill between the two leaves both
        // names of the one file, which the next run finishes; never a file with no name.
        if (calls_->linkFile(from.folder.get(), from.leaf.c_str(), opened_->folder.get(),
                             from.leaf.c_str()) != 0) {
            // Saved before the lookups below, which may set errno themselves.
            const int error = errno;
            FileStatus here{};
            FileStatus there{};
            // The lookups run only after EEXIST, and the identities are compared only once both
            // have succeeded, so a failed lookup counts as another file.
            const bool sameFile =
                error == EEXIST &&
                calls_->statName(from.folder.get(), from.leaf.c_str(), &here, false) == 0 &&
                calls_->statName(opened_->folder.get(), from.leaf.c_str(), &there, false) == 0 &&
                identityOf(here) == identityOf(there);
            if (!sameFile) {
                throw NotArchived("not archived: '" + name.shown.string() +
                                  "' can't be moved to '" + to.string() + "': " +
                                  (error == EEXIST ? std::string("a file of that name is there")
                                                   : errorText(error)) +
                                  "; it stays where it is");
            }
        }
        // ENOENT is accepted: the archive already holds the file, and the old name being gone is
        // the state wanted.
        if (calls_->removeName(from.folder.get(), from.leaf.c_str()) != 0 && errno != ENOENT) {
            throw NotArchived("archived '" + name.shown.string() + "' as '" + to.string() +
                              "', but its old name can't be removed: " + errorText(errno));
        }
        moved.push_back(to);
        const FileDescriptor dropFolder(retryInterrupted([&] {
            return calls_->openFile(from.folder.get(), ".",
                                    open_way::reading | open_way::onlyFolder, 0);
        }));
        // A folder that can't be reopened only skips this flush; the move itself is done.
        if (dropFolder.get() >= 0) {
            flushFolder(*calls_, dropFolder.get());
        }
    };
    move(paths.doneSlip);
    move(paths.newSlip);
    if (withCleanedSlip) {
        move(paths.cleanedSlip);
    }
    // One flush at the end serves all the links, since each was made in this one folder.
    flushFolder(*calls_, opened_->folder.get());
    return moved;
}

} // namespace slip_cleaning
