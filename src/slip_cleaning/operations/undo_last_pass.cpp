// Undoing the last pass: the cleaned slip it replaced, kept beside it, put back in one step.
#include "slip_cleaning/operations/operations.hpp"

#include "slip_cleaning/files/cleaned_record.hpp"
#include "slip_cleaning/files/file_io.hpp"
#include "slip_cleaning/files/file_state.hpp"
#include "slip_cleaning/files/name_lookup.hpp"
#include "slip_cleaning/platform/system_facts.hpp"
#include "slip_cleaning/text/utf8_path.hpp"

namespace slip_cleaning {

namespace {

// The cleaned slip's folder, open, and what its name and the kept version's stand for now.
struct UndoPlan {
    ResolvedName name;
    FileDescriptor folder;
    std::string kept;
};

// Everything an undo checks, without changing anything: raises FileError (on the cleaned slip)
// saying why there is nothing to undo.
UndoPlan planUndo(const SystemCalls& calls, const FileName& file) {
    const auto refuse = [&](const std::string& why) {
        throw FileError(FileProblem::nothingToUndo,
                        "cannot undo the last press on '" + file.shown.string() + "' (" + why + ")",
                        file.shown);
    };
    UndoPlan plan{resolveName(calls, file, "undo the last press on", "open the folder of"),
                  FileDescriptor(),
                  {}};
    plan.folder.reset(retryInterrupted([&] {
        return calls.openFile(plan.name.folder.get(), ".", open_way::reading | open_way::onlyFolder,
                              0);
    }));
    if (plan.folder.get() < 0) {
        raiseFileError(errno, "open the folder of", file.shown);
    }
    const int folder = plan.folder.get();
    const FileDescriptor cleaned(retryInterrupted([&] {
        return calls.openFile(folder, plan.name.leaf.c_str(),
                              open_way::reading | open_way::notBlocking | open_way::notFollowing,
                              0);
    }));
    FileStatus now{};
    if (cleaned.get() < 0) {
        if (errno == ENOENT) {
            refuse("there is no cleaned slip");
        }
        raiseFileError(errno, "undo the last press on", file.shown);
    }
    if (calls.statFile(cleaned.get(), &now) != 0) {
        raiseFileError(errno, "undo the last press on", file.shown);
    }
    const std::optional<CleanedRecord> record =
        isRegularFile(now.mode) ? recordOf(calls, cleaned.get()) : std::nullopt;
    if (!record) {
        refuse("it was not written by a press (or its file system keeps no record of one)");
    }
    if (!unchangedSinceWritten(*record, now)) {
        refuse("it was changed after the last press wrote it");
    }
    if (!record->replaced) {
        refuse("the last press replaced no earlier cleaned slip");
    }
    // Only the very file the last press replaced, never another file put under a kept name
    // (one that got the freed file's number, say): the same file, size and modification time,
    // and the owner of the cleaned slip or root. Other kept versions stay for the undo after.
    std::vector<std::string> names;
    if (calls.listFolder(folder, names) != 0) {
        refuse("its folder can't be listed (" + errorText(errno) + ")");
    }
    const std::vector<std::string> kept = keptVersionsAmong(plan.name.leaf, names);
    if (kept.empty()) {
        refuse("the earlier cleaned slip was not kept, or is gone");
    }
    for (const std::string& name : kept) {
        FileStatus version{};
        if (calls.statName(folder, name.c_str(), &version, false) == 0 &&
            isRegularFile(version.mode) && isReplacedFile(*record, version) &&
            (version.owner == now.owner || version.owner == 0)) {
            plan.kept = name;
            return plan;
        }
    }
    refuse(kept.size() == 1 ? "'" + (plan.name.shownFolder / utf8Path(kept.front())).string() +
                                  "' is not the earlier cleaned slip the last press replaced"
                            : "none of the " + std::to_string(kept.size()) +
                                  " earlier versions kept beside it is the cleaned slip the last "
                                  "press replaced");
    return plan;
}

} // namespace

bool canUndoLastPass(const std::filesystem::path& cleanedSlip, const SystemCalls& calls) {
    try {
        planUndo(calls, FileName(cleanedSlip, fullPathForMessages(cleanedSlip)));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::filesystem::path undoLastPass(const std::filesystem::path& cleanedSlip,
                                   const SystemCalls& calls) {
    const MessagesInEnglish english;
    const FileName file(cleanedSlip, fullPathForMessages(cleanedSlip));
    const UndoPlan plan = planUndo(calls, file);
    const int folder = plan.folder.get();
    if (calls.renameFile(folder, plan.kept.c_str(), folder, plan.name.leaf.c_str()) != 0) {
        raiseFileError(errno, "undo the last press on", file.shown);
    }
    if (const int error = flushFolder(calls, folder); error != 0) {
        throw ReplacedWithoutFolderSync(error, systemErrors(),
                                        "put back the earlier '" + file.shown.string() +
                                            "', but could not flush its folder to the disk");
    }
    return file.shown;
}

} // namespace slip_cleaning
