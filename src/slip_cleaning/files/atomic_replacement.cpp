// Crash-safe replacement of a whole file, in three steps: check the target, write the
// temporary file, commit it.
#include "slip_cleaning/files/file_io.hpp"
#include "slip_cleaning/platform/system_facts.hpp"

#include "slip_cleaning/files/background_flush.hpp"
#include "slip_cleaning/files/cleaned_record.hpp"
#include "slip_cleaning/files/name_lookup.hpp"
#include "slip_cleaning/files/temporary_files.hpp"
#include "slip_cleaning/platform/system_calls.hpp"
#include "slip_cleaning/text/utf8_path.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace slip_cleaning {

namespace {

void writeAll(const SystemCalls& calls, int fd, const std::uint8_t* bytes, std::size_t count,
              const std::filesystem::path& path) {
    while (count > 0) {
        ssize_t written = calls.write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            raiseFileError(errno, "write file", path);
        }
        if (written == 0) {
            // Nothing written and no error: trying again would never end.
            raiseFileError(EIO, "write file", path);
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

// Flushes a file's data to the storage device, not only to the drive's cache where the
// platform tells the two apart.
int syncToDevice(const SystemCalls& calls, int fd) {
    return retryInterrupted([&] { return calls.syncToDevice(fd); });
}

// The file that a replacement takes the place of: where its name leads, and what stands there.
struct Target {
    explicit Target(const SystemCalls& system) : calls(system) {}

    const SystemCalls& calls;
    ResolvedName name;
    FileDescriptor folder; // opened for reading: to list it, and to flush it after the rename
    bool exists = false;
    FileStatus existing{};
    // The old file's access list, if it has one, in the platform's own form.
    std::optional<std::string> accessList;
    // The old file belongs to someone else, who (or whose like) may create files in its
    // folder: the new file is not handed to them.
    bool keepOwnOwner = false;
};

// Whether the folder can take the new file beside the old one: one that the process may write
// and search, on a file system that holds files (not /proc, where /dev/stdout leads).
void checkFolderTakesTheFile(const Target& target, const FileName& file) {
    const SystemCalls& calls = target.calls;
    if (calls.holdsProcessInformation(target.folder.get()) != 0) {
        raiseFileProblem(FileProblem::notRegularFile, "write file", file.shown,
                         " (it leads to '" +
                             (target.name.shownFolder / utf8Path(target.name.leaf)).string() +
                             "', among the system's process information)");
    }
    if (calls.checkAccess(target.folder.get(), ".", access_way::write | access_way::search) != 0) {
        raiseFileError(errno, "write file", file.shown,
                       ": the slip is replaced through a temporary file in its folder '" +
                           target.name.shownFolder.string() + "', which can't be written");
    }
}

// Whether the folder and the old file may change as a replacement changes them: in an
// append-only or immutable folder no name can be replaced (a temporary file could be made, and
// then neither renamed nor removed), and an append-only or immutable file can't be replaced.
// Told before anything is read: otherwise the whole pass would run to fail at the rename.
void checkNothingForbidsTheChange(const Target& target, const FileName& file) {
    const auto limitWords = [](unsigned limits) {
        return std::string((limits & immutable) != 0 ? "immutable" : "append-only");
    };
    if (const unsigned limits = target.calls.changeLimits(target.folder.get(), ""); limits != 0) {
        raiseFileError(EPERM, "write file", file.shown,
                       ": its folder '" + target.name.shownFolder.string() + "' is " +
                           limitWords(limits) + ", so no file in it can be replaced");
    }
    if (!target.exists) {
        return;
    }
    if (const unsigned limits =
            target.calls.changeLimits(target.folder.get(), target.name.leaf.c_str());
        limits != 0) {
        raiseFileError(EPERM, "write file", file.shown,
                       ": it is " + limitWords(limits) + ", so it can't be replaced");
    }
}

// Whether `owner` (by their own permission bits, or everyone's) may read `file`. Group
// permissions and access lists are not weighed: where they alone let the owner in, the
// answer is no, and the file stays root's.
bool ownerMayRead(UserId owner, const ProtectedFile& file) {
    return file.mode != 0 && (file.owner == owner ? (file.mode & file_mode::ownerRead) != 0
                                                  : (file.mode & file_mode::othersRead) != 0);
}

// Root's pass gives the new file to the old one's owner where that owner could have replaced
// the file anyway: the folder is theirs (or root's) and nobody else may write it, and they
// may read both slips, so nothing they get was kept from them. A service user's folder then
// keeps working after an administrator's run by hand. Anywhere else the old file may have
// been planted, and the new one stays root's.
// Whether they may read them is asked of the system, as that user, along the slips' whole
// paths with their groups and access lists: a slip in a folder only root may enter is no slip
// of theirs, whatever its own bits say. Where that can't be told, the file stays root's.
bool rootMayHandOver(const SystemCalls& calls, const Runner& runner, const FileStatus& existing,
                     const FileStatus& folder, std::span<const ProtectedFile> inputs) {
    const UserId owner = existing.owner;
    if (runner.user != 0 || owner == 0 || writersOf(folder, runnerFor(owner)) != Exposure::none ||
        inputs.empty() ||
        !std::all_of(inputs.begin(), inputs.end(),
                     [&](const ProtectedFile& input) { return ownerMayRead(owner, input); })) {
        return false;
    }
    std::vector<std::string> slips;
    for (const ProtectedFile& input : inputs) {
        slips.push_back(input.path.string());
    }
    return calls.userMayRead(owner, slips) == 1;
}

// The file that stands at the target's name now (a regular file the runner may write), and
// how it is replaced: who owns the new file, and the access list it takes.
void checkExistingFile(const SystemCalls& calls, Target& target, const FileName& file,
                       const FileStatus& folderInfo,
                       std::span<const ProtectedFile> protectedFiles) {
    const char* leaf = target.name.leaf.c_str();
    if (isFolder(target.existing.mode)) {
        raiseFileError(EISDIR, "write file", file.shown);
    }
    if (isLink(target.existing.mode)) {
        raiseFileError(ELOOP, "write file", file.shown); // a link put there just now
    }
    if (!isRegularFile(target.existing.mode)) {
        raiseFileProblem(FileProblem::notRegularFile, "write file", file.shown,
                         std::string(" (") + kindOf(target.existing.mode) + ")");
    }
    // A write-protected file stays protected, even though its folder would allow replacing
    // it: what opening it for writing would answer, and for root, who may open anything, a
    // file without any write permission bit.
    if ((target.existing.mode &
         (file_mode::ownerWrite | file_mode::groupWrite | file_mode::othersWrite)) == 0) {
        raiseFileError(EACCES, "write file", file.shown);
    }
    if (calls.checkAccess(target.folder.get(), leaf, access_way::write) != 0) {
        raiseFileError(errno, "write file", file.shown);
    }
    const Runner runner = currentRunner(calls);
    // In a sticky folder (like /tmp) only the file's owner, the folder's and root may replace
    // it: the rename would fail, after the whole pass.
    if ((folderInfo.mode & file_mode::sticky) != 0 && runner.user != 0 &&
        target.existing.owner != runner.user && folderInfo.owner != runner.user) {
        raiseFileError(EPERM, "write file", file.shown,
                       ": it belongs to " + ownerName(target.existing.owner) +
                           ", and in its folder '" + target.name.shownFolder.string() +
                           "', which others may write but not rename in, only they can replace "
                           "it");
    }
    // A sticky folder keeps others from renaming what isn't theirs, not from creating files.
    target.keepOwnOwner =
        target.existing.owner != runner.user && writersOf(folderInfo, runner) != Exposure::none &&
        !rootMayHandOver(calls, runner, target.existing, folderInfo, protectedFiles);
    std::string accessList;
    switch (calls.readAccessList(target.folder.get(), leaf, accessList)) {
    case 1:
        target.accessList = std::move(accessList);
        break;
    case 0:
        break;
    default:
        // Without it, the new file could let in whom the old one kept out.
        raiseFileError(errno, "read the access list of", file.shown);
    }
}

// Step 1: where the name leads, and whether the file there may be replaced. Everything that can
// be refused is refused here, before anything is written.
Target checkTarget(const SystemCalls& calls, const FileName& file,
                   std::span<const ProtectedFile> protectedFiles) {
    Target target(calls);
    if (!file.name.empty() && !file.name.has_filename()) {
        // "x/" names a folder, whatever stands at "x" now.
        raiseFileError(EISDIR, "write file", file.shown);
    }
    target.name = resolveName(calls, file, "write file", "open the folder of");
    // Without the folder open the replacement can't be made durable.
    target.folder.reset(retryInterrupted([&] {
        return calls.openFile(target.name.folder.get(), ".",
                              open_way::reading | open_way::onlyFolder, 0);
    }));
    if (target.folder.get() < 0) {
        raiseFileError(errno, "open the folder of", file.shown);
    }
    target.exists =
        calls.statName(target.folder.get(), target.name.leaf.c_str(), &target.existing, false) == 0;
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
    FileStatus folderInfo{};
    if (calls.statFile(target.folder.get(), &folderInfo) != 0) {
        raiseFileError(errno, "open the folder of", file.shown);
    }
    checkFolderTakesTheFile(target, file);
    checkNothingForbidsTheChange(target, file);
    if (target.exists) {
        checkExistingFile(calls, target, file, folderInfo, protectedFiles);
    }
    return target;
}

// Whether two open files hold the same `size` bytes.
bool sameBytes(const SystemCalls& calls, int a, int b, std::uint64_t size) {
    std::vector<std::uint8_t> left(64 * 1024);
    std::vector<std::uint8_t> right(left.size());
    for (std::uint64_t offset = 0; offset < size;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(left.size(), size - offset));
        const auto at = static_cast<FileOffset>(offset);
        const std::ptrdiff_t gotLeft =
            retryInterrupted([&] { return calls.readFile(a, left.data(), want, at); });
        const std::ptrdiff_t gotRight =
            retryInterrupted([&] { return calls.readFile(b, right.data(), want, at); });
        if (gotLeft <= 0 || gotLeft != gotRight ||
            std::memcmp(left.data(), right.data(), static_cast<std::size_t>(gotLeft)) != 0) {
            return false;
        }
        offset += static_cast<std::uint64_t>(gotLeft);
    }
    return true;
}

// The record of the file to replace, where that file is a press's output as the press left it
// and holds exactly the bytes just written to `fd` (whose status is `written`); nothing
// otherwise.
std::optional<CleanedRecord> identicalPressOutput(const Target& target, int fd,
                                                  const FileStatus& written) {
    if (written.size != target.existing.size) {
        return std::nullopt;
    }
    const SystemCalls& calls = target.calls;
    const FileDescriptor old(retryInterrupted([&] {
        return calls.openFile(target.folder.get(), target.name.leaf.c_str(),
                              open_way::reading | open_way::notFollowing | open_way::notBlocking,
                              0);
    }));
    FileStatus status{};
    if (old.get() < 0 || calls.statFile(old.get(), &status) != 0 ||
        identityOf(status) != identityOf(target.existing)) {
        return std::nullopt;
    }
    std::optional<CleanedRecord> record = recordOf(calls, old.get());
    if (!record || !unchangedSinceWritten(*record, status) ||
        !sameBytes(calls, old.get(), fd, static_cast<std::uint64_t>(written.size))) {
        return std::nullopt;
    }
    return record;
}

// Step 2: the new content in a temporary file beside the target, with the old file's access
// (never wider), flushed to the device.
void writeTemporaryFile(const Target& target, const TemporaryFile& temporary,
                        const std::function<void(const ByteWriter&)>& produce, const FileName& file,
                        ReplacementExtras* extras) {
    const SystemCalls& calls = target.calls;
    const int fd = temporary.fd.get();
    // Owner first: changing it clears the set-user-ID and set-group-ID bits. Only the owner
    // and root may change it; anyone else's new file stays their own, and so does every file on
    // a file system that keeps no owners (FAT, exFAT, some shares), which refuses the call.
    if (target.exists && !target.keepOwnOwner &&
        calls.changeOwner(fd, target.existing.owner, target.existing.group) != 0 &&
        errno != EPERM && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) {
        raiseFileError(errno, "set the owner of", file.shown);
    }
    std::uint64_t written = 0;
    BackgroundFlusher flusher(calls, fd, extras != nullptr ? extras->expectedSize : 0);
    produce([&](const std::uint8_t* bytes, std::size_t count) {
        writeAll(calls, fd, bytes, count, file.shown);
        written += count;
        flusher.written(written);
    });
    if (const int error = flusher.finish(); error != 0) {
        raiseFileError(error, "flush file", file.shown);
    }
    // The record goes on before the file is flushed, so that it is as durable as the bytes.
    // Setting it leaves the modification time as the bytes left it. A file system that keeps
    // no such attributes keeps no record: the file is written all the same.
    if (extras != nullptr && extras->record) {
        FileStatus written{};
        if (calls.statFile(fd, &written) == 0) {
            std::optional<FileState> replaced =
                target.exists ? std::optional(FileState(target.existing)) : std::nullopt;
            if (extras->keepReplaced && target.exists && !extras->replacedIsUnchangedOutput) {
                if (const std::optional<CleanedRecord> same =
                        identicalPressOutput(target, fd, written)) {
                    extras->replacedIsUnchangedOutput = FileState(target.existing);
                    extras->sameBytesAsReplaced = true;
                    replaced = same->replaced;
                }
            }
            const std::string value = extras->record(written, replaced);
            calls.setAttribute(fd, cleanedRecordAttribute, value.data(), value.size());
        }
    }
    // The permission bits, without set-user-ID, set-group-ID and sticky: a slip is no program,
    // and someone who planted a file with them would have them on the user's content.
    FileMode mode = target.exists ? target.existing.mode & 0777 : newFileMode(calls);
    bool groupChanged = false;
    if (target.exists) {
        // Another user's old file, not handed back to them, may have been planted: its bits
        // give no more than the user's own new file would have.
        if (target.keepOwnOwner) {
            mode &= newFileMode(calls);
        }
        // The old group's bits are for the old group: where the new file has another (the
        // group of a set-group-ID folder, or the runner's), they would let that one in.
        FileStatus now{};
        if (calls.statFile(fd, &now) != 0 || now.group != target.existing.group) {
            mode &= ~static_cast<FileMode>(file_mode::groupAll);
            groupChanged = true;
        }
    }
    // A file system that stores no permissions (FAT, exFAT, some shares) refuses to set them:
    // the file then has what the file system gives every file (the mount's), as the old one
    // had, and is written without them.
    if (calls.changeMode(fd, mode) != 0 && errno != EPERM && errno != ENOSYS && errno != ENOTSUP &&
        errno != EOPNOTSUPP) {
        raiseFileError(errno, "set the permissions of", file.shown);
    }
    // The old file's access list, so that a group or a user it kept out stays out and one it
    // let in stays in. A new file in a folder with a default list has that list; a file that
    // replaces one without a list has none either.
    // Where the group changed, the list's owning-group entry is for the old group too.
    if (target.accessList) {
        std::string list = *target.accessList;
        if (groupChanged) {
            calls.regroupAccessList(list, target.existing.group);
        }
        if (calls.putAccessList(fd, &list) != 0) {
            raiseFileError(errno, "keep the access list of", file.shown);
        }
    } else if (target.exists && calls.putAccessList(fd, nullptr) != 0) {
        raiseFileError(errno, "set the permissions of", file.shown);
    }
    if (syncToDevice(calls, fd) != 0) {
        raiseFileError(errno, "flush file", file.shown);
    }
}

// Whether `file` is the file that `state` describes: the same file, size and modification
// time (a link made to it changes its change time alone).
bool standsAsItWas(const FileStatus& file, const FileState& state) {
    const FileState now(file);
    return now.identity == state.identity && now.size == state.size &&
           now.modified.seconds == state.modified.seconds &&
           now.modified.nanoseconds == state.modified.nanoseconds;
}

// The kept versions of the target's name in its folder, newest first: regular files only, of
// the user's (any user's, for root), so that a file someone else named so counts for nothing.
std::vector<std::string> keptVersionsOf(const Target& target) {
    const SystemCalls& calls = target.calls;
    std::vector<std::string> names;
    if (calls.listFolder(target.folder.get(), names) != 0) {
        return {};
    }
    const UserId user = calls.effectiveUser();
    std::vector<std::string> kept;
    for (std::string& name : keptVersionsAmong(target.name.leaf, names)) {
        FileStatus info{};
        if (calls.statName(target.folder.get(), name.c_str(), &info, false) == 0 &&
            isRegularFile(info.mode) && (user == 0 || info.owner == user)) {
            kept.push_back(std::move(name));
        }
    }
    return kept;
}

// The file about to be replaced, linked under a new kept version's name in its folder (see
// keptVersionName); the versions kept before stay as they are until the replacement is done.
// Returns the name it was linked under, or "" where nothing was kept. Never fails the
// replacement: `extras` says what was kept.
std::string keepReplacedFile(const Target& target, const Target& now, ReplacementExtras& extras) {
    const SystemCalls& calls = target.calls;
    const int folder = target.folder.get();
    const std::string shown = (target.name.shownFolder / utf8Path(target.name.leaf)).string();
    const auto notKept = [&](const std::string& why) {
        extras.notKept = "no earlier version of '" + shown + "' is kept: " + why;
    };
    if (!now.exists) {
        return {};
    }
    // The unchanged output of these very slips: the new file is the same again, and its record
    // leads an undo to the file that one replaced. Anything else standing there is kept.
    if (extras.replacedIsUnchangedOutput &&
        standsAsItWas(now.existing, *extras.replacedIsUnchangedOutput)) {
        return {};
    }
    unsigned next = 1;
    std::vector<std::string> names;
    if (calls.listFolder(folder, names) == 0) {
        for (const std::string& name : keptVersionsAmong(target.name.leaf, names)) {
            next = std::max(next, *keptVersionNumber(target.name.leaf, name) + 1);
        }
    }
    std::string kept;
    for (int tries = 0;; ++tries) {
        kept = keptVersionName(target.name.leaf, next == 0 ? 1 : next);
        if (calls.linkFile(folder, target.name.leaf.c_str(), folder, kept.c_str()) == 0) {
            break;
        }
        if (errno != EEXIST || tries == 100) {
            notKept(errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS
                        ? "its file system can't link files"
                        : errorText(errno));
            return {};
        }
        next = next == 0 ? 2 : next + 1;
    }
    // A file saved under the name while the slip was written is kept all the same, but it is
    // not the file the new one's record names: an undo does not lead to it.
    if (!target.exists || identityOf(now.existing) != identityOf(target.existing)) {
        extras.notKept = "'" + shown +
                         "' was saved anew while the cleaned slip was written; that version is "
                         "kept beside it as '" +
                         kept + "'";
        return kept;
    }
    extras.kept = true;
    return kept;
}

// A kept version made for a replacement that did not happen goes again, if it is still the
// file it was made of: the versions kept before are left exactly as they were.
void forgetKeptVersion(const Target& now, const std::string& kept, ReplacementExtras& extras) {
    if (kept.empty()) {
        return;
    }
    FileStatus info{};
    if (now.calls.statName(now.folder.get(), kept.c_str(), &info, false) == 0 &&
        identityOf(info) == identityOf(now.existing)) {
        now.calls.removeName(now.folder.get(), kept.c_str());
    }
    extras.kept = false;
}

// The record of the file `name` in the target's folder, and whether the file is as the press
// that wrote the record left it: nothing where it has no record, or can't be looked at.
std::optional<bool> pressOutputAsLeft(const Target& target, const std::string& name) {
    const SystemCalls& calls = target.calls;
    const FileDescriptor file(retryInterrupted([&] {
        return calls.openFile(target.folder.get(), name.c_str(),
                              open_way::reading | open_way::notFollowing | open_way::notBlocking,
                              0);
    }));
    FileStatus status{};
    if (file.get() < 0 || calls.statFile(file.get(), &status) != 0) {
        return std::nullopt;
    }
    const std::optional<CleanedRecord> record = recordOf(calls, file.get());
    if (!record) {
        return std::nullopt;
    }
    return unchangedSinceWritten(*record, status);
}

// Once the replacement is done: the oldest kept versions beyond keptVersionLimit go, but only
// those a press wrote and nobody changed since. A cleaned slip edited by hand, or one no press
// wrote, is someone's work: it stays until they remove it. Where the file system keeps no
// records (the new cleaned slip has none), nothing tells the two apart, and the count decides.
void pruneKeptVersions(const Target& target) {
    const std::vector<std::string> kept = keptVersionsOf(target);
    if (kept.size() <= keptVersionLimit) {
        return;
    }
    const bool recordsKept = pressOutputAsLeft(target, target.name.leaf).has_value();
    for (std::size_t index = keptVersionLimit; index < kept.size(); ++index) {
        if (!recordsKept || pressOutputAsLeft(target, kept[index]).value_or(false)) {
            target.calls.removeName(target.folder.get(), kept[index].c_str());
        }
    }
}

// Step 3: the temporary file renamed over the target, once the target's name still leads where
// it did and the caller agrees; then the folder flushed, so that the rename is durable.
void commitTemporaryFile(const Target& target, TemporaryFile& temporary, const std::string& prefix,
                         const FileName& file, std::span<const ProtectedFile> protectedFiles,
                         const std::function<void()>& beforeCommit, ReplacementExtras* extras) {
    const SystemCalls& calls = target.calls;
    const Target now = [&] {
        try {
            return checkTarget(calls, file, protectedFiles);
        } catch (const std::system_error& error) {
            if (error.code().category() != systemErrors()) {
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
    // The lock is held until the rename: closed earlier, the file would look left over. An
    // unnamed file gets its name only now, so that a kill before leaves nothing behind.
    const int folder = target.folder.get();
    const bool keeping = extras != nullptr && extras->keepReplaced;
    const std::string kept = keeping ? keepReplacedFile(target, now, *extras) : std::string();
    try {
        nameTemporaryFile(calls, folder, temporary, prefix, file);
        if (calls.renameFile(folder, temporary.name.c_str(), folder, target.name.leaf.c_str()) !=
            0) {
            raiseFileError(errno, "replace file", file.shown);
        }
    } catch (...) {
        if (keeping) {
            forgetKeptVersion(now, kept, *extras);
        }
        throw;
    }
    if (keeping) {
        pruneKeptVersions(target);
    }

    // From here on the new content is in place: no error may claim otherwise.
    const int closed = calls.close(temporary.fd.release());
    const int closeError = errno;
    // The rename is durable only once the folder that records it is on the device.
    if (const int error = flushFolder(calls, folder); error != 0) {
        throw ReplacedWithoutFolderSync(error, systemErrors(),
                                        "replaced '" + file.shown.string() +
                                            "', but could not flush its folder to the disk");
    }
    if (closed != 0) {
        throw ReplacedWithoutFolderSync(closeError, systemErrors(),
                                        "replaced '" + file.shown.string() +
                                            "', but closing the new file failed");
    }
}

} // namespace

int flushFolder(const SystemCalls& calls, int folder) {
    // Some file systems can't flush a folder at all; there a rename is as durable as they
    // make it.
    if (syncToDevice(calls, folder) != 0 && errno != EINVAL && errno != ENOTSUP &&
        errno != EOPNOTSUPP && errno != EROFS) {
        return errno;
    }
    return 0;
}

std::vector<std::filesystem::path>
replaceFileAtomically(const SystemCalls& calls, const FileName& file,
                      const std::function<void(const ByteWriter&)>& produce,
                      std::span<const ProtectedFile> protectedFiles,
                      const std::function<void()>& beforeCommit, ReplacementExtras* extras) {
    const Target target = checkTarget(calls, file, protectedFiles);
    const long nameLimit = calls.nameLimit(target.folder.get());
    const std::string prefix = temporaryFilePrefix(
        target.name.leaf, nameLimit > 0 ? static_cast<std::size_t>(nameLimit) : 255);
    std::vector<std::filesystem::path> unproven;
    for (const std::string& name : removeDeadLeftovers(calls, target.folder.get(), prefix)) {
        unproven.push_back(target.name.shownFolder / utf8Path(name));
    }

    TemporaryFile temporary =
        createTemporaryFile(calls, target.folder.get(), prefix, file, target.name.shownFolder);
    try {
        writeTemporaryFile(target, temporary, produce, file, extras);
        commitTemporaryFile(target, temporary, prefix, file, protectedFiles, beforeCommit, extras);
    } catch (const ReplacedWithoutFolderSync&) {
        throw; // renamed: the temporary file is the target now
    } catch (...) {
        temporary.remove(calls, target.folder.get());
        throw;
    }
    return unproven;
}

void checkReplaceable(const SystemCalls& calls, const FileName& file,
                      std::span<const ProtectedFile> protectedFiles) {
    checkTarget(calls, file, protectedFiles);
}

} // namespace slip_cleaning
