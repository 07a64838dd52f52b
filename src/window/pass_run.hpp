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

// What a press runs over the slips: the removal pass, unless a test put another in.
using SlipPass = std::function<slip_cleaning::PassResult(const slip_cleaning::SlipPaths& slips,
                                                         const slip_cleaning::ConsolePrinter& print,
                                                         slip_cleaning::PassControl& control)>;
// The default one takes the folder's lock first (see CleanedSlipLock), as slip-clean does.
SlipPass& slipPass();

// Why a press or an undo left the slips alone: another run holds the lock of the folder of
// `cleanedSlip`.
std::string folderBusyReason(const std::filesystem::path& cleanedSlip);

// Runs `pass` once, on a thread of its own. Its console lines go to standard error, in blocks,
// and to `messages`; then a failure's "Error: " line. `linesWaiting`, if given, is called from
// another thread each time more lines are in `messages`, so that the window may take them while
// the pass goes on. When it is over, `finished` is called on the thread of `context` (the
// window's), unless `context` is gone by then.
class PassRun {
  public:
    using Pass = std::function<slip_cleaning::PassResult(const slip_cleaning::ConsolePrinter& print,
                                                         slip_cleaning::PassControl& control)>;
    struct Outcome {
        std::optional<slip_cleaning::PassResult> result; // nothing if the pass raised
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
