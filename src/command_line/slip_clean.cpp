// The slip-clean command: passes over the slips that its command line names.
#include "slip_clean.hpp"

#include "command_line_options.hpp"
#include "one_pass.hpp"
#include "report_text.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unistd.h>

#ifndef SLIP_CLEANER_VERSION
#define SLIP_CLEANER_VERSION "unknown"
#endif

namespace slip_command_line {

namespace {

bool writeText(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return std::fflush(stream) == 0 && !std::ferror(stream);
}

// Every pair in the folder, by name, each with a line of its own; the status is the first
// failing pair's, or success.
int cleanAllPairs(const CommandLineOptions& options, const PassStreams& streams,
                  const slip_cleaning::SystemCalls& calls) {
    slip_cleaning::FolderSlips found;
    try {
        found = slip_cleaning::lookInFolder(*options.allPairsIn);
    } catch (const std::exception& error) {
        reportError(streams.err, error.what());
        return inputUnreadable;
    }
    std::vector<slip_cleaning::SlipPair>& pairs = found.pairs;
    if (pairs.empty() && found.refused.empty()) {
        const std::string folder = fullPath(*options.allPairsIn);
        const std::string why = slip_cleaning::noPairInFolder(folder, found);
        // A drop folder is empty most of the time: a scheduled run that finds nothing to do
        // has not failed, unless --strict asks for work. A folder that can't be read is 66.
        if (options.strict) {
            reportError(streams.err, why);
            return noPairsFound;
        }
        if (!options.quiet) {
            const std::string line = options.json ? jsonObject({{"outcome", jsonString("noPairs")},
                                                                {"folder", jsonString(folder)},
                                                                {"message", jsonString(why)}})
                                                  : escapedControls("nothing to clean: " + why);
            if (std::fprintf(streams.out, "%s\n", line.c_str()) < 0 ||
                std::fflush(streams.out) != 0) {
                reportError(streams.err,
                            "could not write the report: " + std::string(std::strerror(errno)));
                return writtenNotReported;
            }
        }
        return success;
    }
    std::sort(pairs.begin(), pairs.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    int status = success;
    // A pair whose cleaned slip would be another slip is that pair's failure; the rest go on.
    for (const slip_cleaning::RefusedPair& refused : found.refused) {
        reportError(streams.err, refused.why);
        status = outputUnwritable;
    }
    for (const std::filesystem::path& slip : found.unpaired) {
        reportError(streams.err, "warning: '" + fullPath(slip) +
                                     "' is not cleaned: it has no other half named by the rule "
                                     "('<name>" +
                                     std::string(slip_cleaning::doneSlipSuffix) + "' with '<name>" +
                                     std::string(slip_cleaning::newSlipSuffix) + "')");
    }
    for (const slip_cleaning::SlipPair& pair : pairs) {
        for (const std::filesystem::path& copy : pair.copies) {
            reportError(streams.err, "warning: '" + fullPath(copy) +
                                         "' looks like a copy of a slip of the pair '" + pair.name +
                                         "' and is not cleaned");
        }
    }
    for (const slip_cleaning::SlipPair& pair : pairs) {
        const int passStatus = runOnePass(options, pair.paths, streams, true, calls);
        if (status == success) {
            status = passStatus;
        }
        if (passStatus == stoppedByInterrupt || passStatus == stoppedByTerminate) {
            return passStatus; // a stop ends the batch
        }
    }
    return status;
}

// Puts back the cleaned slip that the last run over these slips replaced.
int undoLastRun(const CommandLineOptions& options, const PassStreams& streams,
                const slip_cleaning::SystemCalls& calls) {
    try {
        const std::filesystem::path restored =
            slip_cleaning::undoLastPass(options.paths.cleanedSlip, calls);
        if (!options.quiet) {
            return writeText(streams.out, "Undone: '" + escapedControls(restored.string()) +
                                              "' is back as it was before the last run\n")
                       ? success
                       : writtenNotReported;
        }
        return success;
    } catch (const slip_cleaning::ReplacedWithoutFolderSync& error) {
        reportError(streams.err, error.what());
        return writtenNotOnDisk;
    } catch (const std::exception& error) {
        reportError(streams.err, error.what());
        return nothingWritten;
    }
}

} // namespace

void stopForSignal(int signal) noexcept {
    stopPassForSignal(signal);
}

std::string helpText() {
    using std::string_literals::operator""s;
    return "Usage: "s + programName +
           " [OPTION]... [--done FILE] [--new FILE] [--out FILE | --out -]\n"
           "  or:  " +
           programName +
           " [OPTION]... --all [DIR]\n"
           "\n"
           "Cleans a packing slip of the items already processed: writes the new slip\n"
           "without the three-line group of every item that the done slip's marked lines\n"
           "(lines starting with \u25A1) name. The same pass as a press in the slip\n"
           "cleaner's window.\n"
           "\n"
           "      --done FILE    the done slip\n"
           "                     (default: " +
           slip_cleaning::doneSlipPath +
           ")\n"
           "      --new FILE     the new slip\n"
           "                     (default: " +
           slip_cleaning::newSlipPath +
           ")\n"
           "  -o, --out FILE     where the cleaned slip is written; '-' writes it to\n"
           "                     standard output, and the report to standard error;\n"
           "                     /dev/null keeps nothing (default: '<name>.txt' for\n"
           "                     '<name>" +
           std::string(slip_cleaning::doneSlipSuffix) + "' and '<name>" +
           std::string(slip_cleaning::newSlipSuffix) +
           "', '<new>-cleaned.txt'\n"
           "                     for other names, " +
           slip_cleaning::cleanedSlipPath +
           "\n"
           "                     for the default slips)\n"
           "      --all [DIR]    clean every pair in DIR (default: the working folder):\n"
           "                     '<name>" +
           std::string(slip_cleaning::doneSlipSuffix) + "' with '<name>" +
           std::string(slip_cleaning::newSlipSuffix) +
           "' gives '<name>.txt';\n"
           "                     one line a pair\n"
           "  -C, --directory DIR  change to DIR before anything else\n"
           "      --dry-run      read both slips and report what a run would remove and\n"
           "                     not find, writing nothing\n"
           "      --undo         put back the cleaned slip that the last run replaced\n"
           "                     (kept beside it as a hidden link); nothing is read\n"
           "      --summary      end with one line: the item groups removed, the entries\n"
           "                     not found, and the full path of the cleaned slip\n"
           "      --json         report as JSON, one object a line: one for each entry not\n"
           "                     found, then a summary with the outcome, the counts and\n"
           "                     the slips' full paths\n"
           "  -q, --quiet        print nothing but warnings and errors\n"
           "      --strict       a cleaned slip that removed nothing fails (status 5),\n"
           "                     and so is --all on a folder without pairs (status 6)\n"
           "      --skip-cleaned leave a pair alone whose cleaned slip a run of these very\n"
           "                     slips wrote, none of the three changed since\n"
           "      --no-wait      another run cleaning into the folder: stop at once\n"
           "                     (status 7) instead of waiting for it\n"
           "      --progress     show the pass's progress on standard error (by default it\n"
           "                     shows where standard error is a terminal and the pass\n"
           "                     takes over a second)\n"
           "      --no-progress  never show the progress\n"
           "  -h, --help         show this help and exit\n"
           "  -V, --version      show the version and exit\n"
           "\n"
           "Relative names are taken from the working folder. Standard output gets the\n"
           "pass's lines (\"Not found: <entry>\" for each entry that removed nothing, then\n"
           "\"Ready...\"); standard error gets errors and warnings, each naming the file by\n"
           "its full path. The slips are never written; the cleaned slip is replaced in one\n"
           "step, so an error leaves an earlier one whole. A repeated option takes its last\n"
           "value; '--' ends the options.\n"
           "\n"
           "Exit status:\n"
           "  0   the cleaned slip was written (also when it removed nothing, unless\n"
           "      --strict)\n"
           "  1   any other error ended the pass; nothing was written\n"
           "  2   the command line can't be followed; nothing was read or written\n"
           "  3   the cleaned slip was written, but its folder could not be flushed to the\n"
           "      disk, so it may not survive a power cut: run again\n"
           "  4   the cleaned slip was written, but the report could not be written\n"
           "  5   with --strict: the cleaned slip was written, but nothing was removed\n"
           "  6   with --all --strict: the folder holds no pair to clean (without --strict\n"
           "      that is status 0, and said on standard output)\n"
           "  7   with --no-wait: another run is cleaning into the folder; nothing was\n"
           "      read or written\n"
           "  65  a slip is not slip text, or holds a line the pass can't work with, or\n"
           "      the two are no pair (a cleaned slip as the done slip, say)\n"
           "  66  a slip or a folder is missing or can't be read\n"
           "  73  the cleaned slip can't be written (its folder, its protection, a full\n"
           "      disk)\n"
           "  75  a slip changed while it was read: run again once it is saved\n"
           "  130, 143  stopped by Ctrl+C (SIGINT) or SIGTERM; nothing was written\n"
           "With --all, the status is the first failing pair's.\n";
}

std::string versionText() {
    return std::string(programName) + " (Quorel Slip Cleaner) " + SLIP_CLEANER_VERSION +
           "\n"
           "Copyright (C) 2026 Quorel\n"
           "Licence: proprietary; the same licence as the slip cleaner's window.\n";
}

int runSlipClean(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
                 const slip_cleaning::SystemCalls& calls) {
    CommandLineOptions options;
    try {
        options = parseCommandLine(arguments);
    } catch (const UsageError& error) {
        reportError(err, error.what());
        writeText(err, "Try '" + std::string(programName) + " --help' for more information.\n");
        return usageError;
    }
    switch (options.action) {
    case CommandLineOptions::Action::showHelp:
        return writeText(out, helpText()) ? success : writtenNotReported;
    case CommandLineOptions::Action::showVersion:
        return writeText(out, versionText()) ? success : writtenNotReported;
    case CommandLineOptions::Action::clean:
        break;
    }
    if (options.workingFolder && ::chdir(options.workingFolder->c_str()) != 0) {
        const int error = errno;
        reportError(err, "cannot change to the folder '" + fullPath(*options.workingFolder) +
                             "': " + std::strerror(error));
        return inputUnreadable;
    }
    // With the cleaned slip on standard output, the report goes to standard error.
    const PassStreams streams{options.cleanedToStandardOutput ? err : out, err, out};
    if (options.allPairsIn) {
        return cleanAllPairs(options, streams, calls);
    }
    if (options.undo) {
        return undoLastRun(options, streams, calls);
    }
    return runOnePass(options, options.paths, streams, false, calls);
}

} // namespace slip_command_line
