// The operations on slips as files, which a press is made of: the whole pass over three files,
// what it printed and did, how it can be followed and stopped, the rule that pairs slips by
// name, the folder's lock, undo, what an outcome means, and the errors a pass raises.
#pragma once

#include "slip_cleaning/files/file_errors.hpp"
#include "slip_cleaning/operations/slip_pairs.hpp"
#include "slip_cleaning/operations/slip_paths.hpp"
#include "slip_cleaning/pass/pass_control.hpp"
#include "slip_cleaning/pass/pass_options.hpp"
#include "slip_cleaning/plan/removal_counts.hpp"
#include "slip_cleaning/text/console.hpp"
#include "slip_cleaning/text/escaped_text.hpp"
#include "slip_cleaning/text/slip_range_error.hpp"
#include "slip_cleaning/writing/slip_encoder.hpp"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace slip_cleaning {

// The whole pass: reads the done and the new slip, removes the processed items' groups, writes
// the cleaned slip and prints "Ready...". Any error ends the pass before the cleaned slip is
// written, so an earlier cleaned slip stays as it was. Relative paths are taken from the
// working folder, and errors name the full path. A cleaned slip's name that leads to one of
// the input slips is refused: the inputs are never written.
// A `control` hears of the pass's progress and may stop it: a pass stopped before the cleaned
// slip took its name ends as cancelled, having written nothing (an earlier cleaned slip stays
// as it was, and no temporary file remains); a stop asked for later comes too late, and the
// pass ends as cleaned.
// Every system call the pass makes on the files goes through `calls`: the system's own, or a
// test's, in which any of them fails.
enum class PassOutcome {
    cleaned,   // the cleaned slip is written
    cancelled, // stopped on request: nothing was written
};
struct PassResult {
    RemovalCounts counts;
    std::filesystem::path cleanedSlip; // the full path of the written cleaned slip
    // Files beside it named like a killed pass's temporary file that nothing proves are one,
    // so they stay (see unprovenLeftoverWarning).
    std::vector<std::filesystem::path> unprovenLeftovers;
    PassOutcome outcome = PassOutcome::cleaned;
    // The earlier cleaned slip this pass replaced is kept for undoLastPass; or why it is not
    // ("" where there was none to keep).
    bool earlierKept = false;
    std::string earlierNotKept{};
    // The cleaned slip this pass replaced had been written by a pass of these very slips, and
    // none of the three had changed since: when that was. The pass cleaned them once more.
    std::optional<std::chrono::system_clock::time_point> alreadyCleanedAt{};
};
PassResult cleanPackingSlip(const SlipPaths& paths, const ConsolePrinter& print,
                            PassControl* control = nullptr,
                            const SystemCalls& calls = standardSystemCalls());

// The pass over `paths` as `options` ask: cleanPackingSlip, or cleanPackingSlipInto.
PassResult cleanPackingSlip(const SlipPaths& paths, const ConsolePrinter& print,
                            PassControl* control, const PassOptions& options);

// The same pass with the cleaned slip's bytes handed to `write` instead of a file (standard
// output, or nowhere for a dry run); `paths.cleanedSlip` is only named in the result. The bytes
// go out as they are made, so a slip found changed at the end raises after they went: the
// caller must treat what it got as void then.
PassResult cleanPackingSlipInto(const SlipPaths& paths, const ByteWriter& write,
                                const ConsolePrinter& print, PassControl* control = nullptr,
                                const SystemCalls& calls = standardSystemCalls());

// Looks the done and the new slip up as a pass opens them, and raises what the pass would for
// a name it never reads through: one that leads through a process's open file (/dev/stdin),
// a link someone else may have put there, a folder on the way that can't be entered. So a
// caller refuses them before it touches the cleaned slip's folder (its lock). A slip that is
// missing is no error here: the pass says so. Only looks.
void checkSlipNames(const SlipPaths& paths, const SystemCalls& calls = standardSystemCalls());

// When the cleaned slip of `paths` was written by a pass of these very slips, if it was and
// none of the three files changed since (by their identity, size and times, the change time
// included, which nobody can set back: a slip copied in or saved again is another). Nothing
// otherwise, and where the file system keeps no record. Only looks at the files.
std::optional<std::chrono::system_clock::time_point>
alreadyCleaned(const SlipPaths& paths, const SystemCalls& calls = standardSystemCalls());

// Whether the cleaned slip at `cleanedSlip` holds what no press left there, so that a press
// would replace someone's work: it was changed since a press wrote it (its record no longer
// matches: edited by hand, or written in place by another program), or it has no record on a
// file system that keeps them (saved anew by an editor, copied in). False where there is no
// cleaned slip, where it is a press's unchanged output, and where nothing can be told (a file
// system without records). Only looks.
bool cleanedSlipChangedSincePress(const std::filesystem::path& cleanedSlip,
                                  const SystemCalls& calls = standardSystemCalls());

// A slip that may still be arriving (copied in, uploaded or saved in place right now): it
// changed less than a minimum age ago, by its modification or change time, whichever is
// later, or by a time that far ahead of the clock.
bool mayStillBeArriving(std::chrono::system_clock::time_point changed,
                        std::chrono::system_clock::time_point now,
                        std::chrono::milliseconds minimumAge);
// How long a slip must stand unchanged before it is taken for whole where nobody said
// otherwise: an upload that stalls longer than this is not told from a slip saved for good.
inline constexpr std::chrono::seconds usualMinimumAge{10};
struct ArrivingSlip {
    std::filesystem::path slip; // its full path
    std::chrono::system_clock::time_point changedAt;
};
// Of the pair's two slips that may still be arriving at `now`, the one that changed last (it
// settles last), if any (none with a minimum age of 0). A slip that is missing or can't be
// looked at is not arriving: the pass says what is wrong with it. Only looks, by the link rule
// a pass looks names up by.
std::optional<ArrivingSlip> slipStillArriving(const SlipPaths& paths,
                                              std::chrono::milliseconds minimumAge,
                                              std::chrono::system_clock::time_point now,
                                              const SystemCalls& calls = standardSystemCalls());

// The file at `path` (a link itself, not followed) as its identity, size, modification and
// change times, as text: two looks that give the same text saw the same, unchanged file. ""
// where there is nothing to look at.
std::string fileStateText(const std::filesystem::path& path);

// Keeps other runs that write into the same folder waiting while it lives, so that two runs
// never clean the same pair at once: a write lock on the lock file (lockFileName) in the
// cleaned slip's folder (looked up as a pass looks it up), which the system lets go when the
// process ends, however it ends. The lock file is made where it is missing, writable by
// those who may write the folder and readable by nobody else, so that only they can hold
// the lock. An empty optional says that another run holds it now (try again to wait for it).
// A file system without locks locks nothing, and so does a folder this user may not write
// (the pass is refused there in its own words). Raises FileError, naming the cleaned slip
// (takeForFolder: the folder), where the lock file can't be opened or locked: a lock file that
// this user may not write, a link or no regular file.
inline constexpr const char* lockFileName = ".slip-clean.lock";
class CleanedSlipLock {
  public:
    static std::optional<CleanedSlipLock> take(const std::filesystem::path& cleanedSlip,
                                               const SystemCalls& calls = standardSystemCalls());
    // The same lock, for every pair a run cleans in `folder`.
    static std::optional<CleanedSlipLock>
    takeForFolder(const std::filesystem::path& folder,
                  const SystemCalls& calls = standardSystemCalls());
    CleanedSlipLock(CleanedSlipLock&& other) noexcept;
    CleanedSlipLock& operator=(CleanedSlipLock&& other) noexcept;
    ~CleanedSlipLock();

  private:
    friend class FolderNotes;
    static std::optional<CleanedSlipLock> takeIn(const std::filesystem::path& target,
                                                 bool targetIsTheFolder, const SystemCalls& calls);
    CleanedSlipLock(const SystemCalls& calls, int lockFile) : calls_(&calls), lockFile_(lockFile) {}
    const SystemCalls* calls_;
    int lockFile_; // -1: nothing is locked
};

// A run's memory of a folder, kept in the lock file of the lock `lock` (which must outlive it)
// for the next holder: only those who may write the folder can read or change it.
class FolderNotes {
  public:
    explicit FolderNotes(const CleanedSlipLock& lock) : lock_(&lock) {}
    static constexpr std::size_t limit = 64 * 1024;
    // What the last holder of the lock left (at most `limit` bytes); "" where nothing is locked.
    std::string read() const;
    // Leaves `notes` for the next holder, in place of what was there. Best effort: a failure
    // (a full disk) leaves what was there, or nothing; nothing is kept where nothing is locked,
    // or for notes over `limit` bytes.
    void keep(std::string_view notes) const;

  private:
    const CleanedSlipLock* lock_;
};

// A folder that cleaned pairs are moved into, so that a drop folder holds only what is still
// to clean (and a consumer may take the cleaned slip away). Looked up by the link rule a pass
// looks names up by; raises std::system_error where it can't be opened.
class NotArchived : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
class ArchiveFolder {
  public:
    explicit ArchiveFolder(const std::filesystem::path& folder,
                           const SystemCalls& calls = standardSystemCalls());
    // Raises NotArchived where slips of `dropFolder` can't be moved here in one step: another
    // file system (a move would be a copy), or the drop folder itself.
    void checkBeside(const std::filesystem::path& dropFolder) const;
    // Moves the done and the new slip of `paths` (and the cleaned slip, with `withCleanedSlip`)
    // here under their own names, each in one step, and flushes both folders; returns where
    // they went. Only slips that the cleaned slip's record proves it was cleaned from, none
    // changed since (alreadyCleaned): a slip saved again stays to be cleaned. Raises
    // NotArchived, saying what stays where, where that is not so or a name here is taken by
    // another file; what was moved before stays moved.
    std::vector<std::filesystem::path> take(const SlipPaths& paths, bool withCleanedSlip) const;

    ~ArchiveFolder();
    ArchiveFolder(ArchiveFolder&&) noexcept;
    ArchiveFolder& operator=(ArchiveFolder&&) noexcept;

  private:
    struct Opened; // the folder as opened, and its identity
    const SystemCalls* calls_;
    std::filesystem::path shown_;
    std::unique_ptr<Opened> opened_;
};

// Puts back the cleaned slip that the last pass over `cleanedSlip` replaced, in one step (the
// version kept beside it renamed over it), and flushes the folder; returns the cleaned slip's
// full path. Refused (FileProblem::nothingToUndo, naming the file and why) where no earlier
// version was kept, the one kept is not the file that pass replaced, or the cleaned slip was
// changed since that pass wrote it. The name is looked up as a pass looks it up.
std::filesystem::path undoLastPass(const std::filesystem::path& cleanedSlip,
                                   const SystemCalls& calls = standardSystemCalls());
// Whether undoLastPass would put an earlier cleaned slip back now.
bool canUndoLastPass(const std::filesystem::path& cleanedSlip,
                     const SystemCalls& calls = standardSystemCalls());

// What kind of failure ended a pass, for a caller that acts on it (a script's exit status).
enum class PassFailure {
    inputUnreadable,     // a slip is missing, can't be read, is no regular file, or is behind a
                         // link that is not followed
    inputNotSlipText,    // a slip is not slip text, or holds a line the pass can't work with
    outputUnwritable,    // the cleaned slip can't be written: its folder, its protection, a
                         // full disk
    changedWhileRunning, // a slip, or the cleaned slip's name, changed during the pass: run
                         // again
    notAPair,            // the two slips are no done and new slip of one pair: nothing was read
    anotherRunBusy,      // another run held the folder's lock: nothing was read or written
    outOfMemory,         // not enough memory for the pass: nothing was written
    other,               // anything else
};
// `paths` as the pass was given them.
PassFailure failureOf(const std::exception& error, const SlipPaths& paths);

// Writes `file` (a file of the user's own, such as the window's messages) by the rules the
// cleaned slip is written by: the bytes `produce` hands to its writer replace the file in one
// step, so an error leaves an earlier file whole; a symbolic link on the way that someone else
// may have put there is refused; none of `slips`, and no file named like a slip, is written.
// Raises std::system_error naming the file and the reason.
void saveFile(const std::filesystem::path& file,
              const std::function<void(const ByteWriter&)>& produce,
              std::span<const std::filesystem::path> slips = {},
              const SystemCalls& calls = standardSystemCalls());

// A report file that can't be written; what() names it in full and says why.
class ReportNotOpened : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// Opens `file` for writing a report into (slip-clean's --report), emptied, made where it is
// missing (0666 less the umask): its folder looked up by the link rule a slip's name is, never
// through a link at its own name (another user's link must not lead the report over a file of
// the user's), and without waiting for a FIFO's reader. Refused where it is no regular file or
// FIFO, or is one of `neverWritten` (the slips of the run). Raises ReportNotOpened: "cannot
// write the report to '<full path>': <why>", or "cannot write the report into the folder
// '<full path>' (at the symbolic link …): …" for a link on the way that may be someone else's.
std::FILE* openReportStream(const std::filesystem::path& file,
                            std::span<const std::filesystem::path> neverWritten,
                            const SystemCalls& calls = standardSystemCalls());

// Where `file` leads if it is a symbolic link (its full path), for a prompt that says so.
std::optional<std::filesystem::path> linkLeadsTo(const std::filesystem::path& file);

// Makes `folder` the working folder, looked up as a slip's name is: a symbolic link on the way
// that someone else may have put there is refused, so that another user's link can't send a
// pass's relative names, and the files it writes, into a folder of the user's. Raises
// std::system_error "cannot change to the folder '<full path>': <reason>".
void changeWorkingFolder(const std::filesystem::path& folder,
                         const SystemCalls& calls = standardSystemCalls());

// What to tell the user of a file that PassResult::unprovenLeftovers names.
std::string unprovenLeftoverWarning(const std::filesystem::path& file);

// What a finished pass means for the operator, decided once for the window and the command
// line, which only put it in words of their own.
enum class PassVerdict {
    removed,      // item groups were removed
    namesNoItems, // the done slip names no items: nothing to remove (saved as "ANSI"?)
    noneFound,    // none of the done slip's items is in the new slip (another week's?)
    cancelled,    // stopped on request: nothing was written
};
PassVerdict verdictOf(const PassResult& result);

// Why a pass removed nothing, and what to check, for the verdicts namesNoItems and noneFound:
// "the done slip's one item is not in the new slip", "Is the done slip of the same week as
// the new slip?". `number` writes a count as the caller shows numbers.
struct NothingRemoved {
    std::string why;
    std::string check;
};
NothingRemoved nothingRemoved(const RemovalCounts& counts,
                              const std::function<std::string(std::size_t)>& number);

} // namespace slip_cleaning
