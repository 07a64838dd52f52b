// slip-clean: the slip cleaner's pass from the command line, for scripts and scheduled jobs.
#include "command_line/slip_clean.hpp"

#include <csignal>
#include <span>

namespace {

extern "C" void stopOnSignal(int signal) {
    slip_command_line::stopForSignal(signal);
}

// Ctrl+C, SIGTERM and SIGHUP (the terminal or the SSH session closed) stop the pass, which
// then writes nothing and exits with 128 + the signal.
// The handler runs once: a second Ctrl+C ends the program at once, as usual (the cleaned slip
// being written has no name until it is complete, so nothing half-written stays).
void stopPassOnSignals() {
    struct sigaction action {};
    action.sa_handler = stopOnSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        sigaction(signal, &action, nullptr);
    }
}

} // namespace

int main(int argc, char** argv) {
    stopPassOnSignals();
    // A reader that stops early (`slip-clean | head`) must not end the pass half-way: a
    // refused write is noted, the cleaned slip is still written, and the status says so.
    std::signal(SIGPIPE, SIG_IGN);
    const std::span<const char* const> arguments =
        argc > 0 ? std::span<const char* const>(argv + 1, argv + argc)
                 : std::span<const char* const>();
    return slip_command_line::runSlipClean(arguments, stdout, stderr);
}
