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

// Publishes a pass (or a wait for the folder's lock) for stopPassForSignal while it lives: a
// signal that came before it asks it to stop at once.
class StoppablePass {
  public:
    explicit StoppablePass(slip_cleaning::PassControl& control);
    ~StoppablePass();
    StoppablePass(const StoppablePass&) = delete;
    StoppablePass& operator=(const StoppablePass&) = delete;
};

// The words of a wait for another run that holds the lock of the folder that `intoWhat` names
// ("the folder of '<cleaned slip>'", "the folder '<folder>'"): said on standard error, and with
// --json as a "wait" record.
class LockWaitReporter : public slip_cleaning::PassObserver {
  public:
    LockWaitReporter(std::string intoWhat, const CommandLineOptions& options,
                     const PassStreams& streams);
    void waitingForLock(const std::filesystem::path& folder,
                        std::optional<std::chrono::milliseconds> longest) override;
    // Why nothing was done: another run held the lock, after a wait of `waited` (0: none).
    std::string busyMessage(std::chrono::milliseconds waited) const;
    const PassStreams& streams() const { return streams_; }

  protected:
    std::string intoWhat_;
    const CommandLineOptions& options_;
    const PassStreams& streams_;
};

// "slip-clean: <message>" on `err`, its control characters escaped.
void reportError(std::FILE* err, std::string_view message);

// Stops the running pass as a signal asks, or the pass about to start. Safe in a signal
// handler.
void stopPassForSignal(int signal) noexcept;
// The signal that stopped a pass, 0 if none.
int stoppingSignal() noexcept;

} // namespace slip_command_line
