// One pass of slip-clean over one set of slips, reported as the command line asks.
#pragma once

#include "command_line_options.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

#include <cstdio>
#include <string>

namespace slip_command_line {

// Where a pass reports, and how.
struct PassStreams {
    std::FILE* out;                             // the report: console lines, summary, JSON
    std::FILE* err;                             // errors and warnings, progress
    std::FILE* cleaned;                         // the cleaned slip, with --out -
    std::string reportName = "standard output"; // `out` in messages
};

// Runs the pass over `paths` as `options` ask, and returns its exit status. With `onePairLine`
// (for --all) the report of a pass that ends is one line, or one JSON object, instead of its
// console lines.
int runOnePass(const CommandLineOptions& options, const slip_cleaning::SlipPaths& paths,
               const PassStreams& streams, bool onePairLine,
               const slip_cleaning::SystemCalls& calls);

// "slip-clean: <message>" on `err`, its control characters escaped.
void reportError(std::FILE* err, std::string_view message);

// Stops the running pass as a signal asks, or the pass about to start. Safe in a signal
// handler.
void stopPassForSignal(int signal) noexcept;
// The signal that stopped a pass, 0 if none.
int stoppingSignal() noexcept;

} // namespace slip_command_line
