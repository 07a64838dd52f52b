// slip-clean: the slip cleaner's pass from the command line, for scripts and scheduled jobs.
#include "command_line/slip_clean.hpp"

#include <span>

int main(int argc, char** argv) {
    const std::span<const char* const> arguments =
        argc > 0 ? std::span<const char* const>(argv + 1, argv + argc)
                 : std::span<const char* const>();
    return slip_command_line::runSlipClean(arguments, stdout, stderr);
}
