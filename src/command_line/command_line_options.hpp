// What the slip-clean command line asks for.
#pragma once

#include "slip_cleaning/slip_cleaning.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>

namespace slip_command_line {

// How long a slip under --all must have stood unchanged before it is taken for whole.
inline constexpr std::chrono::seconds defaultMinimumAge = slip_cleaning::usualMinimumAge;

struct CommandLineOptions {
    enum class Action { clean, showHelp, showVersion };
    Action action = Action::clean;
    slip_cleaning::SlipPaths paths;       // the fixed names under assets/ unless given
    bool cleanedToStandardOutput = false; // --out -: the cleaned slip goes to standard output
    bool cleanedDiscarded = false;        // --out /dev/null: the pass runs, its slip goes nowhere
    // --report FILE: the report (console lines, summary, JSON) goes there, not to standard
    // output or, with --out -, standard error.
    std::optional<std::filesystem::path> reportFile;
    // --all [DIR]: every slip pair in the folder (the working folder if none is named).
    std::optional<std::filesystem::path> allPairsIn;
    std::optional<std::filesystem::path> workingFolder; // -C DIR
    bool summary = false;     // end with one line of counts and the written path
    bool quiet = false;       // print nothing but warnings and errors
    bool json = false;        // the report as JSON lines
    bool dryRun = false;      // read both slips and report, writing nothing
    bool undo = false;        // put back the cleaned slip that the last run replaced
    bool strict = false;      // a cleaned slip that removed nothing is a failure
    bool skipCleaned = false; // leave a pair alone that a run of these very slips cleaned
    // How long to wait for another run that holds the folder's lock (--wait SECONDS;
    // --no-wait: not at all); without either, as long as it takes.
    std::optional<std::chrono::milliseconds> longestWait;
    // --min-age SECONDS: a slip changed more recently than this may still be arriving, and
    // its pair waits for a later run. Without it, --all takes defaultMinimumAge and a pass
    // over named slips none.
    std::optional<std::chrono::milliseconds> minimumAge;
    // --archive FOLDER: under --all, a pair cleaned (or cleaned already) has its two slips moved
    // there; with --archive-cleaned, its cleaned slip too.
    std::optional<std::filesystem::path> archiveIn;
    bool archiveCleaned = false;
    // Progress on standard error: where it is a terminal and the pass takes over a second,
    // or as asked with --progress / --no-progress (the last of the two counts).
    enum class Progress { onTerminal, always, never };
    Progress progress = Progress::onTerminal;
};

// A command line that can't be followed; what() says what is wrong with it.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads the arguments after the program's name, as GNU tools do: options that take a value
// take it as the next argument or after "=" ("--done FILE", "--done=FILE"; "-o FILE",
// "-oFILE"); short options group ("-qV", "-qoFILE"); a repeated option takes its last value;
// "--" ends the options. "--help" or "--version" anywhere asks for that alone. Raises
// UsageError for an unknown option, a missing or empty value, options that exclude each other,
// or an argument that is no option.
CommandLineOptions parseCommandLine(std::span<const char* const> arguments);

} // namespace slip_command_line
