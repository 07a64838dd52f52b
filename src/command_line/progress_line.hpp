// The pass's progress on standard error, for a person watching a long run.
#pragma once

#include "slip_cleaning/slip_cleaning.hpp"

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>

namespace slip_command_line {

// Shows "Finding the items... 48%" on standard error. On a terminal it is one line redrawn in
// place, and erased before anything else is written there, so the console lines on the same
// terminal stay whole; elsewhere (--progress into a file) each change is a line of its own.
// Nothing is shown before `delay` has passed: a short run shows no progress at all.
class ProgressLine {
  public:
    // `beforeDrawing` writes out what others have pending for the terminal, so that it comes
    // before the progress line, not after it.
    ProgressLine(std::FILE* err, bool terminal, std::chrono::milliseconds delay,
                 std::function<void()> beforeDrawing);

    // From the pass's listener, on any of its threads.
    void show(const slip_cleaning::PassProgress& progress);

    // Everything written to the terminal goes through here, so that the progress line is
    // erased first.
    template <class Write> auto writing(Write&& write) {
        std::lock_guard lock(mutex_);
        eraseLocked();
        return write();
    }

  private:
    void eraseLocked();

    std::FILE* err_;
    bool terminal_;
    std::function<void()> beforeDrawing_;
    std::chrono::steady_clock::time_point showFrom_;
    std::mutex mutex_;
    bool shown_ = false; // a progress line stands on the terminal; guarded by mutex_
    int lastPercent_ = -1;
    slip_cleaning::PassStage lastStage_ = slip_cleaning::PassStage::readingDoneSlip;
};

} // namespace slip_command_line
