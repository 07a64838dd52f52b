// The slip-clean command: one pass over the slips that its command line names, reported on
// standard output and standard error, its outcome in the exit status.
#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace slip_command_line {

inline constexpr const char* programName = "slip-clean";

// The exit statuses, for scripts and scheduled jobs to act on.
enum ExitStatus : int {
    success = 0,           // the cleaned slip was written (or the help or version shown)
    nothingWritten = 1,    // an error ended the pass before the cleaned slip was written
    usageError = 2,        // the command line can't be followed; nothing was read or written
    writtenNotOnDisk = 3,  // written, but its folder could not be flushed: it may not survive
                           // a power cut, so run again
    writtenNotReported = 4 // written, but standard output refused the console lines
};

std::string helpText();
std::string versionText();

// Runs the command with the arguments after the program's name, writing console lines (and
// the help, the version and the summary) to `out` and errors and warnings to `err`.
int runSlipClean(std::span<const char* const> arguments, std::FILE* out, std::FILE* err);

} // namespace slip_command_line
