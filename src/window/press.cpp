// A press of the round button.
#include "press.hpp"

#include "message_list.hpp"
#include "message_list_model.hpp"
#include "message_store.hpp"
#include "my_home_page.hpp"
#include "press_outcome.hpp"
#include "summary_panel.hpp"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTime>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

using window_colours::Outcome;

namespace {

// How long a press runs before what can't be used meanwhile is greyed: a shorter one leaves
// the window as it is, and a screen reader hears its outcome alone.
constexpr int busyAfterMs = 400;

} // namespace

Press::Press(QWidget* owner, SummaryPanel* summary, MessageList* messages, QWidget* home,
             QList<QWidget*> busy)
    : QObject(owner), owner_(owner), summary_(summary), messages_(messages), home_(home),
      busy_(std::move(busy)), runner_(slip_cleaning::pressSlips), progressTimer_(new QTimer(this)) {
    progressTimer_->setInterval(100);
    connect(progressTimer_, &QTimer::timeout, this, [this] { showProgress(); });
}

Press::~Press() {
    run_.reset(); // stops the pass and waits for it, before the widgets it reports to go
}

// One press runs one pass, on a thread of its own: presses made while it runs are dropped,
// not run afterwards. Whatever the pass raises is reported as one line, and the window stays
// as usable as before; no exception reaches Qt's event loop.
void Press::start(const PressedSlips& pressed, const slip_cleaning::PressRequest& request) {
    if (running_) {
        return;
    }
    running_ = true;
    pressed_ = pressed;
    // The time and the number of the press, so that a second press visibly answers too.
    pressedAt_ = tr("%1, press %2")
                     .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")))
                     .arg(++presses_);
    messageStore_ = std::make_shared<MessageStore>(MyHomePage::shownMessageLimit());
    passClock_.start();
    // The pass starts first: the window's part of a press (the last press's lines let go, the
    // summary) goes on beside it. Its lines go into the list as they come, each batch once the
    // window is free, so that little is left to take once it ends; and its outcome comes after
    // this handler, whatever the pass does.
    run_ = std::make_unique<PassRun>(
        this,
        [refusal = pressed.refusal, request, runner = runner_](
            slip_cleaning::PassObserver& observer, slip_cleaning::PassControl& control) {
            PassRun::Finished finished;
            if (!refusal.empty()) {
                finished.report.failure =
                    slip_cleaning::PressFailure{slip_cleaning::PassFailure::other, refusal, {}};
                finished.error = refusal;
                return finished;
            }
            finished.report = runner(request, observer, control);
            finished.error = errorLine(finished.report, request.slips);
            return finished;
        },
        messageStore_, [this](const PassRun::Outcome& outcome) { finish(outcome); },
        [this] {
            if (!takeAsked_.exchange(true)) {
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        takeAsked_ = false;
                        if (running_) {
                            takeMessages();
                        }
                    },
                    Qt::QueuedConnection);
            }
        });
    summary_->showOutcome(Outcome::running, tr("%1 · Cleaning the slips…").arg(pressedAt_));
    QTimer::singleShot(busyAfterMs, this, [this, press = presses_] {
        if (running_ && presses_ == press) {
            showBusy();
        }
    });
    messages_->messages().setLines({});
    messages_->setVisible(true);
    emit textChanged();
    progressTimer_->start();
}

// A press that runs longer than a moment: what can't be used meanwhile is greyed, and the
// focus goes to Cancel, not to whatever follows a disabled button. (The window's focus
// widget, whether or not the window is active.)
void Press::showBusy() {
    const QWidget* focused = owner_->window()->focusWidget();
    if (focused == nullptr || busy_.contains(focused)) {
        summary_->cancelButton()->setFocus();
    }
    for (QWidget* widget : busy_) {
        widget->setEnabled(false);
    }
}

void Press::cancel() {
    if (!running_ || run_->cancelRequested()) {
        return;
    }
    run_->cancel();
    summary_->showProgress(tr("%1 · Cancelling…").arg(pressedAt_),
                           summary_->progressBar()->value());
}

void Press::closeWhenStopped() {
    closeAfterPass_ = true;
    cancel();
}

// The stage and how far the pass is, and once it has run two seconds, the time left.
void Press::showProgress() {
    if (!running_) {
        return;
    }
    takeMessages();
    if (run_->cancelRequested()) {
        return;
    }
    const slip_cleaning::PassProgress progress = run_->progress();
    QString text =
        tr("%1 · %2… %3%")
            .arg(pressedAt_, QString::fromUtf8(slip_cleaning::stageWords(progress.stage)))
            .arg(progress.perMille / 10);
    const qint64 elapsed = passClock_.elapsed();
    if (elapsed >= 2000 && progress.perMille >= 20) {
        const qint64 left = elapsed * (1000 - progress.perMille) / progress.perMille / 1000;
        text += left >= 90 ? tr(" · about %1 min left").arg((left + 30) / 60)
                           : tr(" · about %1 s left").arg(std::max<qint64>(1, left));
    }
    const bool longer = text.size() != summary_->text().size();
    summary_->showProgress(text, progress.perMille);
    if (longer) {
        emit textChanged(); // room for a text that wraps to another line
    }
}

// The lines printed since the last look go into the list; the list follows them while it is
// scrolled to its end.
void Press::takeMessages() {
    std::vector<std::u16string> lines = messageStore_->takeShown();
    if (lines.empty()) {
        return;
    }
    const QScrollBar* bar = messages_->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    messages_->messages().appendLines(std::move(lines));
    if (atEnd) {
        messages_->scrollToBottom();
    }
}

void Press::finish(const PassRun::Outcome& outcome) {
    if (!running_) {
        return;
    }
    progressTimer_->stop();
    takeMessages();
    // Past the list's limit: the last lines (the pass's end among them), and where more went
    // unshown, how many.
    std::vector<std::u16string> rest;
    if (const std::size_t leftOut = messageStore_->leftOut(); leftOut > 0) {
        rest.push_back(tr("… %1 more lines are not shown here; \"Save messages…\" saves them all")
                           .arg(grouped(leftOut))
                           .toStdU16String());
    }
    for (std::u16string& line : messageStore_->tail()) {
        rest.push_back(std::move(line));
    }
    if (!rest.empty()) {
        messages_->messages().appendLines(std::move(rest));
    }
    const QWidget* focused = owner_->window()->focusWidget();
    const bool hadFocus = focused == summary_->cancelButton() || focused == nullptr;
    for (QWidget* widget : busy_) {
        widget->setEnabled(true);
    }
    // The focus is back before the outcome is announced, so that the outcome is the last
    // thing a screen reader says.
    if (hadFocus) {
        home_->setFocus();
    }
    run_.reset();
    running_ = false;
    const QString earlier = pressed_.slipsShown ? earlierCleanedSlip() : QString();
    bool offerSaveAs = false;
    try {
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
        offerSaveAs = showReport(*outcome.finished, earlier);
    } catch (const std::exception& error) {
        show(failedOutcome(pressedAt_, QString::fromUtf8(error.what()), earlier,
                           pressed_.failureHint));
    } catch (...) {
        show(failedOutcome(pressedAt_, tr("an unknown failure ended the pass"), earlier,
                           pressed_.failureHint));
    }
    if (offerSaveAs) {
        summary_->offerSaveAs();
    }
    if (messageStore_->total() > 0) {
        summary_->offerSaveMessages();
    }
    emit outcomeShown();
    // The outcome may have taken rows from the list: its last line stays in view once the
    // window is laid out again.
    messages_->scrollToBottom();
    QTimer::singleShot(0, messages_, [list = messages_] { list->scrollToBottom(); });
    if (closeAfterPass_) {
        owner_->window()->close();
    }
}

bool Press::showReport(const PassRun::Finished& finished, const QString& earlier) {
    const slip_cleaning::PressReport& report = finished.report;
    switch (report.ending) {
    case slip_cleaning::PressEnding::cleaned:
        show(writtenOutcome(pressedAt_, report));
        return false;
    case slip_cleaning::PressEnding::cancelled:
        show(cancelledOutcome(pressedAt_, earlier));
        return false;
    case slip_cleaning::PressEnding::writtenNotOnDisk:
        show({Outcome::warning,
              tr("%1 · Warning: the cleaned slip was written, but may not be safe on the disk "
                 "yet: %2. Press again to write it once more.")
                  .arg(pressedAt_, QString::fromStdString(report.failure->message)),
              {},
              false});
        return false;
    case slip_cleaning::PressEnding::confirmationNeeded:
        show(keptOutcome(pressed_.slips.cleanedSlip));
        return false;
    case slip_cleaning::PressEnding::skipped: // never asked for by the window
    case slip_cleaning::PressEnding::waiting:
    case slip_cleaning::PressEnding::failed:
        break;
    }
    show(failedOutcome(pressedAt_, QString::fromStdString(finished.error), earlier,
                       pressed_.failureHint));
    // The cleaned slip may not be written where it belongs (a folder or a file that can't be
    // written, a read-only disk): it can be written elsewhere.
    return report.failure && report.failure->kind == slip_cleaning::PassFailure::outputUnwritable;
}

void Press::show(const ShownOutcome& shown) {
    summary_->showOutcome(shown.outcome, shown.text, shown.folder);
    if (shown.offerUndo) {
        summary_->offerUndo();
    }
}

void Press::forgetMessages() {
    messages_->messages().setLines({});
    messages_->setVisible(false);
    messageStore_.reset();
}

QString Press::earlierCleanedSlip() const {
    const QString cleaned = QDir::toNativeSeparators(QDir::current().absoluteFilePath(
        QString::fromStdString(pressed_.slips.cleanedSlip.string())));
    return QFileInfo::exists(cleaned) ? cleaned : QString();
}
