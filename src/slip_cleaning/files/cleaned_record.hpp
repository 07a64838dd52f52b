// What a pass records on the cleaned slip it writes: which slips it cleaned, in which state,
// the cleaned slip's own state, and which file it replaced (kept beside it for an undo).
#pragma once

#include "slip_cleaning/files/file_state.hpp"
#include "slip_cleaning/platform/system_calls.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace slip_cleaning {

// An extended attribute of the cleaned slip: it goes where the file goes (a rename, a
// hard link) and is gone with a file saved anew by another program.
inline constexpr const char* cleanedRecordAttribute = "user.nl.quorel.slip-cleaner.cleaned";

struct CleanedRecord {
    FileState doneSlip;
    FileState newSlip;
    // The cleaned slip as the pass left it: an edit changes its size or modification time.
    FileOffset cleanedSize = 0;
    FileTime cleanedModified;
    // The earlier cleaned slip that this one replaced, if there was one: which file, its
    // size and its modification time (a link made to it changes its change time alone).
    std::optional<FileState> replaced;
};

std::string encodeRecord(const CleanedRecord& record);
// Nothing for a value that is not a record of this form.
std::optional<CleanedRecord> decodeRecord(std::string_view value);

// The record of the open file `fd`: nothing if it has none, or can't keep one.
std::optional<CleanedRecord> recordOf(const SystemCalls& calls, int fd);
// The record of the regular file at `path` (links followed), and in `state` the file's status
// when one is asked for: nothing if there is no regular file there, or it has no record. Only
// looks: nothing is read of the file's bytes.
// Whether a record on the file `name` (whose status is `file`) can be believed: the file is
// the runner's or root's (for root's run also the owner of its folder), and has no other name.
// A record on anyone else's file, which they may have written, proves nothing.
bool recordIsTrusted(const SystemCalls& calls, const FileStatus& file,
                     const std::filesystem::path& name);

std::optional<CleanedRecord> recordAt(const SystemCalls& calls, const std::filesystem::path& path,
                                      FileStatus* state = nullptr);

// Whether `kept` is the file that `record` says was replaced (its change time aside).
bool isReplacedFile(const CleanedRecord& record, const FileStatus& kept);

// Whether the cleaned slip `cleaned` (its state now) still is what the pass that wrote the
// record left.
bool unchangedSinceWritten(const CleanedRecord& record, const FileStatus& cleaned);

// How many earlier versions of one cleaned slip are kept beside it: the files that its last
// presses replaced, so that Undo can go back step by step. Older ones are removed.
inline constexpr std::size_t keptVersionLimit = 5;

// The hidden name beside a cleaned slip "<leaf>" under which a file it replaced is kept:
// ".<leaf>.earlier-<number>", the number growing with each press. (Earlier releases kept one
// version, as ".<leaf>.earlier": it is read as number 0, the oldest.)
std::string keptVersionName(const std::string& leaf, unsigned number);
// The number of the kept version of `leaf` that `name` names, or nothing for any other name.
std::optional<unsigned> keptVersionNumber(const std::string& leaf, std::string_view name);
// The names of the kept versions of `leaf` among `names`, newest first.
std::vector<std::string> keptVersionsAmong(const std::string& leaf,
                                           const std::vector<std::string>& names);

} // namespace slip_cleaning
