// What the slip-clean command line asks for.
#pragma once

#include "slip_cleaning/slip_cleaning.hpp"

#include <span>
#include <stdexcept>

namespace slip_command_line {

struct CommandLineOptions {
    enum class Action { clean, showHelp, showVersion };
    Action action = Action::clean;
    slip_cleaning::SlipPaths paths; // the fixed names under assets/ unless given
    bool summary = false;           // end with one line of counts and the written path
    bool quiet = false;             // leave out the "Not found: " lines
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

// Reads the arguments after the program's name. Options take their file as the next argument
// or after "=" ("--done FILE", "--done=FILE"). "--help" or "--version" anywhere asks for that
// alone. Raises UsageError for an unknown option, a missing or empty file name, an option
// given twice, or any other argument.
CommandLineOptions parseCommandLine(std::span<const char* const> arguments);

} // namespace slip_command_line
