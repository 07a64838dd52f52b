// The slip-clean command: one pass over the slips that its command line names.
#include "slip_clean.hpp"

#include "command_line_options.hpp"
#include "progress_line.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <unistd.h>

#ifndef SLIP_CLEANER_VERSION
#define SLIP_CLEANER_VERSION "unknown"
#endif

namespace slip_command_line {

namespace {

// The signal that asked to stop (0: none yet), and the pass it stops, while one runs. The
// handler sets the signal first and then stops the pass; the pass is published first and then
// checks the signal: either way, a signal that comes while a pass starts stops it.
std::atomic<int> stoppingSignal{0};
std::atomic<slip_cleaning::PassControl*> runningPass{nullptr};
static_assert(std::atomic<int>::is_always_lock_free &&
              std::atomic<slip_cleaning::PassControl*>::is_always_lock_free);

// Publishes the pass for stopForSignal while it lives.
class StoppablePass {
  public:
    explicit StoppablePass(slip_cleaning::PassControl& control) {
        runningPass.store(&control);
        if (stoppingSignal.load() != 0) {
            control.requestCancel();
        }
    }
    ~StoppablePass() { runningPass.store(nullptr); }
    StoppablePass(const StoppablePass&) = delete;
    StoppablePass& operator=(const StoppablePass&) = delete;
};

void writeText(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void reportError(std::FILE* err, std::string_view message) {
    writeText(err, std::string(programName) + ": " + std::string(message) + "\n");
}

std::string plural(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The outcomes that the window shows as warnings: written, but nothing was removed.
void warnOfNothingRemoved(std::FILE* err, const slip_cleaning::PassResult& result) {
    const slip_cleaning::PassVerdict verdict = slip_cleaning::verdictOf(result);
    if (verdict != slip_cleaning::PassVerdict::namesNoItems &&
        verdict != slip_cleaning::PassVerdict::noneFound) {
        return;
    }
    const slip_cleaning::NothingRemoved nothing = slip_cleaning::nothingRemoved(
        result.counts, [](std::size_t count) { return std::to_string(count); });
    reportError(err, "warning: " + nothing.why +
                         ", so nothing was removed: the cleaned slip holds the new slip "
                         "unchanged. " +
                         nothing.check);
}

int clean(const CommandLineOptions& options, std::FILE* out, std::FILE* err,
          const slip_cleaning::SystemCalls& calls) {
    slip_cleaning::ConsoleLineWriter console(out);
    const bool errIsTerminal = ::isatty(::fileno(err)) == 1;
    std::optional<ProgressLine> progress;
    if (options.progress == CommandLineOptions::Progress::always ||
        (options.progress == CommandLineOptions::Progress::onTerminal && errIsTerminal)) {
        using namespace std::chrono_literals;
        progress.emplace(err, errIsTerminal,
                         options.progress == CommandLineOptions::Progress::always ? 0ms : 1000ms,
                         [&] { console.flush(); });
    }
    // What goes to the terminal while the progress line may stand there erases it first.
    const auto toTerminal = [&](auto&& write) {
        return progress ? progress->writing(write) : write();
    };
    int outputError = 0; // the first refusal of standard output
    const auto noteOutputError = [&](bool written) {
        if (!written && outputError == 0) {
            outputError = errno != 0 ? errno : EIO;
        }
    };
    const auto print = [&](std::u16string_view line) {
        if (options.quiet && line.starts_with(slip_cleaning::notFoundPrefix)) {
            return;
        }
        // A report that can't be written does not stop the pass: the cleaned slip is the work.
        noteOutputError(toTerminal([&] { return console.print(line); }));
    };
    slip_cleaning::PassControl control([&](const slip_cleaning::PassProgress& reached) {
        if (progress) {
            progress->show(reached);
        }
    });
    slip_cleaning::PassResult result;
    try {
        const StoppablePass stoppable(control);
        result = slip_cleaning::cleanPackingSlip(options.paths, print, &control, calls);
    } catch (const slip_cleaning::ReplacedWithoutFolderSync& error) {
        toTerminal([&] { return console.flush(); });
        reportError(err, error.what());
        return writtenNotOnDisk;
    } catch (const std::exception& error) {
        toTerminal([&] { return console.flush(); });
        reportError(err, error.what());
        return nothingWritten;
    }
    noteOutputError(toTerminal([&] { return console.flush(); }));
    if (result.outcome == slip_cleaning::PassOutcome::cancelled) {
        std::error_code unknown;
        reportError(err, "cancelled: nothing was written; " +
                             (std::filesystem::exists(result.cleanedSlip, unknown)
                                  ? "the earlier cleaned slip '" + result.cleanedSlip.string() +
                                        "' is unchanged"
                                  : "there is no cleaned slip '" + result.cleanedSlip.string() +
                                        "' from an earlier run"));
        const int signal = stoppingSignal.load();
        return 128 + (signal != 0 ? signal : SIGINT);
    }
    if (options.summary) {
        // After the console lines; the path as it is, which need not be valid UTF-8.
        const std::string line = "Summary: removed " +
                                 plural(result.counts.removedGroups, "item group", "item groups") +
                                 ", " + std::to_string(result.counts.notFound) +
                                 " not found, written to " + result.cleanedSlip.string() + "\n";
        std::fwrite(line.data(), 1, line.size(), out);
        noteOutputError(std::fflush(out) == 0 && !std::ferror(out));
    }
    warnOfNothingRemoved(err, result);
    for (const std::filesystem::path& leftover : result.unprovenLeftovers) {
        reportError(err, "warning: " + slip_cleaning::unprovenLeftoverWarning(leftover));
    }
    if (outputError != 0) {
        reportError(
            err, "the cleaned slip was written to '" + result.cleanedSlip.string() +
                     "', but standard output could not be written: " + std::strerror(outputError));
        return writtenNotReported;
    }
    return success;
}

} // namespace

void stopForSignal(int signal) noexcept {
    stoppingSignal.store(signal);
    if (slip_cleaning::PassControl* pass = runningPass.load()) {
        pass->requestCancel();
    }
}

std::string helpText() {
    using std::string_literals::operator""s;
    return "Usage: "s + programName +
           " [--done FILE] [--new FILE] [--out FILE] [--summary] [--quiet]\n"
           "       [--progress | --no-progress]\n"
           "\n"
           "Cleans a packing slip of the items already processed: writes the new slip\n"
           "without the three-line group of every item that the done slip's marked lines\n"
           "(lines starting with \u25A1) name. The same pass as a press in the slip\n"
           "cleaner's window.\n"
           "\n"
           "  --done FILE   the done slip\n"
           "                (default: " +
           slip_cleaning::doneSlipPath +
           ")\n"
           "  --new FILE    the new slip\n"
           "                (default: " +
           slip_cleaning::newSlipPath +
           ")\n"
           "  --out FILE    where the cleaned slip is written\n"
           "                (default: " +
           slip_cleaning::cleanedSlipPath +
           ")\n"
           "  --summary     end with one line: the item groups removed, the entries not\n"
           "                found, and the full path of the cleaned slip\n"
           "  --quiet       leave out the \"Not found: \" lines\n"
           "  --progress    show the pass's progress on standard error (by default it\n"
           "                shows where standard error is a terminal and the pass takes\n"
           "                over a second)\n"
           "  --no-progress never show the progress\n"
           "  -h, --help    show this help and exit\n"
           "  --version     show the version and exit\n"
           "\n"
           "Relative names are taken from the working folder. Standard output gets the\n"
           "pass's lines (\"Not found: <entry>\" for each entry that removed nothing, then\n"
           "\"Ready...\"); standard error gets errors and warnings, each naming the file by\n"
           "its full path. The slips are never written; the cleaned slip is replaced in one\n"
           "step, so an error leaves an earlier one whole.\n"
           "\n"
           "Exit status:\n"
           "  0  the cleaned slip was written\n"
           "  1  an error ended the pass; nothing was written\n"
           "  2  the command line can't be followed; nothing was read or written\n"
           "  3  the cleaned slip was written, but its folder could not be flushed to the\n"
           "     disk, so it may not survive a power cut: run again\n"
           "  4  the cleaned slip was written, but standard output could not be written\n"
           "  130, 143  stopped by Ctrl+C (SIGINT) or SIGTERM; nothing was written\n";
}

std::string versionText() {
    return std::string(programName) + " (Quorel Slip Cleaner) " + SLIP_CLEANER_VERSION + "\n";
}

int runSlipClean(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
                 const slip_cleaning::SystemCalls& calls) {
    CommandLineOptions options;
    try {
        options = parseCommandLine(arguments);
    } catch (const UsageError& error) {
        reportError(err, std::string(error.what()) + "\nTry '" + programName +
                             " --help' for more information.");
        return usageError;
    }
    switch (options.action) {
    case CommandLineOptions::Action::showHelp:
        writeText(out, helpText());
        return std::ferror(out) ? nothingWritten : success;
    case CommandLineOptions::Action::showVersion:
        writeText(out, versionText());
        return std::ferror(out) ? nothingWritten : success;
    case CommandLineOptions::Action::clean:
        break;
    }
    return clean(options, out, err, calls);
}

} // namespace slip_command_line
