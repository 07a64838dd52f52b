// Following a running pass and stopping it: how far it has got, and a request to stop.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

namespace slip_cleaning {

// The stages of a pass, in the order it goes through them.
enum class PassStage : std::uint8_t {
    readingDoneSlip,    // the done slip's entries
    findingItems,       // the new slip's first read, and the removals decided
    writingCleanedSlip, // the new slip's second read, written as the cleaned slip
};

// What a stage does, in words: "Reading the done slip", "Finding the items", "Writing the
// cleaned slip".
const char* stageWords(PassStage stage);

// How far a pass has got: bytes read of all the reads the pass makes (each slip is read
// twice; the cleaned slip is written as the new slip is read the second time).
struct PassProgress {
    PassStage stage = PassStage::readingDoneSlip;
    // Thousandths of the pass: never less than the last report, 1000 only once the cleaned
    // slip is in place.
    int perMille = 0;
};

// Raised inside a pass that was asked to stop, at its next check; it unwinds like any error,
// so nothing is written. cleanPackingSlip reports it as PassOutcome::cancelled.
class PassCancelled : public std::exception {
  public:
    const char* what() const noexcept override { return "the pass was cancelled"; }
};

// Shared by the thread that runs a pass and those that follow or stop it. The pass reports
// each read through addDone and checks for a stop before each read and at points of the
// removal scan, so a request takes effect within one piece of reading.
class PassControl {
  public:
    // Called from whichever thread of the pass made progress, one call at a time, each time
    // the stage or the thousandths change: at most about a thousand times a pass.
    using ProgressListener = std::function<void(const PassProgress& progress)>;

    PassControl() = default;
    explicit PassControl(ProgressListener listener) : listener_(std::move(listener)) {}
    PassControl(const PassControl&) = delete;
    PassControl& operator=(const PassControl&) = delete;

    // Asks the pass to stop. Safe from any thread, and from a signal handler.
    void requestCancel() noexcept { cancelRequested_.store(true, std::memory_order_relaxed); }
    bool cancelRequested() const noexcept {
        return cancelRequested_.load(std::memory_order_relaxed);
    }

    // For the pass: raises PassCancelled once a stop was asked for.
    void throwIfCancelled() const {
        if (cancelRequested()) {
            throw PassCancelled();
        }
    }

    // For the pass: how many bytes its reads will take in all, as far as it knows yet.
    void expectBytes(std::uint64_t total) noexcept {
        total_.store(total, std::memory_order_relaxed);
    }
    void expectMoreBytes(std::uint64_t more) noexcept {
        total_.fetch_add(more, std::memory_order_relaxed);
    }
    std::uint64_t bytesExpected() const noexcept { return total_.load(std::memory_order_relaxed); }
    std::uint64_t bytesDone() const noexcept { return done_.load(std::memory_order_relaxed); }

    void addDone(std::uint64_t bytes) {
        const std::uint64_t done = done_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        if (listener_) {
            const std::uint64_t total = total_.load(std::memory_order_relaxed);
            // Below 1000 until finish(): the last reads are not yet the cleaned slip in place.
            const int perMille =
                total == 0 ? 0
                           : static_cast<int>(std::min<std::uint64_t>(999, done * 1000 / total));
            if (perMille > reportedPerMille_.load(std::memory_order_relaxed)) {
                report(stage_.load(std::memory_order_relaxed), perMille);
            }
        }
    }

    void beginStage(PassStage stage) {
        stage_.store(stage, std::memory_order_relaxed);
        if (listener_) {
            report(stage, reportedPerMille_.load(std::memory_order_relaxed));
        }
    }

    // For the pass: the cleaned slip is in place.
    void finish() {
        if (listener_) {
            report(stage_.load(std::memory_order_relaxed), 1000);
        }
    }

  private:
    void report(PassStage stage, int perMille) {
        std::lock_guard lock(reporting_);
        // Another thread may have reported more meanwhile: never back.
        const int shown = std::max(perMille, reportedPerMille_.load(std::memory_order_relaxed));
        if (shown == reportedPerMille_.load(std::memory_order_relaxed) && stage == reportedStage_ &&
            reportedOnce_) {
            return;
        }
        reportedPerMille_.store(shown, std::memory_order_relaxed);
        reportedStage_ = stage;
        reportedOnce_ = true;
        listener_(PassProgress{stage, shown});
    }

    ProgressListener listener_;
    std::atomic<bool> cancelRequested_{false};
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::uint64_t> total_{0};
    std::atomic<PassStage> stage_{PassStage::readingDoneSlip};
    std::atomic<int> reportedPerMille_{0};
    std::mutex reporting_;
    PassStage reportedStage_ = PassStage::readingDoneSlip; // guarded by reporting_
    bool reportedOnce_ = false;                            // guarded by reporting_
};

static_assert(std::atomic<bool>::is_always_lock_free, "requestCancel must be signal-safe");

} // namespace slip_cleaning
