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

// Publishes the pass for stopPassForSignal while it lives.
class StoppablePass {
  public:
    explicit StoppablePass(slip_cleaning::PassControl& control) {
        runningPass.store(&control);
        if (stopSignal.load() != 0) {
            control.requestCancel();
        }
    }
    ~StoppablePass() { runningPass.store(nullptr); }
    StoppablePass(const StoppablePass&) = delete;
    StoppablePass& operator=(const StoppablePass&) = delete;
};

std::string plural(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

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
        const std::ptrdiff_t wrote = slip_cleaning::writeToStream(out, bytes, count);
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

// The two slips are no done and new slip of one pair (a cleaned slip as the done slip, say).
class NotAPair : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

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
    const std::tm local = slip_cleaning::localTime(at);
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

slip_cleaning::CleanedSlipLock
lockForTheRun(const std::function<std::optional<slip_cleaning::CleanedSlipLock>()>& take,
              const std::string& intoWhat, const std::string& folder,
              const CommandLineOptions& options, const PassStreams& streams) {
    std::optional<slip_cleaning::CleanedSlipLock> lock = take();
    if (lock) {
        return std::move(*lock);
    }
    const std::optional<std::chrono::milliseconds> longest = options.longestWait;
    if (longest && longest->count() == 0) {
        throw AnotherRunBusy("another run is cleaning into " + intoWhat +
                             "; nothing was read or written");
    }
    // Said wherever standard error goes (a terminal or a job's log), so that a waiting run is
    // seen waiting; --quiet, as a scheduled job asks, keeps it to the failure if it comes.
    if (!options.quiet) {
        reportError(streams.err, "waiting for another run that is cleaning into " + intoWhat +
                                     (longest ? " (at most " + secondsText(*longest) + ")" : ""));
    }
    if (options.json) {
        JsonFields fields;
        addNameField(fields, "folder", folder);
        fields.emplace_back("longestWait", longest ? jsonSeconds(*longest) : std::string("null"));
        const std::string record = jsonRecord("wait", fields) + "\n";
        std::fwrite(record.data(), 1, record.size(), streams.out);
        std::fflush(streams.out);
    }
    const auto deadline =
        std::chrono::steady_clock::now() + longest.value_or(std::chrono::milliseconds(0));
    while (!lock) {
        if (stoppingSignal() != 0) {
            throw StoppedWhileWaiting{};
        }
        if (longest && std::chrono::steady_clock::now() >= deadline) {
            throw AnotherRunBusy("another run has been cleaning into " + intoWhat +
                                 " for longer than " + secondsText(*longest) +
                                 " (--wait); nothing was read or written");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lock = take();
    }
    return std::move(*lock);
}

namespace {

std::chrono::milliseconds minimumAgeFor(const CommandLineOptions& options, bool underAll) {
    return options.minimumAge.value_or(underAll ? std::chrono::milliseconds(defaultMinimumAge)
                                                : std::chrono::milliseconds(0));
}

} // namespace

int runOnePass(const CommandLineOptions& options, const slip_cleaning::SlipPaths& paths,
               const PassStreams& streams, bool onePairLine, bool folderLocked,
               const slip_cleaning::SystemCalls& calls) {
    std::FILE* const err = streams.err;
    slip_cleaning::ConsoleLineWriter console(streams.out);
    const bool errIsTerminal = slip_cleaning::isTerminal(err);
    // A terminal that can't move back along a line ("dumb": an editor's shell buffer) gets
    // progress only when asked, a line at a time; --quiet asks for none unless --progress does.
    const char* const terminalType = std::getenv("TERM");
    const bool redrawable =
        errIsTerminal && !(terminalType != nullptr && std::string_view(terminalType) == "dumb");
    std::optional<ProgressLine> progress;
    if (options.progress == CommandLineOptions::Progress::always ||
        (options.progress == CommandLineOptions::Progress::onTerminal && redrawable &&
         !options.quiet)) {
        using namespace std::chrono_literals;
        progress.emplace(err, redrawable,
                         options.progress == CommandLineOptions::Progress::always ? 0ms : 1000ms,
                         [&] { console.flush(); });
    }
    // What goes to the terminal while the progress line may stand there erases it first.
    const auto toTerminal = [&](auto&& write) {
        return progress ? progress->writing(write) : write();
    };
    int outputError = 0; // the first refusal of the report's stream
    const auto noteOutputError = [&](bool written) {
        if (!written && outputError == 0) {
            outputError = errno != 0 ? errno : EIO;
        }
    };
    // A report that can't be written does not stop the pass: the cleaned slip is the work.
    // Text from a slip or a name may hold controls, whatever reads the report (a terminal, or
    // a log shown on one later): they are escaped. A JSON record escapes its own.
    const auto printRecord = [&](const std::string& record) {
        noteOutputError(toTerminal([&] { return console.printUtf8(record); }));
    };
    const auto printLine = [&](const std::string& line) { printRecord(escapedControls(line)); };
    const std::string doneShown = fullPath(paths.doneSlip);
    const auto print = [&](std::u16string_view line) {
        if (options.json) {
            if (line.starts_with(slip_cleaning::notFoundPrefix)) {
                // Each entry with the done slip it comes from: runs that share a stream stay
                // apart.
                JsonFields fields = {{"entry", jsonString(slip_cleaning::toUtf8(line.substr(
                                                   slip_cleaning::notFoundPrefix.size())))}};
                addNameField(fields, "doneSlip", doneShown);
                printRecord(jsonRecord("notFound", fields));
            }
            return;
        }
        // A dry run wrote nothing, so it ends with its summary line, not "Ready...".
        if (options.quiet || onePairLine || (options.dryRun && line == slip_cleaning::readyLine)) {
            return;
        }
        printLine(slip_cleaning::toUtf8(line));
    };
    slip_cleaning::PassControl control([&](const slip_cleaning::PassProgress& reached) {
        if (progress) {
            progress->show(reached);
        }
    });

    Ending ending;
    std::optional<slip_cleaning::CleanedSlipLock> lock;
    std::optional<std::chrono::system_clock::time_point> cleanedBefore;
    std::optional<slip_cleaning::ArrivingSlip> arriving;
    try {
        const StoppablePass stoppable(control);
        if (const std::string wrong = slip_cleaning::wrongPair(paths, calls); !wrong.empty()) {
            throw NotAPair(wrong + "; nothing was read or written");
        }
        const bool writesFile =
            !(options.dryRun || options.cleanedDiscarded || options.cleanedToStandardOutput);
        // A slip the pass would never read (/dev/stdin) is refused before the cleaned slip's
        // folder is touched.
        slip_cleaning::checkSlipNames(paths, calls);
        if (writesFile && !folderLocked) {
            const std::string folder = fullPath(paths.cleanedSlip.parent_path());
            lock = lockForTheRun(
                [&] { return slip_cleaning::CleanedSlipLock::take(paths.cleanedSlip, calls); },
                "the folder of '" + fullPath(paths.cleanedSlip) + "'", folder, options, streams);
        }
        arriving = slip_cleaning::slipStillArriving(paths, minimumAgeFor(options, onePairLine),
                                                    std::chrono::system_clock::now(), calls);
        if (writesFile && !arriving && options.skipCleaned) {
            cleanedBefore = slip_cleaning::alreadyCleaned(paths, calls);
        }
        if (arriving) {
            ending = {"waiting", slipsArriving, std::nullopt, {}, {}, arriving};
        } else if (cleanedBefore) {
            ending = {"skipped", success, std::nullopt, {}, shownTime(*cleanedBefore)};
        } else if (options.dryRun || options.cleanedDiscarded) {
            ending.result = slip_cleaning::cleanPackingSlipInto(
                paths, [](const std::uint8_t*, std::size_t) {}, print, &control, calls);
        } else if (options.cleanedToStandardOutput) {
            ending.result = slip_cleaning::cleanPackingSlipInto(
                paths,
                [&](const std::uint8_t* bytes, std::size_t count) {
                    writeToStandardOutput(streams.cleaned, bytes, count);
                },
                print, &control, calls);
        } else {
            ending.result = slip_cleaning::cleanPackingSlip(paths, print, &control, calls);
        }
    } catch (const slip_cleaning::ReplacedWithoutFolderSync& error) {
        toTerminal([&] { return console.flush(); });
        reportError(err, error.what());
        // In place all the same: cleaned, with a status that says to run again.
        ending = {"cleaned", writtenNotOnDisk, std::nullopt, error.what()};
    } catch (const StoppedWhileWriting&) {
        reportError(err, "stopped while writing the cleaned slip to standard output, which took "
                         "no more: what it got is incomplete");
        ending = {"cancelled", 128 + stoppingSignal(), std::nullopt, {}};
    } catch (const CleanedSlipNotWritten& error) {
        toTerminal([&] { return console.flush(); });
        const std::string message =
            std::string("cannot write the cleaned slip to standard output: ") +
            slip_cleaning::errorText(error.error);
        reportError(err, message);
        ending = {"failed", outputUnwritable, std::nullopt, message};
    } catch (const NotAPair& error) {
        toTerminal([&] { return console.flush(); });
        reportError(err, error.what());
        ending = {"failed", inputNotSlipText, std::nullopt, error.what()};
    } catch (const AnotherRunBusy& error) {
        reportError(err, error.what());
        ending = {"busy", anotherRunBusy, std::nullopt, error.what()};
    } catch (const StoppedWhileWaiting&) {
        reportError(err, "stopped while waiting for another run; nothing was read or written");
        ending = {"cancelled", 128 + stoppingSignal(), std::nullopt, {}};
    } catch (const std::bad_alloc&) {
        toTerminal([&] { return console.flush(); });
        const std::string message = "not enough memory to clean '" + fullPath(paths.newSlip) +
                                    "' with the done slip '" + doneShown + "'; nothing was written";
        reportError(err, message);
        ending = {"failed", nothingWritten, std::nullopt, message};
    } catch (const std::exception& error) {
        toTerminal([&] { return console.flush(); });
        const int status = statusOf(slip_cleaning::failureOf(error, paths));
        std::string message = error.what();
        const auto* systemError = dynamic_cast<const std::system_error*>(&error);
        if (systemError != nullptr && status == outputUnwritable &&
            systemError->code() == slip_cleaning::FileProblem::processFile) {
            message += "; to write the cleaned slip to standard output, use --out -";
        }
        reportError(err, message);
        ending = {"failed", status, std::nullopt, message};
    }
    noteOutputError(toTerminal([&] { return console.flush(); }));

    if (ending.result && ending.result->outcome == slip_cleaning::PassOutcome::cancelled) {
        const std::filesystem::path& cleaned = ending.result->cleanedSlip;
        std::error_code unknown;
        reportError(
            err,
            "cancelled: nothing was written; " +
                (std::filesystem::exists(cleaned, unknown)
                     ? "the earlier cleaned slip '" + cleaned.string() + "' is unchanged"
                     : "there is no cleaned slip '" + cleaned.string() + "' from an earlier run"));
        const int signal = stoppingSignal();
        ending = {"cancelled", 128 + (signal != 0 ? signal : SIGINT), std::nullopt, {}};
    } else if (ending.result) {
        const slip_cleaning::PassVerdict verdict = slip_cleaning::verdictOf(*ending.result);
        const bool removedNothing = verdict == slip_cleaning::PassVerdict::namesNoItems ||
                                    verdict == slip_cleaning::PassVerdict::noneFound;
        ending.outcome = removedNothing ? "nothingRemoved" : "cleaned";
        ending.status = removedNothing && options.strict ? nothingRemoved : success;
        // With --quiet --json, the pass record's outcome "nothingRemoved" says it.
        if (removedNothing && !(options.quiet && options.json)) {
            const slip_cleaning::NothingRemoved nothing = slip_cleaning::nothingRemoved(
                ending.result->counts, [](std::size_t count) { return std::to_string(count); });
            warn(streams,
                 "done slip '" + doneShown + "', new slip '" + fullPath(paths.newSlip) +
                     "': " + nothing.why +
                     ", so nothing was removed: the cleaned slip holds the new slip "
                     "unchanged. " +
                     nothing.check,
                 {paths.doneSlip, paths.newSlip});
        }
        if (const auto& before = ending.result->alreadyCleanedAt) {
            warn(streams,
                 "done slip '" + doneShown + "', new slip '" + fullPath(paths.newSlip) +
                     "': these very slips were cleaned already, at " + shownTime(*before) +
                     "; the cleaned slip was written again",
                 {paths.doneSlip, paths.newSlip});
        }
        if (!ending.result->earlierNotKept.empty()) {
            warn(streams, ending.result->earlierNotKept + ", so --undo can't put it back",
                 {paths.cleanedSlip});
        }
        for (const std::filesystem::path& leftover : ending.result->unprovenLeftovers) {
            warn(streams, slip_cleaning::unprovenLeftoverWarning(leftover), {leftover});
        }
    }

    // The summary: always as JSON (--quiet quiets the text alone: a script that asks for JSON
    // wants it), and as a line for --all, --summary and a dry run.
    if (options.json) {
        printRecord(jsonSummary(ending, paths, options, minimumAgeFor(options, onePairLine)));
    } else if (!options.quiet && (onePairLine || ending.outcome == "skipped" || ending.arriving ||
                                  (ending.result && ending.outcome != "cancelled" &&
                                   (options.summary || options.dryRun)))) {
        // A line of its own, whatever the names hold: a line feed in a path can't split it.
        printLine(
            textSummary(ending, paths, options, onePairLine, minimumAgeFor(options, onePairLine)));
    }
    noteOutputError(toTerminal([&] { return console.flush(); }));
    if (outputError != 0 && (ending.status == success || ending.status == nothingRemoved)) {
        const std::string what =
            options.dryRun ? "the dry run over '" + doneShown + "' ended"
            : options.cleanedToStandardOutput
                ? std::string("the cleaned slip was written to standard output")
                : "the cleaned slip was written to '" + fullPath(paths.cleanedSlip) + "'";
        reportError(err, what + ", but " + streams.reportName +
                             " could not be written: " + slip_cleaning::errorText(outputError));
        return writtenNotReported;
    }
    return ending.status;
}

} // namespace slip_command_line
