// The pass's progress on standard error.
#include "progress_line.hpp"

#include <string>

namespace slip_command_line {

// Turns the pass's progress reports into a percentage line, dropping those that come too early or
// repeat what stands there; one mutex orders drawing and erasing across threads.
ProgressLine::ProgressLine(std::FILE* err, bool terminal, std::chrono::milliseconds delay,
                           std::function<void()> beforeDrawing)
    : err_(err), terminal_(terminal), beforeDrawing_(std::move(beforeDrawing)),
      showFrom_(std::chrono::steady_clock::now() + delay) {}

void ProgressLine::show(const slip_cleaning::PassProgress& progress) {
    if (std::chrono::steady_clock::now() < showFrom_) {
        return;
    }
    // Rounds down: 487 per mille shows as 48%, and 100% needs the full 1000.
    const int percent = progress.perMille / 10;
    std::lock_guard lock(mutex_);
    // After an erase, a terminal gets the line again even at the same percentage; elsewhere shown_
    // stays false, so repeats are dropped without it.
    if (percent == lastPercent_ && progress.stage == lastStage_ && (shown_ || !terminal_)) {
        return;
    }
    lastPercent_ = percent;
    lastStage_ = progress.stage;
    std::string line = std::string(slip_cleaning::stageWords(progress.stage)) + "... " +
                       std::to_string(percent) + "%";
    // On a terminal: back to the line's start, the line, the rest of the old one cleared.
    line = terminal_ ? "\r" + line + "\033[K" : line + "\n";
    // Runs with mutex_ held, so the callback must not call writing() or show(), which would lock
    // it again.
    if (beforeDrawing_) {
        beforeDrawing_();
    }
    std::fwrite(line.data(), 1, line.size(), err_);
    std::fflush(err_);
    shown_ = terminal_;
}

// The caller must hold mutex_.
void ProgressLine::eraseLocked() {
    if (shown_) {
        std::fputs("\r\033[K", err_);
        std::fflush(err_);
        shown_ = false;
    }
}

} // namespace slip_command_line
