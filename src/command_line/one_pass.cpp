// One pass of slip-clean over one set of slips.
#include "one_pass.hpp"

#include "progress_line.hpp"
#include "report_text.hpp"
#include "slip_clean.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace slip_command_line {

namespace {

// The signal that asked to stop (0: none yet), and the pass it stops, while one runs. The
// handler sets the signal first and then stops the pass; the pass is published first and then
// checks the signal: either way, a signal that comes while a pass starts stops it.
std::atomic<int> stopSignal{0};
std::atomic<slip_cleaning::PassControl*> runningPass{nullptr};
static_assert(std::atomic<int>::is_always_lock_free &&
              std::atomic<slip_cleaning::PassControl*>::is_always_lock_free);

std::string plural(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Each kind of failure's exit status: the one table of them.
int statusOf(slip_cleaning::PassFailure failure) {
    switch (failure) {
    case slip_cleaning::PassFailure::inputUnreadable:
        return inputUnreadable;
    case slip_cleaning::PassFailure::inputNotSlipText:
        return inputNotSlipText;
    case slip_cleaning::PassFailure::outputUnwritable:
        return outputUnwritable;
    case slip_cleaning::PassFailure::changedWhileRunning:
        return changedWhileRunning;
    case slip_cleaning::PassFailure::notAPair:
        return inputNotSlipText;
    case slip_cleaning::PassFailure::anotherRunBusy:
        return anotherRunBusy;
    case slip_cleaning::PassFailure::outOfMemory:
    case slip_cleaning::PassFailure::other:
        break;
    }
    return nothingWritten;
}

// Standard output refused the cleaned slip (--out -).
struct CleanedSlipNotWritten {
    int error;
};

// A stop signal came while standard output would take no more (a reader that stalled).
struct StoppedWhileWriting {};

// Writes the cleaned slip's bytes to standard output as they come. A signal that interrupts a
// write to a stalled reader ends the run if it asks to stop; any other is retried.
void writeToStandardOutput(std::FILE* out, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const std::ptrdiff_t wrote = slip_cleaning::environment::writeToStream(out, bytes, count);
        if (wrote < 0 && errno == EINTR) {
            if (stoppingSignal() != 0) {
                throw StoppedWhileWriting{};
            }
            continue;
        }
        if (wrote <= 0) {
            throw CleanedSlipNotWritten{wrote == 0 ? EIO : errno};
        }
        bytes += wrote;
        count -= static_cast<std::size_t>(wrote);
    }
}

// "10 seconds", "2.5 seconds", "1 second".
std::string secondsText(std::chrono::milliseconds length) {
    const long long ms = length.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0') {
            fraction.pop_back();
        }
        text += "." + fraction;
    }
    return text + (ms == 1000 ? " second" : " seconds");
}

// The length as a JSON number of seconds.
std::string jsonSeconds(std::chrono::milliseconds length) {
    const std::string text = secondsText(length);
    return text.substr(0, text.find(' '));
}

// A moment as ISO 8601 local time with its offset from UTC: "2027-01-03T12:25:53+01:00".
std::string isoTime(std::chrono::system_clock::time_point when) {
    const std::time_t at = std::chrono::system_clock::to_time_t(when);
    const std::tm local = slip_cleaning::environment::localTime(at);
    char text[40] = "";
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string iso(text);
    if (iso.size() >= 5) {
        iso.insert(iso.size() - 2, ":"); // +0100 → +01:00
    }
    return iso;
}

// When a pass of these very slips wrote the cleaned slip, as local time.
std::string shownTime(std::chrono::system_clock::time_point when) {
    const std::time_t at = std::chrono::system_clock::to_time_t(when);
    char text[32] = "";
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&at));
    return text;
}

// How a pass ended, for its summary.
struct Ending {
    std::string outcome; // "cleaned", "nothingRemoved", "skipped", "busy", "failed", "cancelled"
    int status = success;
    std::optional<slip_cleaning::PassResult> result;
    std::string error;
    std::string cleanedAt{}; // skipped: when these very slips were cleaned
    std::optional<slip_cleaning::ArrivingSlip> arriving{}; // waiting: the slip that may be
};

// The pass's record in the JSON report.
std::string jsonSummary(const Ending& ending, const slip_cleaning::SlipPaths& paths,
                        const CommandLineOptions& options, std::chrono::milliseconds minimumAge) {
    JsonFields fields = {
        {"outcome", jsonString(ending.outcome)},
        {"status", std::to_string(ending.status)},
        {"dryRun", options.dryRun ? "true" : "false"},
    };
    addNameField(fields, "doneSlip", fullPath(paths.doneSlip));
    addNameField(fields, "newSlip", fullPath(paths.newSlip));
    if (options.cleanedToStandardOutput) {
        fields.emplace_back("cleanedSlip", "null");
    } else {
        addNameField(fields, "cleanedSlip", fullPath(paths.cleanedSlip));
    }
    if (ending.result) {
        const slip_cleaning::RemovalCounts& counts = ending.result->counts;
        fields.emplace_back("entries", std::to_string(counts.entries));
        fields.emplace_back("removed", std::to_string(counts.removedGroups));
        fields.emplace_back("notFound", std::to_string(counts.notFound));
    }
    if (!ending.cleanedAt.empty()) {
        fields.emplace_back("cleanedAt", jsonString(ending.cleanedAt));
    }
    if (ending.arriving) {
        addNameField(fields, "arrivingSlip", ending.arriving->slip.string());
        fields.emplace_back("changedAt", jsonString(isoTime(ending.arriving->changedAt)));
        fields.emplace_back("minimumAge", jsonSeconds(minimumAge));
    }
    if (!ending.error.empty()) {
        fields.emplace_back("error", jsonString(ending.error));
    }
    return jsonRecord("pass", fields);
}

// The one line of --all for a pass, or --summary's line.
std::string textSummary(const Ending& ending, const slip_cleaning::SlipPaths& paths,
                        const CommandLineOptions& options, bool onePairLine,
                        std::chrono::milliseconds minimumAge) {
    const std::string cleaned = options.cleanedToStandardOutput
                                    ? std::string("standard output")
                                    : "'" + fullPath(paths.cleanedSlip) + "'";
    if (ending.arriving) {
        return "waiting: " + cleaned + " is not written: '" + ending.arriving->slip.string() +
               "' changed at " + shownTime(ending.arriving->changedAt) +
               " and may still be arriving; a run cleans its pair once both slips stood " +
               "unchanged for " + secondsText(minimumAge) + " (--min-age)";
    }
    if (ending.outcome == "skipped") {
        return "skipped: " + cleaned + ", cleaned from these very slips at " + ending.cleanedAt +
               "; none of the three changed since";
    }
    if (!ending.result) {
        return ending.outcome + ": " + cleaned + " (status " + std::to_string(ending.status) + ")";
    }
    const slip_cleaning::RemovalCounts& counts = ending.result->counts;
    if (!options.dryRun && !onePairLine) {
        return "Summary: removed " + plural(counts.removedGroups, "item group", "item groups") +
               ", " + std::to_string(counts.notFound) + " not found, written to " +
               (options.cleanedToStandardOutput ? std::string("standard output")
                                                : ending.result->cleanedSlip.string());
    }
    return (options.dryRun ? std::string(onePairLine ? "" : "Summary: ") + "dry run, " +
                                 ending.outcome + ": would write "
                           : ending.outcome + ": written to ") +
           cleaned + ", removed " + plural(counts.removedGroups, "item group", "item groups") +
           ", " + std::to_string(counts.notFound) + " not found";
}

} // namespace

void reportError(std::FILE* err, std::string_view message) {
    const std::string line = std::string(programName) + ": " + escapedControls(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), err);
    std::fflush(err);
}

void warn(const PassStreams& streams, const std::string& message,
          std::initializer_list<std::filesystem::path> files) {
    if (streams.warnings == nullptr || streams.warnings->firstTime(message, files)) {
        reportError(streams.err, "warning: " + message);
    }
}

void stopPassForSignal(int signal) noexcept {
    stopSignal.store(signal);
    if (slip_cleaning::PassControl* pass = runningPass.load()) {
        pass->requestCancel();
    }
}

int stoppingSignal() noexcept {
    return stopSignal.load();
}

StoppablePass::StoppablePass(slip_cleaning::PassControl& control) {
    runningPass.store(&control);
    if (stopSignal.load() != 0) {
        control.requestCancel();
    }
}

StoppablePass::~StoppablePass() {
    runningPass.store(nullptr);
}

LockWaitReporter::LockWaitReporter(std::string intoWhat, const CommandLineOptions& options,
                                   const PassStreams& streams)
    : intoWhat_(std::move(intoWhat)), options_(options), streams_(streams) {}

void LockWaitReporter::waitingForLock(const std::filesystem::path& folder,
                                      std::optional<std::chrono::milliseconds> longest) {
    // Said wherever standard error goes (a terminal or a job's log), so that a waiting run is
    // seen waiting; --quiet, as a scheduled job asks, keeps it to the failure if it comes.
    if (!options_.quiet) {
        reportError(streams_.err, "waiting for another run that is cleaning into " + intoWhat_ +
                                      (longest ? " (at most " + secondsText(*longest) + ")" : ""));
    }
    if (options_.json) {
        JsonFields fields;
        addNameField(fields, "folder", fullPath(folder));
        fields.emplace_back("longestWait", longest ? jsonSeconds(*longest) : std::string("null"));
        const std::string record = jsonRecord("wait", fields) + "\n";
        std::fwrite(record.data(), 1, record.size(), streams_.out);
        std::fflush(streams_.out);
    }
}

std::string LockWaitReporter::busyMessage(std::chrono::milliseconds waited) const {
    if (waited.count() == 0) {
        return "another run is cleaning into " + intoWhat_ + "; nothing was read or written";
    }
    return "another run has been cleaning into " + intoWhat_ + " for longer than " +
           secondsText(waited) + " (--wait); nothing was read or written";
}

namespace {

std::chrono::milliseconds minimumAgeFor(const CommandLineOptions& options, bool underAll) {
    return options.minimumAge.value_or(underAll ? std::chrono::milliseconds(defaultMinimumAge)
                                                : std::chrono::milliseconds(0));
}

// What a pass prints while it runs, and its summary afterwards: console lines (or JSON
// records) on the report's stream, errors and warnings and the progress line on standard
// error. A report that can't be written does not stop the pass: the cleaned slip is the work.
class PassReport : public LockWaitReporter {
  public:
    PassReport(const CommandLineOptions& options, const slip_cleaning::SlipPaths& paths,
               const PassStreams& streams, bool onePairLine)
        : LockWaitReporter("the folder of '" + fullPath(paths.cleanedSlip) + "'", options, streams),
          onePairLine_(onePairLine), doneShown_(fullPath(paths.doneSlip)), console_(streams.out) {
        startProgress();
    }

    void notFound(std::u16string_view entry) override {
        if (options_.json) {
            // Each entry with the done slip it comes from: runs that share a stream stay apart.
            JsonFields fields = {{"entry", jsonString(slip_cleaning::toUtf8(entry))}};
            addNameField(fields, "doneSlip", doneShown_);
            printRecord(jsonRecord("notFound", fields));
        } else if (!options_.quiet && !onePairLine_) {
            std::u16string line(slip_cleaning::notFoundPrefix);
            line += entry;
            printLine(slip_cleaning::toUtf8(line));
        }
    }
    // A dry run wrote nothing, so it ends with its summary line, not "Ready...".
    void ready() override {
        if (!options_.json && !options_.quiet && !onePairLine_ && !options_.dryRun) {
            printLine(slip_cleaning::toUtf8(slip_cleaning::readyLine));
        }
    }

    void showProgress(const slip_cleaning::PassProgress& reached) {
        if (progress_) {
            progress_->show(reached);
        }
    }
    // What the pass printed goes out before a message on standard error.
    void flush() {
        noteOutputError(toTerminal([&] { return console_.flush(); }));
    }
    void error(std::string_view message) {
        flush();
        reportError(streams_.err, message);
    }
    // Text from a slip or a name may hold controls, whatever reads the report (a terminal, or
    // a log shown on one later): they are escaped. A JSON record escapes its own.
    void printLine(const std::string& line) { printRecord(escapedControls(line)); }
    void printRecord(const std::string& record) {
        noteOutputError(toTerminal([&] { return console_.printUtf8(record); }));
    }
    // The first refusal of the report's stream, 0 if none.
    int outputError() const { return outputError_; }

  private:
    void startProgress() {
        const bool errIsTerminal = slip_cleaning::environment::isTerminal(streams_.err);
        // A terminal that can't move back along a line ("dumb": an editor's shell buffer) gets
        // progress only when asked, a line at a time; --quiet asks for none unless --progress
        // does.
        const char* const terminalType = std::getenv("TERM");
        const bool redrawable =
            errIsTerminal && !(terminalType != nullptr && std::string_view(terminalType) == "dumb");
        using Progress = CommandLineOptions::Progress;
        if (options_.progress == Progress::always ||
            (options_.progress == Progress::onTerminal && redrawable && !options_.quiet)) {
            using namespace std::chrono_literals;
            progress_.emplace(streams_.err, redrawable,
                              options_.progress == Progress::always ? 0ms : 1000ms,
                              [this] { console_.flush(); });
        }
    }
    // What goes to the terminal while the progress line may stand there erases it first.
    template <class Write> bool toTerminal(Write&& write) {
        return progress_ ? progress_->writing(write) : write();
    }
    void noteOutputError(bool written) {
        if (!written && outputError_ == 0) {
            outputError_ = errno != 0 ? errno : EIO;
        }
    }

    const bool onePairLine_;
    const std::string doneShown_;
    slip_cleaning::ConsoleLineWriter console_;
    std::optional<ProgressLine> progress_;
    int outputError_ = 0;
};

// The press a pass of slip-clean asks for.
slip_cleaning::PressRequest requestFor(const CommandLineOptions& options,
                                       const slip_cleaning::SlipPaths& paths,
                                       const PassStreams& streams, bool onePairLine,
                                       bool folderLocked, const slip_cleaning::SystemCalls& calls) {
    slip_cleaning::PressRequest request;
    request.slips = paths;
    request.options.calls = &calls;
    if (options.dryRun || options.cleanedDiscarded) {
        request.options.writeInto = [](const std::uint8_t*, std::size_t) {};
    } else if (options.cleanedToStandardOutput) {
        request.options.writeInto = [out = streams.cleaned](const std::uint8_t* bytes,
                                                            std::size_t count) {
            writeToStandardOutput(out, bytes, count);
        };
    }
    request.lockWait = options.longestWait;
    request.lockHeld = folderLocked;
    // A cleaned slip with someone's work in it is kept for --undo, and replaced.
    request.replaceConfirmed = true;
    request.minimumAge = minimumAgeFor(options, onePairLine);
    request.skipIfCleaned = options.skipCleaned;
    return request;
}

// A failed press's ending, said on standard error.
Ending failedEnding(const slip_cleaning::PressFailure& failure,
                    const slip_cleaning::SlipPaths& paths, std::chrono::milliseconds waited,
                    PassReport& report) {
    using slip_cleaning::PassFailure;
    std::string message = failure.message;
    switch (failure.kind) {
    case PassFailure::notAPair:
        message += "; nothing was read or written";
        break;
    case PassFailure::anotherRunBusy:
        message = report.busyMessage(waited);
        reportError(report.streams().err, message);
        return {"busy", anotherRunBusy, std::nullopt, message};
    case PassFailure::outOfMemory:
        message = "not enough memory to clean '" + fullPath(paths.newSlip) +
                  "' with the done slip '" + fullPath(paths.doneSlip) + "'; nothing was written";
        break;
    case PassFailure::outputUnwritable:
        if (failure.code == slip_cleaning::FileProblem::processFile) {
            message += "; to write the cleaned slip to standard output, use --out -";
        }
        break;
    default:
        break;
    }
    report.error(message);
    return {"failed", statusOf(failure.kind), std::nullopt, message};
}

// How the press ended, for the summary; errors said on standard error.
Ending endingOf(slip_cleaning::PressReport&& pressed, const slip_cleaning::SlipPaths& paths,
                PassReport& report) {
    using slip_cleaning::PressEnding;
    switch (pressed.ending) {
    case PressEnding::waiting:
        return {"waiting", slipsArriving, std::nullopt, {}, {}, pressed.arriving};
    case PressEnding::skipped:
        return {"skipped", success, std::nullopt, {}, shownTime(*pressed.cleanedAlreadyAt)};
    case PressEnding::writtenNotOnDisk:
        // In place all the same: cleaned, with a status that says to run again.
        report.error(pressed.failure->message);
        return {"cleaned", writtenNotOnDisk, std::nullopt, pressed.failure->message};
    case PressEnding::failed:
        return failedEnding(*pressed.failure, paths, pressed.waited, report);
    case PressEnding::cancelled:
        if (pressed.cancelledWhileWaiting) {
            reportError(report.streams().err,
                        "stopped while waiting for another run; nothing was read or written");
            return {"cancelled", 128 + stoppingSignal(), std::nullopt, {}};
        }
        break;
    case PressEnding::confirmationNeeded: // never asked for: slip-clean replaces and keeps
    case PressEnding::cleaned:
        break;
    }
    Ending ending;
    ending.result = std::move(pressed.result);
    return ending;
}

// A pass that ran to its end: its outcome, and the warnings it calls for.
void judgeWrittenPass(Ending& ending, const CommandLineOptions& options,
                      const slip_cleaning::SlipPaths& paths, const PassStreams& streams) {
    const slip_cleaning::PassResult& result = *ending.result;
    const std::string doneShown = fullPath(paths.doneSlip);
    const slip_cleaning::PassVerdict verdict = slip_cleaning::verdictOf(result);
    const bool removedNothing = verdict == slip_cleaning::PassVerdict::namesNoItems ||
                                verdict == slip_cleaning::PassVerdict::noneFound;
    ending.outcome = removedNothing ? "nothingRemoved" : "cleaned";
    ending.status = removedNothing && options.strict ? nothingRemoved : success;
    // With --quiet --json, the pass record's outcome "nothingRemoved" says it.
    if (removedNothing && !(options.quiet && options.json)) {
        const slip_cleaning::NothingRemoved nothing = slip_cleaning::nothingRemoved(
            result.counts, [](std::size_t count) { return std::to_string(count); });
        warn(streams,
             "done slip '" + doneShown + "', new slip '" + fullPath(paths.newSlip) +
                 "': " + nothing.why +
                 ", so nothing was removed: the cleaned slip holds the new slip unchanged. " +
                 nothing.check,
             {paths.doneSlip, paths.newSlip});
    }
    if (const auto& before = result.alreadyCleanedAt) {
        warn(streams,
             "done slip '" + doneShown + "', new slip '" + fullPath(paths.newSlip) +
                 "': these very slips were cleaned already, at " + shownTime(*before) +
                 "; the cleaned slip was written again",
             {paths.doneSlip, paths.newSlip});
    }
    if (!result.earlierNotKept.empty()) {
        warn(streams, result.earlierNotKept + ", so --undo can't put it back", {paths.cleanedSlip});
    }
    for (const std::filesystem::path& leftover : result.unprovenLeftovers) {
        warn(streams, slip_cleaning::unprovenLeftoverWarning(leftover), {leftover});
    }
}

// A pass stopped on request during its reads: nothing was written.
void judgeCancelledPass(Ending& ending, const PassStreams& streams) {
    const std::filesystem::path& cleaned = ending.result->cleanedSlip;
    std::error_code unknown;
    reportError(
        streams.err,
        "cancelled: nothing was written; " +
            (std::filesystem::exists(cleaned, unknown)
                 ? "the earlier cleaned slip '" + cleaned.string() + "' is unchanged"
                 : "there is no cleaned slip '" + cleaned.string() + "' from an earlier run"));
    const int signal = stoppingSignal();
    ending = {"cancelled", 128 + (signal != 0 ? signal : SIGINT), std::nullopt, {}};
}

// The press, its ending, and the errors said on the way; the errors of slip-clean's own
// writer to standard output leave the press and are said here.
Ending pressAndJudge(const slip_cleaning::PressRequest& request, const CommandLineOptions& options,
                     const PassStreams& streams, PassReport& report) {
    slip_cleaning::PassControl control(
        [&](const slip_cleaning::PassProgress& reached) { report.showProgress(reached); });
    Ending ending;
    try {
        const StoppablePass stoppable(control);
        ending =
            endingOf(slip_cleaning::pressSlips(request, report, control), request.slips, report);
    } catch (const StoppedWhileWriting&) {
        reportError(streams.err, "stopped while writing the cleaned slip to standard output, "
                                 "which took no more: what it got is incomplete");
        return {"cancelled", 128 + stoppingSignal(), std::nullopt, {}};
    } catch (const CleanedSlipNotWritten& error) {
        const std::string message =
            std::string("cannot write the cleaned slip to standard output: ") +
            slip_cleaning::environment::errorText(error.error);
        report.error(message);
        return {"failed", outputUnwritable, std::nullopt, message};
    }
    report.flush();
    if (ending.result && ending.result->outcome == slip_cleaning::PassOutcome::cancelled) {
        judgeCancelledPass(ending, streams);
    } else if (ending.result) {
        judgeWrittenPass(ending, options, request.slips, streams);
    }
    return ending;
}

} // namespace

int runOnePass(const CommandLineOptions& options, const slip_cleaning::SlipPaths& paths,
               const PassStreams& streams, bool onePairLine, bool folderLocked,
               const slip_cleaning::SystemCalls& calls) {
    PassReport report(options, paths, streams, onePairLine);
    const Ending ending =
        pressAndJudge(requestFor(options, paths, streams, onePairLine, folderLocked, calls),
                      options, streams, report);
    const std::chrono::milliseconds minimumAge = minimumAgeFor(options, onePairLine);
    // The summary: always as JSON (--quiet quiets the text alone: a script that asks for JSON
    // wants it), and as a line for --all, --summary and a dry run.
    if (options.json) {
        report.printRecord(jsonSummary(ending, paths, options, minimumAge));
    } else if (!options.quiet && (onePairLine || ending.outcome == "skipped" || ending.arriving ||
                                  (ending.result && ending.outcome != "cancelled" &&
                                   (options.summary || options.dryRun)))) {
        // A line of its own, whatever the names hold: a line feed in a path can't split it.
        report.printLine(textSummary(ending, paths, options, onePairLine, minimumAge));
    }
    report.flush();
    if (report.outputError() != 0 &&
        (ending.status == success || ending.status == nothingRemoved)) {
        const std::string what =
            options.dryRun ? "the dry run over '" + fullPath(paths.doneSlip) + "' ended"
            : options.cleanedToStandardOutput
                ? std::string("the cleaned slip was written to standard output")
                : "the cleaned slip was written to '" + fullPath(paths.cleanedSlip) + "'";
        reportError(streams.err, what + ", but " + streams.reportName + " could not be written: " +
                                     slip_cleaning::environment::errorText(report.outputError()));
        return writtenNotReported;
    }
    return ending.status;
}

} // namespace slip_command_line
