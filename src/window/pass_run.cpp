// A press's pass on a thread of its own.
#include "pass_run.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The console lines of a pass, shown on a thread of their own: the pass prints its "Not found"
// lines in one burst once it has decided the removals, and shown on its own thread (escaped,
// written to the console and kept for the list, a few hundred nanoseconds each) they would
// hold it up while it still has the cleaned slip to check, flush and put in place. The pass's
// thread only copies each line into a batch; the batches are shown in order.
class LineHandOver {
  public:
    // `show` shows a line; `shown`, if given, is called once the lines of a batch are shown.
    LineHandOver(std::function<void(std::u16string_view line)> show, std::function<void()> shown)
        : show_(std::move(show)), shown_(std::move(shown)) {
        try {
            thread_ = std::thread([this] { showBatches(); });
        } catch (const std::system_error&) {
            // No thread to be had: each line is shown as it comes.
        }
    }
    ~LineHandOver() {
        try {
            finish();
        } catch (...) {
            // Said already where it matters: the owner calls finish() itself.
        }
    }
    LineHandOver(const LineHandOver&) = delete;
    LineHandOver& operator=(const LineHandOver&) = delete;

    void add(std::u16string_view line) {
        if (!thread_.joinable()) {
            show_(line);
            return;
        }
        filling_.units.append(line);
        filling_.ends.push_back(filling_.units.size());
        if (filling_.ends.size() == batchLines) {
            handOver();
        }
    }

    // Shows the lines still waiting, and raises what showing one raised, if anything.
    void finish() {
        if (thread_.joinable()) {
            handOver();
            {
                std::lock_guard lock(mutex_);
                finishing_ = true;
            }
            changed_.notify_one();
            thread_.join();
        }
        if (const std::exception_ptr error = std::exchange(error_, nullptr)) {
            std::rethrow_exception(error);
        }
    }

  private:
    static constexpr std::size_t batchLines = 1024;

    struct Batch {
        std::u16string units;
        std::vector<std::size_t> ends; // where each line ends in `units`
    };

    void handOver() {
        if (filling_.ends.empty()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back(std::move(filling_));
        }
        changed_.notify_one();
        filling_ = {};
    }

    void showBatches() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !waiting_.empty() || finishing_; });
            if (waiting_.empty()) {
                return;
            }
            Batch batch = std::move(waiting_.front());
            waiting_.pop_front();
            lock.unlock();
            try {
                std::size_t start = 0;
                for (const std::size_t end : batch.ends) {
                    show_(std::u16string_view(batch.units).substr(start, end - start));
                    start = end;
                }
                if (shown_) {
                    shown_();
                }
            } catch (...) {
                if (!error_) {
                    error_ = std::current_exception();
                }
            }
            lock.lock();
        }
    }

    std::function<void(std::u16string_view line)> show_;
    std::function<void()> shown_;
    Batch filling_; // the pass's thread's own
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> waiting_;
    bool finishing_ = false;
    std::exception_ptr error_; // the shower's, read once it is joined
    std::thread thread_;
};

// A press's events as the console lines a pass prints.
class ConsoleLines : public slip_cleaning::PassObserver {
  public:
    explicit ConsoleLines(std::function<void(std::u16string_view line)> print)
        : print_(std::move(print)) {}
    void notFound(std::u16string_view entry) override {
        line_.assign(slip_cleaning::notFoundPrefix);
        line_ += entry;
        print_(line_);
    }
    void ready() override { print_(slip_cleaning::readyLine); }

  private:
    std::function<void(std::u16string_view line)> print_;
    std::u16string line_;
};

} // namespace

PassRun::PassRun(QObject* context, Pass pass, std::shared_ptr<MessageStore> messages,
                 std::function<void(const Outcome& outcome)> finished,
                 std::function<void()> linesWaiting)
    : control_([this](const slip_cleaning::PassProgress& reached) {
          std::lock_guard lock(progressMutex_);
          progress_ = reached;
      }) {
    thread_ = std::thread([this, pass = std::move(pass), messages = std::move(messages),
                           finished = std::move(finished), linesWaiting = std::move(linesWaiting),
                           context] {
        Outcome outcome;
        {
            slip_cleaning::ConsoleLineWriter console(stderr);
            // Shown as slip-clean shows them: controls from a slip or a name escaped, so that
            // none reaches the terminal the window was started from, or reorders the list.
            LineHandOver lines(
                [&](std::u16string_view line) {
                    const std::string shown =
                        slip_cleaning::escapedControls(slip_cleaning::toUtf8(line));
                    console.printUtf8(shown);
                    messages->add(QString::fromStdString(shown).toStdU16String());
                },
                linesWaiting);
            const auto print = [&](std::u16string_view line) { lines.add(line); };
            ConsoleLines observer(print);
            try {
                outcome.finished = pass(observer, control_);
                if (!outcome.finished->error.empty()) {
                    print(u"Error: " +
                          QString::fromStdString(outcome.finished->error).toStdU16String());
                }
                for (const std::filesystem::path& leftover :
                     outcome.finished->report.unprovenLeftovers) {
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
            // The console lines are out before the window shows the outcome. A line that
            // could not be shown (no memory left) leaves the list short: the press says so.
            try {
                lines.finish();
            } catch (...) {
                if (!outcome.error) {
                    outcome.error = std::current_exception();
                }
            }
        }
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
