// The slip-clean command: passes over the slips that its command line names.
#include "slip_clean.hpp"

#include "command_line_options.hpp"
#include "one_pass.hpp"
#include "report_text.hpp"
#include "warning_memory.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <variant>
#include <vector>

#ifndef SLIP_CLEANER_VERSION
// Carries out one command line and turns its outcome into an exit status. runSlipClean parses the
// arguments, answers help and version at once, changes the working folder, opens the report and
// then starts a batch over a folder, an undo or a single pass. That order matters: the report's
// name is relative to the new folder, and its file is emptied only after it has been compared with
// the run's slips. PassStreams carries the chosen report stream and its name to whichever of the
// three runs. Under --json a "run" record opens the report, and an "end" record with the status
// closes it.
#define SLIP_CLEANER_VERSION "unknown"
#endif

namespace slip_command_line {

namespace {

// The count from fwrite is not needed: a short write sets the stream's error flag, which ferror
// reads. The flag stays set, so after one failed write later calls on that stream return false
// too. Flushing each time brings a full disk or closed pipe to light here, while errno still tells
// why.
bool writeText(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return std::fflush(stream) == 0 && !std::ferror(stream);
}

// The files of a run that the report must never be written over: the slips it names, or
// under --all every ".txt" file of the folder (any of them may be a slip).
std::vector<std::filesystem::path> filesNotForTheReport(const CommandLineOptions& options) {
    // These names need not exist yet; openReport passes over one that stat can't find.
    if (!options.allPairsIn) {
        return {options.paths.doneSlip, options.paths.newSlip, options.paths.cleanedSlip};
    }
    std::vector<std::filesystem::path> files;
    std::error_code unreadable; // the pass says so, naming the folder
    // A folder that can't be opened gives the end iterator, so the loop is skipped and the list
    // stays empty.
    for (const auto& entry : std::filesystem::directory_iterator(*options.allPairsIn, unreadable)) {
        if (entry.path().extension() == ".txt") {
            files.push_back(entry.path());
        }
    }
    return files;
}

// Opens the file of --report for writing, emptied (see openReportStream), never over one of
// the run's slips.
std::unique_ptr<std::FILE, int (*)(std::FILE*)> openReport(const CommandLineOptions& options) {
    const std::vector<std::filesystem::path> slips = filesNotForTheReport(options);
    return {slip_cleaning::openReportStream(*options.reportFile, slips), std::fclose};
}

// The JSON report's first record: its form's version, and the program's.
std::string runRecord() {
    // The form's version goes in as a bare JSON number, the program's as a quoted string:
    // {"type":"run","version":1,"program":"slip-clean",...}.
    return jsonRecord("run", {{"version", std::to_string(jsonReportVersion)},
                              {"program", jsonString(programName)},
                              {"programVersion", jsonString(SLIP_CLEANER_VERSION)}});
}

// A failure outside any pass (the working folder, the folder of --all) as a JSON record.
std::string errorRecord(int status, const std::string& message) {
    // The same number is passed as the exit status by both callers, so the record and the process
    // agree.
    return jsonRecord("error",
                      {{"status", std::to_string(status)}, {"error", jsonString(message)}});
}

// Moves a pair that a run cleaned, or found cleaned already, into the archive, saying so.
int archivePair(const slip_cleaning::ArchiveFolder& archive, const slip_cleaning::SlipPair& pair,
                const CommandLineOptions& options, const PassStreams& streams) {
    try {
        const std::vector<std::filesystem::path> moved =
            archive.take(pair.paths, options.archiveCleaned);
        if (options.json) {
            JsonFields fields;
            addNameField(fields, "pair", pair.name);
            addNameField(fields, "folder", fullPath(*options.archiveIn));
            addNameField(fields, "doneSlip", moved.at(0).string());
            addNameField(fields, "newSlip", moved.at(1).string());
            if (moved.size() > 2) {
                addNameField(fields, "cleanedSlip", moved.at(2).string());
            }
            writeText(streams.out, jsonRecord("archived", fields) + "\n");
        } else if (!options.quiet) {
            std::string line = "archived: '" + fullPath(pair.paths.doneSlip) + "', '" +
                               fullPath(pair.paths.newSlip) + "'";
            if (options.archiveCleaned) {
                line += " and '" + fullPath(pair.paths.cleanedSlip) + "'";
            }
            writeText(streams.out,
                      escapedControls(line + " moved to '" + fullPath(*options.archiveIn) + "'") +
                          "\n");
        }
        return success;
    } catch (const std::exception& error) {
        reportError(streams.err, error.what());
        if (options.json) {
            JsonFields fields;
            addNameField(fields, "pair", pair.name);
            addNameField(fields, "folder", fullPath(*options.archiveIn));
            fields.emplace_back("error", jsonString(error.what()));
            writeText(streams.out, jsonRecord("archived", fields) + "\n");
        }
        return notArchived;
    }
}

// Takes the folder's lock for a whole --all run: the second of two runs waits for the first to
// end, or stops before it reads anything. Nothing where the run writes nothing; the status to
// end with where it can't be had.
std::variant<std::optional<slip_cleaning::CleanedSlipLock>, int>
lockTheFolderForTheRun(const CommandLineOptions& options, const PassStreams& streams,
                       const slip_cleaning::SystemCalls& calls) {
    if (options.dryRun || options.cleanedDiscarded) {
        return std::optional<slip_cleaning::CleanedSlipLock>();
    }
    const std::string folder = fullPath(*options.allPairsIn);
    LockWaitReporter words("the folder '" + folder + "'", options, streams);
    try {
        slip_cleaning::PassControl control;
        const StoppablePass stoppable(control);
        slip_cleaning::PassOptions passOptions;
        passOptions.calls = &calls;
        slip_cleaning::FolderLockWait wait = slip_cleaning::waitForFolderLock(
            *options.allPairsIn, options.longestWait, words, control, passOptions);
        if (wait.lock) {
            return std::move(wait.lock);
        }
        if (wait.cancelled) {
            reportError(streams.err,
                        "stopped while waiting for another run; nothing was read or written");
            return 128 + stoppingSignal();
        }
        const std::string busy = words.busyMessage(wait.waited);
        reportError(streams.err, busy);
        if (options.json) {
            writeText(streams.out, errorRecord(anotherRunBusy, busy) + "\n");
        }
        return anotherRunBusy;
    } catch (const std::exception& error) {
        reportError(streams.err, error.what() + std::string("; nothing was read or written"));
        if (options.json) {
            writeText(streams.out, errorRecord(outputUnwritable, error.what()) + "\n");
        }
        return outputUnwritable;
    }
}

// A record of the JSON report, where one is asked for.
void record(const CommandLineOptions& options, const PassStreams& streams, std::string_view type,
            const JsonFields& fields) {
    if (options.json) {
        writeText(streams.out, jsonRecord(type, fields) + "\n");
    }
}

// The archive of --archive, opened and checked beside the folder; none where none is asked
// for; the status to end with where it can't be used.
std::variant<std::optional<slip_cleaning::ArchiveFolder>, int>
openArchive(const CommandLineOptions& options, const PassStreams& streams,
            const slip_cleaning::SystemCalls& calls) {
    std::optional<slip_cleaning::ArchiveFolder> archive;
    if (!options.archiveIn) {
        return archive;
    }
    try {
        archive.emplace(*options.archiveIn, calls);
        archive->checkBeside(*options.allPairsIn);
    } catch (const std::exception& error) {
        reportError(streams.err, error.what() + std::string("; nothing was read or written"));
        if (options.json) {
            writeText(streams.out, errorRecord(outputUnwritable, error.what()) + "\n");
        }
        return outputUnwritable;
    }
    return archive;
}

// The slips of the folder that are not cleaned since they have no other half, whether or not the
// folder holds a pair. With --quiet and --json, their records say it: standard error does not
// say it again.
void reportUnpaired(const slip_cleaning::FolderSlips& found, const CommandLineOptions& options,
                    const PassStreams& streams) {
    const bool recordsOnly = options.quiet && options.json;
    for (const std::filesystem::path& slip : found.unpaired) {
        const std::string why = "'" + fullPath(slip) +
                                "' is not cleaned: it has no other half named by the rule "
                                "('<name>" +
                                std::string(slip_cleaning::doneSlipSuffix) + "' with '<name>" +
                                std::string(slip_cleaning::newSlipSuffix) + "')";
        if (!recordsOnly) {
            warn(streams, why, {slip});
        }
        JsonFields fields;
        addNameField(fields, "slip", fullPath(slip));
        fields.emplace_back("message", jsonString(why));
        record(options, streams, "unpaired", fields);
    }
}

// The copies beside a pair's slips, which are not cleaned either.
void reportCopies(const std::vector<slip_cleaning::SlipPair>& pairs,
                  const CommandLineOptions& options, const PassStreams& streams) {
    const bool recordsOnly = options.quiet && options.json;
    for (const slip_cleaning::SlipPair& pair : pairs) {
        for (const std::filesystem::path& copy : pair.copies) {
            const std::string why = "'" + fullPath(copy) +
                                    "' looks like a copy of a slip of the pair '" + pair.name +
                                    "' and is not cleaned";
            if (!recordsOnly) {
                warn(streams, why, {copy, pair.paths.doneSlip, pair.paths.newSlip});
            }
            JsonFields fields;
            addNameField(fields, "slip", fullPath(copy));
            addNameField(fields, "pair", pair.name);
            fields.emplace_back("message", jsonString(why));
            record(options, streams, "copy", fields);
        }
    }
}

// A folder without a pair: a drop folder is empty most of the time, so a scheduled run that
// finds nothing to do has not failed, unless --strict asks for work.
int reportNoPairs(const slip_cleaning::FolderSlips& found, const CommandLineOptions& options,
                  const PassStreams& streams) {
    const std::string folder = fullPath(*options.allPairsIn);
    const std::string why = slip_cleaning::noPairInFolder(folder, found);
    const int status = options.strict ? noPairsFound : success;
    if (options.strict) {
        reportError(streams.err, why);
    }
    if (options.json || (!options.quiet && !options.strict)) {
        JsonFields fields = {{"status", std::to_string(status)}};
        addNameField(fields, "folder", folder);
        fields.emplace_back("message", jsonString(why));
        const std::string line = options.json ? jsonRecord("noPairs", fields)
                                              : escapedControls("nothing to clean: " + why);
        if (!writeText(streams.out, line + "\n")) {
            reportError(streams.err, "could not write the report to " + streams.reportName + ": " +
                                         slip_cleaning::environment::errorText(errno));
            return status == success ? reportUnwritable : status;
        }
    }
    return status;
}

// A pair whose cleaned slip would be another slip is that pair's failure; the rest go on.
// Under --json, each is a record too, so that a script sees every slip the folder holds.
// Returns the last refused pair's status, or success.
int reportRefusedPairs(const slip_cleaning::FolderSlips& found, const CommandLineOptions& options,
                       const PassStreams& streams) {
    int status = success;
    for (const slip_cleaning::RefusedPair& refused : found.refused) {
        reportError(streams.err, refused.why);
        // A newer copy beside a slip: which of the two is this week's is unclear, as with two
        // slips that are no pair.
        status = refused.reason == slip_cleaning::RefusedPair::Reason::newerCopy ? inputNotSlipText
                                                                                 : outputUnwritable;
        JsonFields fields = {{"outcome", jsonString("refused")},
                             {"status", std::to_string(status)},
                             {"dryRun", options.dryRun ? "true" : "false"}};
        addNameField(fields, "doneSlip", fullPath(refused.paths.doneSlip));
        addNameField(fields, "newSlip", fullPath(refused.paths.newSlip));
        addNameField(fields, "cleanedSlip", fullPath(refused.paths.cleanedSlip));
        fields.emplace_back("error", jsonString(refused.why));
        record(options, streams, "pass", fields);
    }
    return status;
}

// Each pair in turn, archived once cleaned where asked. The status is the first failing
// pair's (`status` unless it is success); a pair left for a later run only where none failed.
int cleanEachPair(const std::vector<slip_cleaning::SlipPair>& pairs, int status,
                  const std::optional<slip_cleaning::ArchiveFolder>& archive,
                  const CommandLineOptions& options, const PassStreams& streams,
                  const slip_cleaning::SystemCalls& calls) {
    bool waiting = false; // a pair's slip may still be arriving
    for (const slip_cleaning::SlipPair& pair : pairs) {
        int passStatus = runOnePass(options, pair.paths, streams, true, true, calls);
        if (archive && passStatus == success) {
            passStatus = archivePair(*archive, pair, options, streams);
        }
        if (passStatus == slipsArriving) {
            waiting = true;
        } else if (status == success) {
            status = passStatus;
        }
        if (passStatus == stoppedByHangUp || passStatus == stoppedByInterrupt ||
            passStatus == stoppedByTerminate) {
            return passStatus; // a stop ends the batch
        }
    }
    // Any failure outranks a pair left for a later run.
    return status == success && waiting ? slipsArriving : status;
}

// Every pair in the folder, by name, each with a line of its own; the status is the first
// failing pair's, or success. The whole run holds the folder's lock, which also keeps the
// warnings it gave, so that a scheduled run repeats a warning only once its files changed.
int cleanAllPairs(const CommandLineOptions& options, const PassStreams& givenStreams,
                  const slip_cleaning::SystemCalls& calls) {
    slip_cleaning::FolderSlips found;
    try {
        found = slip_cleaning::lookInFolder(*options.allPairsIn);
    } catch (const std::exception& error) {
        reportError(givenStreams.err, error.what());
        if (options.json) {
            writeText(givenStreams.out, errorRecord(inputUnreadable, error.what()) + "\n");
        }
        return inputUnreadable;
    }
    auto locked = lockTheFolderForTheRun(options, givenStreams, calls);
    if (const int* status = std::get_if<int>(&locked)) {
        return *status;
    }
    const auto& lock = std::get<std::optional<slip_cleaning::CleanedSlipLock>>(locked);
    auto archive = openArchive(options, givenStreams, calls);
    if (const int* status = std::get_if<int>(&archive)) {
        return *status;
    }
    std::optional<slip_cleaning::FolderNotes> notes;
    if (lock) {
        notes.emplace(*lock);
    }
    WarningMemory warnings(notes ? &*notes : nullptr);
    PassStreams streams = givenStreams;
    streams.warnings = &warnings;
    reportUnpaired(found, options, streams);
    if (found.pairs.empty() && found.refused.empty()) {
        warnings.keep();
        return reportNoPairs(found, options, streams);
    }
    std::sort(found.pairs.begin(), found.pairs.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    const int refused = reportRefusedPairs(found, options, streams);
    reportCopies(found.pairs, options, streams);
    const int status = cleanEachPair(found.pairs, refused,
                                     std::get<std::optional<slip_cleaning::ArchiveFolder>>(archive),
                                     options, streams, calls);
    // A stop ends the batch, and its warnings are given again.
    if (status != stoppedByHangUp && status != stoppedByInterrupt && status != stoppedByTerminate) {
        warnings.keep();
    }
    return status;
}

// Puts back the cleaned slip that the last run over these slips replaced. An undo in the
// middle of another run's pass would put back what that pass is about to replace: it waits for
// the run as a pass does.
int undoLastRun(const CommandLineOptions& options, const PassStreams& streams,
                const slip_cleaning::SystemCalls& calls) {
    const std::filesystem::path& cleaned = options.paths.cleanedSlip;
    const auto undoRecord = [&](std::string_view outcome, int status, const std::string& error) {
        JsonFields fields = {{"outcome", jsonString(outcome)}, {"status", std::to_string(status)}};
        addNameField(fields, "cleanedSlip", fullPath(cleaned));
        if (!error.empty()) {
            fields.emplace_back("error", jsonString(error));
        }
        return writeText(streams.out, jsonRecord("undo", fields) + "\n");
    };
    LockWaitReporter words("the folder of '" + fullPath(cleaned) + "'", options, streams);
    slip_cleaning::PassControl control;
    const StoppablePass stoppable(control);
    slip_cleaning::PassOptions passOptions;
    passOptions.calls = &calls;
    const slip_cleaning::UndoReport undone =
        slip_cleaning::undoPress(cleaned, options.longestWait, words, control, passOptions);
    const auto failed = [&](std::string_view outcome, int status, const std::string& message) {
        reportError(streams.err, message);
        if (options.json) {
            undoRecord(outcome, status, message);
        }
        return status;
    };
    switch (undone.ending) {
    case slip_cleaning::UndoEnding::undone:
        if (options.json) {
            return undoRecord("undone", success, {}) ? success : writtenNotReported;
        }
        if (!options.quiet) {
            return writeText(streams.out, "Undone: '" + escapedControls(undone.restored.string()) +
                                              "' is back as it was before the last run\n")
                       ? success
                       : writtenNotReported;
        }
        return success;
    case slip_cleaning::UndoEnding::writtenNotOnDisk:
        return failed("undone", writtenNotOnDisk, undone.message);
    case slip_cleaning::UndoEnding::busy:
        return failed("busy", anotherRunBusy, words.busyMessage(undone.waited));
    case slip_cleaning::UndoEnding::cancelled:
        reportError(streams.err, "stopped while waiting for another run; nothing was undone");
        return 128 + stoppingSignal();
    case slip_cleaning::UndoEnding::nothingToUndo:
    case slip_cleaning::UndoEnding::failed:
        break;
    }
    return failed("failed", nothingWritten, undone.message);
}

} // namespace

void stopForSignal(int signal) noexcept {
    // Only hands the number on. A handler can interrupt the program in the middle of an allocation
    // or a write, so nothing that allocates, locks or uses a stream may be added here.
    stopPassForSignal(signal);
}

std::string helpText() {
    using std::string_literals::operator""s;
    const std::string done = "'<name>"s + std::string(slip_cleaning::doneSlipSuffix) + "'";
    const std::string fresh = "'<name>"s + std::string(slip_cleaning::newSlipSuffix) + "'";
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
           "Slips:\n"
           "      --done FILE    the done slip\n"
           "      --new FILE     the new slip\n"
           "  -o, --out FILE     where the cleaned slip is written; '-' writes it to\n"
           "                     standard output, and the report to standard error;\n"
           "                     /dev/null keeps nothing\n"
           "      --all [DIR]    clean every pair in DIR (default: the working folder):\n"
           "                     " +
           done + " with " + fresh +
           "\n"
           "                     gives '<name>.txt'; one line a pair. A pair whose slips\n"
           "                     changed less than --min-age ago waits for a later run\n"
           "  -C, --directory DIR  change to DIR before anything else\n"
           "Without --out, " +
           done + " and " + fresh +
           " are cleaned\n"
           "into '<name>.txt', other names into '<new>-cleaned.txt'. Without names, these\n"
           "are the done, new and cleaned slip:\n"
           "  " +
           slip_cleaning::doneSlipPath + "\n  " + slip_cleaning::newSlipPath + "\n  " +
           slip_cleaning::cleanedSlipPath +
           "\n"
           "\n"
           "What a run does:\n"
           "      --dry-run      read both slips and report what a run would remove and\n"
           "                     not find, writing nothing\n"
           "      --undo         put back the cleaned slip that the last run replaced\n"
           "                     (kept beside it as a hidden link); nothing is read\n"
           "      --strict       a cleaned slip that removed nothing fails (status 5),\n"
           "                     and so does --all on a folder without pairs (status 6)\n"
           "      --skip-cleaned leave a pair alone whose cleaned slip a run of these very\n"
           "                     slips wrote, none of the three changed since\n"
           "      --min-age SECONDS  take slips only once both stood unchanged this long:\n"
           "                     one changed more recently may still be arriving (default\n"
           "                     " +
           std::to_string(defaultMinimumAge.count()) +
           " with --all, 0 for slips named)\n"
           "      --wait SECONDS wait at most this long for another run that is cleaning\n"
           "                     into the folder, then stop (status 7); by default as\n"
           "                     long as it takes\n"
           "      --no-wait      the same as --wait 0\n"
           "      --archive DIR  with --all: move each pair cleaned (or cleaned already)\n"
           "                     into DIR, on the same file system, so that the folder\n"
           "                     holds only what is still to clean\n"
           "      --archive-cleaned  move the cleaned slip into DIR with its pair\n"
           "\n"
           "The report:\n"
           "      --summary      end with one line: the item groups removed, the entries\n"
           "                     not found, and the full path of the cleaned slip\n"
           "      --json         report as JSON lines, one record a line, each with its\n"
           "                     \"type\": \"run\" (the form's version) first, then \"notFound\"\n"
           "                     entries and a \"pass\" for each pair, \"end\" (the status)\n"
           "                     last; its schema is in /usr/share/doc/slip-clean\n"
           "      --report FILE  write the report to FILE (needed for --json with --out -)\n"
           "  -q, --quiet        print no report text; warnings, errors and --json stay\n"
           "      --progress     show the pass's progress on standard error (by default it\n"
           "                     shows where standard error is a terminal and the pass\n"
           "                     takes over a second, and not with --quiet)\n"
           "      --no-progress  never show the progress\n"
           "  -h, --help         show this help and exit\n"
           "  -V, --version      show the version and exit\n"
           "\n"
           "Relative names are taken from the working folder. Standard output gets the\n"
           "pass's lines (\"Not found: <entry>\" for each entry that removed nothing, then\n"
           "\"Ready...\"); standard error gets errors and warnings, each naming the file by\n"
           "its full path. Control characters in names and entries are written as \\xNN.\n"
           "The slips are never written; the cleaned slip is replaced in one step, so an\n"
           "error leaves an earlier one whole. Short options group (-qV); a repeated option\n"
           "takes its last value; '--' ends the options.\n"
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
           "  7   another run held the folder longer than --wait allows; nothing was\n"
           "      read or written\n"
           "  8   a slip may still be arriving (--min-age): its pair is left for a later\n"
           "      run\n"
           "  9   with --archive: a pair was cleaned, but its slips could not be moved\n"
           "      (a name taken there, a slip saved again); they stay where they are\n"
           "  65  a slip is not slip text, or holds a line the pass can't work with, or\n"
           "      the two are no pair (a cleaned slip as the done slip, say)\n"
           "  66  a slip or a folder is missing or can't be read\n"
           "  73  the cleaned slip or the report can't be written (its folder, its\n"
           "      protection, a full disk)\n"
           "  74  the report could not be written (a full disk, a closed pipe) before\n"
           "      anything was read or written: unlike 4, nothing was done\n"
           "  75  a slip changed while it was read: run again once it is saved\n"
           "  129, 130, 143  stopped by SIGHUP (the terminal closed), Ctrl+C (SIGINT)\n"
           "      or SIGTERM; nothing was written\n"
           "With --all, the status is the first failing pair's; 8 only where no pair\n"
           "failed.\n"
           "\n"
           "Full documentation: man slip-clean\n"
           "Report bugs to: " +
           bugAddress + "\n";
}

std::string versionText() {
    // SLIP_CLEANER_VERSION must expand to a quoted string, as its fallback does; a bare number
    // would not compile here.
    return std::string(programName) + " (Quorel Slip Cleaner) " + SLIP_CLEANER_VERSION +
           "\n"
           "Copyright (C) 2026 Quorel\n"
           "Licence: proprietary; the same licence as the slip cleaner's window.\n";
}

namespace {

// A command line that can't be followed: why, and with --json the same framed as every report
// is.
int refuseUsage(std::span<const char* const> arguments, const UsageError& error, std::FILE* out,
                std::FILE* err) {
    reportError(err, error.what());
    writeText(err, "Try '" + std::string(programName) + " --help' for more information.\n");
    const auto asked = std::find_if(arguments.begin(), arguments.end(), [](const char* a) {
        return std::string_view(a) == "--json" || std::string_view(a) == "--";
    });
    if (asked != arguments.end() && std::string_view(*asked) == "--json") {
        writeText(out, runRecord() + "\n" + errorRecord(usageError, error.what()) + "\n" +
                           jsonRecord("end", {{"status", std::to_string(usageError)}}) + "\n");
    }
    return usageError;
}

// What the run does once its streams are set: the folder of -C failed, every pair, an undo,
// or one pass.
int runAsked(const CommandLineOptions& options, const PassStreams& streams,
             const std::string& folderError, const slip_cleaning::SystemCalls& calls) {
    if (!folderError.empty()) {
        if (options.json) {
            writeText(streams.out, errorRecord(inputUnreadable, folderError) + "\n");
        }
        return inputUnreadable;
    }
    if (options.allPairsIn) {
        return cleanAllPairs(options, streams, calls);
    }
    if (options.undo) {
        return undoLastRun(options, streams, calls);
    }
    return runOnePass(options, options.paths, streams, false, false, calls);
}

} // namespace

int runSlipClean(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
                 const slip_cleaning::SystemCalls& calls) {
    CommandLineOptions options;
    try {
        options = parseCommandLine(arguments);
    } catch (const UsageError& error) {
        return refuseUsage(arguments, error, out, err);
    }
    switch (options.action) {
    case CommandLineOptions::Action::showHelp:
        return writeText(out, helpText()) ? success : reportUnwritable;
    case CommandLineOptions::Action::showVersion:
        return writeText(out, versionText()) ? success : reportUnwritable;
    case CommandLineOptions::Action::clean:
        break;
    }
    // With the cleaned slip on standard output, the report goes to standard error, unless
    // --report names a file for it.
    PassStreams streams{options.cleanedToStandardOutput ? err : out, err, out,
                        options.cleanedToStandardOutput ? "standard error" : "standard output"};
    std::string folderError; // why the folder of -C can't be the working folder
    if (options.workingFolder) {
        try {
            slip_cleaning::changeWorkingFolder(*options.workingFolder, calls);
        } catch (const std::exception& error) {
            folderError = error.what();
            reportError(err, folderError);
        }
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> report(nullptr, std::fclose);
    if (options.reportFile) {
        // Its name is taken from the folder of -C: without that folder, there is no report.
        if (!folderError.empty()) {
            return inputUnreadable;
        }
        try {
            report = openReport(options);
        } catch (const slip_cleaning::ReportNotOpened& error) {
            reportError(err, error.what() + std::string("; nothing was read or written"));
            return outputUnwritable;
        }
        streams.out = report.get();
        streams.reportName = "'" + fullPath(*options.reportFile) + "'";
    }
    // JSON lines begin with a record that says their form, and end with the run's status.
    if (options.json && !writeText(streams.out, runRecord() + "\n")) {
        reportError(err, "cannot write the report to " + streams.reportName + ": " +
                             slip_cleaning::environment::errorText(errno) +
                             "; nothing was read or written");
        return reportUnwritable;
    }
    const int status = runAsked(options, streams, folderError, calls);
    if (options.json &&
        !writeText(streams.out, jsonRecord("end", {{"status", std::to_string(status)}}) + "\n") &&
        (status == success || status == nothingRemoved)) {
        reportError(err, "the run ended, but " + streams.reportName + " could not be written: " +
                             slip_cleaning::environment::errorText(errno));
        return writtenNotReported;
    }
    return status;
}

} // namespace slip_command_line
