// One pass of slip-clean over one set of slips, reported as the command line asks.
#pragma once

#include "command_line_options.hpp"
#include "warning_memory.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace slip_command_line {

// Where a pass reports, and how.
struct PassStreams {
    std::FILE* out;                             // the report: console lines, summary, JSON
    std::FILE* err;                             // errors and warnings, progress
    std::FILE* cleaned;                         // the cleaned slip, with --out -
    std::string reportName = "standard output"; // `out` in messages
    // What the last run over the folder warned of (--all), so that a warning is repeated only
    // once its files changed; none: every warning is given.
    WarningMemory* warnings = nullptr;
};

// "slip-clean: warning: <message>" on standard error, unless the last run gave it about these
// very files (see WarningMemory).
void warn(const PassStreams& streams, const std::string& message,
          std::initializer_list<std::filesystem::path> files);

// Runs the pass over `paths` as `options` ask, and returns its exit status. With `onePairLine`
// (for --all) the report of a pass that ends is one line, or one JSON object, instead of its
// console lines. A pass that writes the cleaned slip takes the lock on its folder first,
// unless `folderLocked` says that the caller holds it for the whole run. A slip changed more
// recently than the minimum age (--min-age; under --all at least defaultMinimumAge) may
// still be arriving: its pair waits for a later run, with status slipsArriving.
int runOnePass(const CommandLineOptions& options, const slip_cleaning::SlipPaths& paths,
               const PassStreams& streams, bool onePairLine, bool folderLocked,
               const slip_cleaning::SystemCalls& calls);

// Another run holds the folder's lock, and --no-wait or --wait says not to wait (longer).
class AnotherRunBusy : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// A signal came while the run waited for another one: nothing was read or written.
struct StoppedWhileWaiting {};

// The lock that `take` takes (on the folder `folder`, which `intoWhat` names for messages:
// "the folder of '<cleaned slip>'"), waiting for another run that holds it as --wait and
// --no-wait say. A wait is said on standard error, and with --json as a "wait" record.
// Raises AnotherRunBusy where the wait ends first, StoppedWhileWaiting on a signal, and what
// `take` raises.
slip_cleaning::CleanedSlipLock
lockForTheRun(const std::function<std::optional<slip_cleaning::CleanedSlipLock>()>& take,
              const std::string& intoWhat, const std::string& folder,
              const CommandLineOptions& options, const PassStreams& streams);

// "slip-clean: <message>" on `err`, its control characters escaped.
void reportError(std::FILE* err, std::string_view message);

// Stops the running pass as a signal asks, or the pass about to start. Safe in a signal
// handler.
void stopPassForSignal(int signal) noexcept;
// The signal that stopped a pass, 0 if none.
int stoppingSignal() noexcept;

} // namespace slip_command_line
