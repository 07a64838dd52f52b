// slip-clean: the slip cleaner's pass from the command line, for scripts and scheduled jobs.
#include "command_line/slip_clean.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

#include <string>
#include <vector>

namespace {

extern "C" void stopOnSignal(int signal) {
    slip_command_line::stopForSignal(signal);
}

} // namespace

int main(int argc, char** argv) {
    // Ctrl+C, SIGTERM and SIGHUP (the terminal or the SSH session closed) stop the pass, which
    // then writes nothing and exits with 128 + the signal. A second Ctrl+C ends the program at
    // once, as usual (the cleaned slip being written has no name until it is complete, so
    // nothing half-written stays). A reader that stops early (`slip-clean | head`) must not end
    // the pass half-way: a refused write is noted, the cleaned slip is still written, and the
    // status says so.
    slip_cleaning::environment::stopOnSignals(stopOnSignal);
    slip_cleaning::environment::standardStreamsAsBytes();
    const std::vector<std::string> given =
        slip_cleaning::environment::commandLineArguments(argc, argv);
    std::vector<const char*> arguments;
    for (const std::string& argument : given) {
        arguments.push_back(argument.c_str());
    }
    return slip_command_line::runSlipClean(arguments, stdout, stderr);
}
