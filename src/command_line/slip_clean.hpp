// The slip-clean command: one pass over the slips that its command line names, reported on
// standard output and standard error, its outcome in the exit status.
#pragma once

#include "slip_cleaning/slip_cleaning.hpp"

#include <cstdio>
#include <span>
#include <string>

namespace slip_command_line {

inline constexpr const char* programName = "slip-clean";
// Where a user reports a bug: the packages' maintainers.
inline constexpr const char* bugAddress =
    "Quorel Slip Cleaner Maintainers <slip-cleaner@quorel.nl>";

// The exit statuses, for scripts and scheduled jobs to act on. The failures that a script
// may tell apart take the numbers of <sysexits.h>.
enum ExitStatus : int {
    success = 0,              // the cleaned slip was written (or the help or version shown)
    nothingWritten = 1,       // any other error ended the pass; nothing was written
    usageError = 2,           // the command line can't be followed; nothing was read or written
    writtenNotOnDisk = 3,     // written, but its folder could not be flushed: it may not survive
                              // a power cut, so run again
    writtenNotReported = 4,   // written, but standard output refused the report
    nothingRemoved = 5,       // with --strict: written, but the done slip removed nothing
    noPairsFound = 6,         // with --all --strict: the folder holds no pair to clean
    anotherRunBusy = 7,       // with --no-wait or --wait: another run is cleaning into the
                              // folder; nothing was read or written
    slipsArriving = 8,        // a slip may still be arriving: its pair is left for a later run
    notArchived = 9,          // --archive: a pair was cleaned, but its slips could not be moved
                              // to the archive (a name there taken, a slip saved again)
    inputNotSlipText = 65,    // a slip is not slip text, or holds a line the pass can't work with
    inputUnreadable = 66,     // a slip or a folder named is missing or can't be read
    outputUnwritable = 73,    // the cleaned slip can't be written (folder, protection, full disk)
    reportUnwritable = 74,    // the report (or the help) could not be written, before anything
                              // was read or written: unlike 4, nothing was done
    changedWhileRunning = 75, // a slip changed while it was read: run again once it is saved
    // Stopped by a signal (128 + its number, as a shell reports a process it killed): nothing
    // was written.
    stoppedByHangUp = 129,    // SIGHUP: the terminal or the SSH session closed
    stoppedByInterrupt = 130, // SIGINT, Ctrl+C
    stoppedByTerminate = 143, // SIGTERM
};

std::string helpText();
std::string versionText();

// Runs the command with the arguments after the program's name, writing console lines (and
// the help, the version and the summary) to `out` and errors and warnings to `err`. The pass
// makes its system calls through `calls`.
int runSlipClean(std::span<const char* const> arguments, std::FILE* out, std::FILE* err,
                 const slip_cleaning::SystemCalls& calls = slip_cleaning::standardSystemCalls());

// Stops a running pass as a signal asks, or the pass about to start: it then writes nothing
// and runSlipClean returns 128 + `signal`. Safe to call from a signal handler.
void stopForSignal(int signal) noexcept;

} // namespace slip_command_line
