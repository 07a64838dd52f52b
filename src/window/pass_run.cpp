// A press's pass on a thread of its own.
#include "pass_run.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>

SlipPass& slipPass() {
    static SlipPass pass = [](const slip_cleaning::SlipPaths& slips,
                              const slip_cleaning::ConsolePrinter& print,
                              slip_cleaning::PassControl& control) {
        // slip-clean (from a timer, say) or another user's window may be cleaning into this
        // folder: the press waits a moment for it, then leaves the slips alone.
        slip_cleaning::checkSlipNames(slips); // before the cleaned slip's folder is touched
        std::optional<slip_cleaning::CleanedSlipLock> lock =
            slip_cleaning::CleanedSlipLock::take(slips.cleanedSlip);
        for (int tries = 0; !lock && tries < 30 && !control.cancelRequested(); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            lock = slip_cleaning::CleanedSlipLock::take(slips.cleanedSlip);
        }
        if (!lock && !control.cancelRequested()) {
            throw std::runtime_error(folderBusyReason(slips.cleanedSlip) +
                                     "; nothing was read or written. Press again once it is done");
        }
        return slip_cleaning::cleanPackingSlip(slips, print, &control);
    };
    return pass;
}

std::string folderBusyReason(const std::filesystem::path& cleanedSlip) {
    return "another run (slip-clean, or a window of another user's) is cleaning into the "
           "folder of '" +
           std::filesystem::absolute(cleanedSlip).lexically_normal().string() + "' right now";
}

PassRun::PassRun(QObject* context, Pass pass, std::shared_ptr<MessageStore> messages,
                 std::function<void(const Outcome& outcome)> finished)
    : control_([this](const slip_cleaning::PassProgress& reached) {
          std::lock_guard lock(progressMutex_);
          progress_ = reached;
      }) {
    thread_ = std::thread([this, pass = std::move(pass), messages = std::move(messages),
                           finished = std::move(finished), context] {
        Outcome outcome;
        {
            slip_cleaning::ConsoleLineWriter console(stderr);
            // Shown as slip-clean shows them: controls from a slip or a name escaped, so that
            // none reaches the terminal the window was started from, or reorders the list.
            const auto print = [&](std::u16string_view line) {
                const std::string shown =
                    slip_cleaning::escapedControls(slip_cleaning::toUtf8(line));
                console.printUtf8(shown);
                messages->add(QString::fromStdString(shown).toStdU16String());
            };
            try {
                outcome.result = pass(print, control_);
                for (const std::filesystem::path& leftover : outcome.result->unprovenLeftovers) {
                    print(u"Warning: " +
                          QString::fromStdString(slip_cleaning::unprovenLeftoverWarning(leftover))
                              .toStdU16String());
                }
            } catch (const std::exception& error) {
                outcome.error = std::current_exception();
                print(u"Error: " + QString::fromUtf8(error.what()).toStdU16String());
            } catch (...) {
                outcome.error = std::current_exception();
                print(u"Error: an unknown failure ended the pass");
            }
        } // the console lines are out before the window shows the outcome
        // Queued to the window's thread; dropped if the window is gone by then (it waits for
        // this thread before it goes).
        QMetaObject::invokeMethod(
            context, [finished, outcome] { finished(outcome); }, Qt::QueuedConnection);
    });
}

PassRun::~PassRun() {
    control_.requestCancel();
    if (thread_.joinable()) {
        thread_.join();
    }
}

slip_cleaning::PassProgress PassRun::progress() const {
    std::lock_guard lock(progressMutex_);
    return progress_;
}
