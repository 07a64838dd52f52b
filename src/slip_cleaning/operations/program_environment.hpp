// What a front end asks of the system it runs on, beyond its slips: its standard streams and
// terminal, its arguments and stop signals, local time, and error texts. The platform answers
// (platform/system_facts.hpp); a front end sees only these.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace slip_cleaning::environment {

// The text of an errno value, as the system's error category gives it, in English.
std::string errorText(int error);
// One write of up to `count` bytes to the descriptor under a stream (a standard stream), past
// the stream's buffer: the bytes written, or -1 with errno.
std::ptrdiff_t writeToStream(std::FILE* stream, const void* bytes, std::size_t count);
// Whether a stream goes to a terminal (a console window on Windows).
bool isTerminal(std::FILE* stream);
// The local time of a moment.
std::tm localTime(std::time_t moment);
// From now on, `stop` is called (on some thread, once) with the number of a signal that asks
// the program to stop: Ctrl+C (SIGINT, 2), SIGTERM (15), or the terminal gone (SIGHUP, 1; on
// Windows the console window closed, or the user logging off). A second such signal ends the
// program at once, as usual. A write to a pipe whose reader went away fails (EPIPE) instead of
// ending the program.
void stopOnSignals(void (*stop)(int signal));
// Makes standard output and standard error take the program's bytes as they are: UTF-8, lines
// ending in "\n", on every platform.
void standardStreamsAsBytes();
// The program's arguments (after its name) as UTF-8, however the system hands them over.
std::vector<std::string> commandLineArguments(int argc, char** argv);

} // namespace slip_cleaning::environment
