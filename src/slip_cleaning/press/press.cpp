// One press, as every front end runs it.
#include "slip_cleaning/press/press.hpp"

#include <thread>

namespace slip_cleaning {

namespace {

using std::chrono::milliseconds;

// The pass speaks in its console lines; here, once, they become the observer's events.
ConsolePrinter printerFor(PassObserver& observer) {
    // The observer is captured by reference, so it must outlive the printer. Lines that match
    // neither test are dropped, and notFound is handed the text after the prefix.
    return [&observer](std::u16string_view line) {
        if (line.starts_with(notFoundPrefix)) {
            observer.notFound(line.substr(notFoundPrefix.size()));
        } else if (line == readyLine) {
            observer.ready();
        }
    };
}

// Takes the lock with `take`, and where another run holds it, says so to `observer` (naming
// `folder`) and tries again every 100 ms, for at most `longest` (none: as long as it takes, 0:
// not at all), or until `control` asks to stop.
FolderLockWait waitForLock(const std::function<std::optional<CleanedSlipLock>()>& take,
                           const std::filesystem::path& folder, std::optional<milliseconds> longest,
                           PassObserver& observer, const PassControl& control) {
    // The first try comes before the observer hears anything, so a free lock causes no waiting
    // event. With a limit of 0 a held lock returns here at once, neither cancelled nor announced.
    FolderLockWait wait;
    wait.lock = take();
    if (wait.lock || (longest && longest->count() == 0)) {
        return wait;
    }
    observer.waitingForLock(folder, longest);
    const auto start = std::chrono::steady_clock::now();
    // Without a limit this deadline equals the start and means nothing; the loop reads it only
    // behind a test of `longest`.
    const auto deadline = start + longest.value_or(milliseconds(0));
    while (!wait.lock) {
        // Asked before the deadline, so a stop request wins where both hold in the same round.
        if (control.cancelRequested()) {
            wait.cancelled = true;
            return wait;
        }
        // The deadline is looked at only between tries, so the wait may overrun it by about one
        // sleep: with 250 ms the tries fall near 0, 100, 200 and 300 ms, and then it gives up.
        // What is reported as waited is the limit (250), not the time measured.
        if (longest && std::chrono::steady_clock::now() >= deadline) {
            wait.waited = std::chrono::duration_cast<milliseconds>(*longest);
            return wait;
        }
        std::this_thread::sleep_for(milliseconds(100));
        wait.lock = take();
    }
    return wait;
}

PressReport ended(PressEnding ending) {
    PressReport report;
    report.ending = ending;
    return report;
}

// The code stays empty for exceptions that carry none; the message is then all that tells what
// went wrong.
PressReport failed(PassFailure kind, std::string message, std::error_code code = {}) {
    PressReport report = ended(PressEnding::failed);
    report.failure = PressFailure{kind, std::move(message), code};
    return report;
}

// The steps of a press once the names are known to be a pair's: each may end it.
PressReport pressPair(const PressRequest& request, PassObserver& observer, PassControl& control) {
    const SystemCalls& calls = *request.options.calls;
    const SlipPaths& slips = request.slips;
    // A pass that writes into `writeInto` leaves the cleaned slip alone, so it takes no lock, is
    // never skipped as cleaned and never asks for confirmation.
    const bool writesFile = !request.options.writeInto;
    // A slip the pass would never read (/dev/stdin) is refused before the cleaned slip's
    // folder is touched.
    checkSlipNames(slips, calls);
    // Declared outside the block so that the lock stays held through the checks below and the pass
    // itself, until this function returns. With `lockHeld` it stays empty, and the caller must
    // keep its own lock for the whole call.
    std::optional<CleanedSlipLock> lock;
    if (writesFile && !request.lockHeld) {
        FolderLockWait wait =
            waitForLock([&] { return CleanedSlipLock::take(slips.cleanedSlip, calls); },
                        slips.cleanedSlip.parent_path(), request.lockWait, observer, control);
        // A cancelled wait has no lock either, so it must be told apart before the test for a busy
        // run.
        if (wait.cancelled) {
            PressReport report = ended(PressEnding::cancelled);
            report.cancelledWhileWaiting = true;
            return report;
        }
        if (!wait.lock) {
            PressReport report = failed(PassFailure::anotherRunBusy, {});
            report.waited = wait.waited;
            return report;
        }
        lock = std::move(wait.lock);
    }
    // Looked at after the wait for the lock, with the clock read anew, so that the slip's age is
    // judged as it is now and not as it was before a long wait.
    if (std::optional<ArrivingSlip> arriving =
            slipStillArriving(slips, request.minimumAge, std::chrono::system_clock::now(), calls)) {
        PressReport report = ended(PressEnding::waiting);
        report.arriving = std::move(arriving);
        return report;
    }
    // Comes before the confirmation, so a pair skipped as cleaned never leads to a question.
    if (writesFile && request.skipIfCleaned) {
        if (const auto cleanedAt = alreadyCleaned(slips, calls)) {
            PressReport report = ended(PressEnding::skipped);
            report.cleanedAlreadyAt = cleanedAt;
            return report;
        }
    }
    // Checked again under the lock: the slip may have been edited since the operator agreed.
    if (pressNeedsConfirmation(request)) {
        // Nothing is cleaned at this point; a caller goes on by pressing again with
        // `replaceConfirmed` set.
        return ended(PressEnding::confirmationNeeded);
    }
    return reportOfPass(cleanPackingSlip(slips, printerFor(observer), &control, request.options),
                        slips);
}

} // namespace

PressReport reportOfPass(PassResult result, const SlipPaths& slips) {
    PressReport report = ended(result.outcome == PassOutcome::cancelled ? PressEnding::cancelled
                                                                        : PressEnding::cleaned);
    report.verdict = verdictOf(result);
    // For a cancelled pass the fields set in this block keep their defaults; only the verdict and
    // the result are filled in.
    if (report.ending == PressEnding::cleaned) {
        report.cleanedAlreadyAt = result.alreadyCleanedAt;
        if (report.verdict == PassVerdict::removed) {
            report.weeksDiffer = weekMismatch(slips.doneSlip, slips.newSlip);
            // More than half, strictly, without division: 5 of 10 gives 10 > 10, false, and 6 of
            // 10 gives 12 > 10, true. With no entries it is false.
            report.mostItemsNotFound = 2 * result.counts.notFound > result.counts.entries;
        }
        report.earlierNotKept = result.earlierNotKept;
        report.unprovenLeftovers = result.unprovenLeftovers;
        report.canUndo = result.earlierKept;
    }
    // Moved last, because the fields above are read from `result`.
    report.result = std::move(result);
    return report;
}

FolderLockWait waitForFolderLock(const std::filesystem::path& folder,
                                 std::optional<milliseconds> longest, PassObserver& observer,
                                 const PassControl& control, const PassOptions& options) {
    return waitForLock([&] { return CleanedSlipLock::takeForFolder(folder, *options.calls); },
                       folder, longest, observer, control);
}

bool pressNeedsConfirmation(const PressRequest& request) {
    // The two flags are tested first, so the cleaned slip is looked at only where the answer
    // depends on it.
    return !request.options.writeInto && !request.replaceConfirmed &&
           cleanedSlipChangedSincePress(request.slips.cleanedSlip, *request.options.calls);
}

PressReport pressSlips(const PressRequest& request, PassObserver& observer, PassControl& control) {
    try {
        // An empty answer means the names fit together. This runs before the lock is asked for, so
        // a wrong pair fails without waiting.
        if (const std::string wrong = wrongPair(request.slips, *request.options.calls);
            !wrong.empty()) {
            return failed(PassFailure::notAPair, wrong);
        }
        return pressPair(request, observer, control);
    } catch (const ReplacedWithoutFolderSync& error) {
        // Handlers are tried in order, so this one stands before the general ones: the cleaned
        // slip was replaced, and the ending must say so instead of reporting a plain failure.
        PressReport report = ended(PressEnding::writtenNotOnDisk);
        report.failure = PressFailure{PassFailure::other, error.what(), error.code()};
        return report;
    } catch (const std::system_error& error) {
        return failed(failureOf(error, request.slips), error.what(), error.code());
    } catch (const std::exception& error) {
        return failed(failureOf(error, request.slips), error.what());
    }
}

UndoReport undoPress(const std::filesystem::path& cleanedSlip, std::optional<milliseconds> lockWait,
                     PassObserver& observer, PassControl& control, const PassOptions& options) {
    const SystemCalls& calls = *options.calls;
    UndoReport report;
    try {
        // Lives to the end of the try block, so one lock covers both the undo and the question
        // whether more can be undone.
        const FolderLockWait wait =
            waitForLock([&] { return CleanedSlipLock::take(cleanedSlip, calls); },
                        cleanedSlip.parent_path(), lockWait, observer, control);
        if (!wait.lock) {
            report.ending = wait.cancelled ? UndoEnding::cancelled : UndoEnding::busy;
            report.waited = wait.waited;
            return report;
        }
        report.restored = undoLastPass(cleanedSlip, calls);
        // Asked after the restore, so it tells of a further undo and not of the one just made.
        report.moreToUndo = canUndoLastPass(cleanedSlip, calls);
        report.ending = UndoEnding::undone;
    } catch (const ReplacedWithoutFolderSync& error) {
        report.ending = UndoEnding::writtenNotOnDisk;
        report.message = error.what();
    } catch (const std::system_error& error) {
        // Having nothing to undo arrives as an exception too, and its code alone sets it apart
        // from a real failure.
        report.ending = error.code() == FileProblem::nothingToUndo ? UndoEnding::nothingToUndo
                                                                   : UndoEnding::failed;
        report.message = error.what();
    } catch (const std::exception& error) {
        report.ending = UndoEnding::failed;
        report.message = error.what();
    }
    return report;
}

} // namespace slip_cleaning
