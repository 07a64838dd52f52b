// One press, as every front end runs it: the folder's lock waited for, the checks before the
// pass, the pass, and what its outcome means, typed; and undoing it. A front end only puts a
// report in words of its own.
#pragma once

#include "slip_cleaning/operations/operations.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace slip_cleaning {

// What a press tells its front end while it runs, on the press's thread. Each does nothing
// unless a front end says otherwise.
class PassObserver {
  public:
    virtual ~PassObserver() = default;
    // An entry of the done slip that removed no item group (a console shows "Not found: "
    // and the entry).
    virtual void notFound(std::u16string_view /*entry*/) {}
    // The pass wrote the cleaned slip (a console shows "Ready...").
    virtual void ready() {}
    // Another run holds the lock of `folder`: the press waits for it, at most `longest` (none:
    // as long as it takes).
    virtual void waitingForLock(const std::filesystem::path& /*folder*/,
                                std::optional<std::chrono::milliseconds> /*longest*/) {}
};

// What one press is asked to do.
struct PressRequest {
    SlipPaths slips;
    PassOptions options{};
    // How long to wait for another run that holds the folder's lock: none waits as long as it
    // takes, 0 not at all.
    std::optional<std::chrono::milliseconds> lockWait = std::chrono::seconds(3);
    // The caller holds the folder's lock for all its presses (a run over every pair).
    bool lockHeld = false;
    // The operator agreed to replace a cleaned slip that holds what no press left there (it is
    // kept for Undo all the same); unless so, such a press stops before it reads anything.
    bool replaceConfirmed = false;
    // A slip that changed more recently than this may still be arriving: the press waits for
    // a later one, reading nothing. 0 takes every slip as it stands.
    std::chrono::milliseconds minimumAge{0};
    // These very slips cleaned already, none of the three changed since: nothing is done.
    bool skipIfCleaned = false;
};

// How a press ended.
enum class PressEnding {
    cleaned,            // the pass ran to its end: see PressReport::verdict
    writtenNotOnDisk,   // the cleaned slip is in place, but its folder could not be flushed
    cancelled,          // stopped on request (while it waited, or during the pass)
    skipped,            // skipIfCleaned, and these very slips were cleaned already
    waiting,            // a slip may still be arriving: nothing was read or written
    confirmationNeeded, // the cleaned slip holds someone's work, and replacing it was not agreed
    failed,             // see PressReport::failure
};

// Why a press failed.
struct PressFailure {
    PassFailure kind = PassFailure::other;
    // The error's own words; for notAPair the reason alone; "" for anotherRunBusy (a front end
    // names the folder of the slips it pressed).
    std::string message;
    std::error_code code{}; // the file problem or system error, where there is one
};

// What a press did, for a front end to put in words.
struct PressReport {
    PressEnding ending = PressEnding::failed;
    // The pass's own result, where it ran (cleaned, or cancelled during the pass).
    std::optional<PassResult> result;
    // cleaned: removed, or why nothing was (namesNoItems, noneFound); cancelled otherwise.
    PassVerdict verdict = PassVerdict::cancelled;
    // The warnings, each where it applies:
    // - these very slips were cleaned already, at this time, and none changed since (cleaned:
    //   cleaned once more; skipped: left as they are);
    std::optional<std::chrono::system_clock::time_point> cleanedAlreadyAt;
    // - items were removed, but the slips' names carry two weeks;
    std::string weeksDiffer;
    // - items were removed, but most of the done slip's items are not in the new slip (more
    //   than half of its entries found nothing): a done slip of another week, mostly;
    bool mostItemsNotFound = false;
    // - the earlier cleaned slip was not kept, and why: the press can't be undone;
    std::string earlierNotKept;
    // - files named like a killed pass's temporary files that nothing proves are one;
    std::vector<std::filesystem::path> unprovenLeftovers;
    // - waiting: the slip that may still be arriving.
    std::optional<ArrivingSlip> arriving;
    // cancelled: while it waited for another run's lock, reading nothing.
    bool cancelledWhileWaiting = false;
    // anotherRunBusy: how long it waited (0: not at all).
    std::chrono::milliseconds waited{0};
    std::optional<PressFailure> failure;
    // The press kept the cleaned slip it replaced: Undo brings it back.
    bool canUndo = false;
};

// Runs one press: the names checked (two slips of one pair, none that no pass reads), the
// folder's lock waited for, the slips checked (arriving, cleaned already, a cleaned slip with
// someone's work), the pass, and its outcome. Every failure a pass or the file system raises
// is in the report; what else the front end's own writer raises leaves through here, the lock
// let go. `control` follows the pass and stops it (and the wait for the lock).
PressReport pressSlips(const PressRequest& request, PassObserver& observer, PassControl& control);

// What the pass's `result` over `slips` means: its ending, verdict and warnings, as pressSlips
// reports them.
PressReport reportOfPass(PassResult result, const SlipPaths& slips);

// Whether `request` would stop for the operator's word before it reads anything: the cleaned
// slip holds what no press left there, and replacing it was not agreed yet. Only looks.
bool pressNeedsConfirmation(const PressRequest& request);

// How a wait for a folder's lock ended.
struct FolderLockWait {
    std::optional<CleanedSlipLock> lock; // locked
    bool cancelled = false;              // stopped on request while it waited
    std::chrono::milliseconds waited{0}; // busy: how long it waited
};
// Takes the lock of `folder` for a run over all its pairs (CleanedSlipLock::takeForFolder), and
// where another run holds it, says so to `observer` and tries again every 100 ms, for at most
// `longest` (none: as long as it takes, 0: not at all), or until `control` asks to stop.
FolderLockWait waitForFolderLock(const std::filesystem::path& folder,
                                 std::optional<std::chrono::milliseconds> longest,
                                 PassObserver& observer, const PassControl& control,
                                 const PassOptions& options = {});

enum class UndoEnding {
    undone,           // `restored` is back as it was before the last press
    writtenNotOnDisk, // back, but its folder could not be flushed
    busy,             // another run holds the folder's lock
    cancelled,        // stopped on request while it waited for the lock
    nothingToUndo,    // no earlier version is kept, or none that may safely come back: see
                      // `message` (information, not a failure of the undo)
    failed,           // it could not be done: see `message`
};
struct UndoReport {
    UndoEnding ending = UndoEnding::failed;
    std::filesystem::path restored; // undone: the cleaned slip's full path
    bool moreToUndo = false;        // an undo now would go back one more press
    std::string message;            // the error's own words, where there is one
    std::chrono::milliseconds waited{0};
};
// Puts back what the last press over `cleanedSlip` replaced, under the folder's lock (an undo
// in the middle of another run's pass would put back what that pass replaces), waiting for
// another run as `lockWait` says.
UndoReport undoPress(const std::filesystem::path& cleanedSlip,
                     std::optional<std::chrono::milliseconds> lockWait, PassObserver& observer,
                     PassControl& control, const PassOptions& options = {});

} // namespace slip_cleaning
