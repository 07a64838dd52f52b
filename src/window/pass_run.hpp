// A press's pass on a thread of its own, so that the window keeps answering while it runs.
#pragma once

#include "message_store.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class QObject;

// What a press runs: the core's press (slip_cleaning::pressSlips), unless a test hands the
// window another.
using PressRunner = std::function<slip_cleaning::PressReport(
    const slip_cleaning::PressRequest& request, slip_cleaning::PassObserver& observer,
    slip_cleaning::PassControl& control)>;

// Runs a press once, on a thread of its own. Its console lines ("Not found: " with an entry,
// "Ready...") go to standard error, in blocks, and to `messages`; then a failure's "Error: "
// line and a warning for each leftover it did not remove. `linesWaiting`, if given, is called
// from another thread each time more lines are in `messages`, so that the window may take them
// while the pass goes on. When it is over, `finished` is called on the thread of `context` (the
// window's), unless `context` is gone by then.
class PassRun {
  public:
    // The press, told where to report; it returns its report and the words of its "Error: "
    // line ("" for none).
    struct Finished {
        slip_cleaning::PressReport report;
        std::string error;
    };
    using Pass = std::function<Finished(slip_cleaning::PassObserver& observer,
                                        slip_cleaning::PassControl& control)>;
    struct Outcome {
        std::optional<Finished> finished; // nothing if the press raised
        std::exception_ptr error;
    };

    PassRun(QObject* context, Pass pass, std::shared_ptr<MessageStore> messages,
            std::function<void(const Outcome& outcome)> finished,
            std::function<void()> linesWaiting = {});
    // Asks the pass to stop, and waits for it.
    ~PassRun();
    PassRun(const PassRun&) = delete;
    PassRun& operator=(const PassRun&) = delete;

    // Asks the pass to stop: it ends at its next read, writing nothing, unless the cleaned
    // slip is already being put in place.
    void cancel() { control_.requestCancel(); }
    bool cancelRequested() const { return control_.cancelRequested(); }
    // The last progress the pass reported.
    slip_cleaning::PassProgress progress() const;

  private:
    mutable std::mutex progressMutex_;
    slip_cleaning::PassProgress progress_;
    slip_cleaning::PassControl control_;
    std::thread thread_;
};
