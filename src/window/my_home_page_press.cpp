// The home screen's press: the pass on a thread of its own, its progress, its stop, and its
// outcome in words.
#include "my_home_page_state.hpp"

#include "file_line.hpp"
#include "message_list.hpp"
#include "message_list_model.hpp"
#include "message_store.hpp"
#include "slip_chooser.hpp"
#include "slip_selection.hpp"
#include "start_button.hpp"
#include "summary_panel.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTime>
#include <QTimer>

#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

using window_colours::Outcome;

namespace {

// A count as the operator's language writes numbers: "430,407" or "430.407".
QString grouped(std::size_t count) {
    return QLocale().toString(static_cast<qulonglong>(count));
}

} // namespace

// Every press runs through here. One press runs one pass, on a thread of its own: presses
// made while it runs are dropped, not run afterwards. Whatever the pass raises is reported as
// one line, and the window stays as usable as before; no exception reaches Qt's event loop.
void MyHomePage::MyHomePageState::handlePress() {
    if (running_) {
        return;
    }
    // The press cleans what the file lines show, and nothing else: where the folder changed
    // since they were shown, they show the new choice and the press waits for the next one.
    if (Selection now = slipsNamed(namedSlips_, pairInView()); !now.sameChoiceAs(shown_)) {
        showSelection(std::move(now));
        showGuidance();
        summary_->showOutcome(
            summary_->outcome() == Outcome::failure ? Outcome::failure : Outcome::warning,
            tr("Nothing was cleaned: the slips changed since they were shown (a slip saved, a pair "
               "added or removed). The lines above show them as they are now; press again to "
               "clean those.\n%1")
                .arg(summary_->text()));
        fitOutcomeArea();
        return;
    }
    // No pair, or two slips that are no pair: the press fails as a pass would, saying why,
    // having read and written nothing.
    std::string refusal;
    if (!shown_.hasSlips) {
        refusal = shown_.noPair.toStdString();
    } else if (!shown_.wrongPair.isEmpty()) {
        refusal = shown_.wrongPair.toStdString() + "; nothing was read";
    }
    if (!writeElsewhere_.isEmpty()) {
        slips_.cleanedSlip =
            std::filesystem::path(QFile::encodeName(writeElsewhere_).toStdString());
        fileLines_[2]->setFullText(QStringLiteral("Write as: ") + shownName(slips_.cleanedSlip));
        writeElsewhere_.clear();
    }
    running_ = true;
    // The time and the number of the press, so that a second press visibly answers too.
    pressedAt_ = tr("%1, press %2")
                     .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")))
                     .arg(++presses_);
    summary_->showOutcome(Outcome::running, tr("%1 · Cleaning the slips…").arg(pressedAt_));
    // A short press leaves the window as it is (a screen reader hears the outcome alone); a
    // longer one greys what can't be used meanwhile. Presses made meanwhile are dropped either
    // way.
    QTimer::singleShot(busyAfter, this, [this, press = presses_] {
        if (running_ && presses_ == press) {
            showBusy();
        }
    });
    messages_->messages().setLines({});
    messages_->setVisible(true);
    fitOutcomeArea();
    messageStore_ = std::make_shared<MessageStore>(shownMessageLimit());
    passClock_.start();
    progressTimer_->start();
    run_ = std::make_unique<PassRun>(
        this,
        [slips = slips_, refusal](const slip_cleaning::ConsolePrinter& print,
                                  slip_cleaning::PassControl& control) {
            if (!refusal.empty()) {
                throw std::runtime_error(refusal);
            }
            return onStart(slips, print, control);
        },
        messageStore_, [this](const PassRun::Outcome& outcome) { finishPress(outcome); });
}

void MyHomePage::MyHomePageState::showBusy() {
    // The focus goes to Cancel, not to whatever follows a disabled button.
    // (The window's focus widget, whether or not the window is active.)
    const QWidget* focused = window()->focusWidget();
    if (focused == nullptr || focused == startButton_ || focused == chooseFolderButton_ ||
        focused == chooseSlipsButton_ || focused == pairChooser_) {
        summary_->cancelButton()->setFocus();
    }
    for (QWidget* button : std::initializer_list<QWidget*>{startButton_, chooseFolderButton_,
                                                           chooseSlipsButton_, pairChooser_}) {
        button->setEnabled(false);
    }
}

// Asks the running pass to stop; its outcome says when it has.
void MyHomePage::MyHomePageState::cancelPress() {
    if (!running_ || run_->cancelRequested()) {
        return;
    }
    run_->cancel();
    summary_->showProgress(tr("%1 · Cancelling…").arg(pressedAt_),
                           summary_->progressBar()->value());
}

// The stage and how far the pass is, and once it has run two seconds, the time left.
void MyHomePage::MyHomePageState::showProgress() {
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
        fitOutcomeArea(); // room for a text that wraps to another line
    }
}

// The lines printed since the last look go into the list; the list follows them while it is
// scrolled to its end.
void MyHomePage::MyHomePageState::takeMessages() {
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

void MyHomePage::MyHomePageState::finishPress(const PassRun::Outcome& outcome) {
    if (!running_) {
        return;
    }
    progressTimer_->stop();
    takeMessages();
    if (const std::size_t leftOut = messageStore_->leftOut(); leftOut > 0) {
        std::vector<std::u16string> rest{
            tr("… %1 more lines are not shown here; \"Save messages…\" saves them all")
                .arg(grouped(leftOut))
                .toStdU16String()};
        for (std::u16string& line : messageStore_->tail()) {
            rest.push_back(std::move(line));
        }
        messages_->messages().appendLines(std::move(rest));
    }
    messages_->scrollToBottom();
    const bool hadFocus =
        window()->focusWidget() == summary_->cancelButton() || window()->focusWidget() == nullptr;
    for (QWidget* button : std::initializer_list<QWidget*>{startButton_, chooseFolderButton_,
                                                           chooseSlipsButton_, pairChooser_}) {
        button->setEnabled(true);
    }
    // The focus is back before the outcome is announced, so that the outcome is the last
    // thing a screen reader says.
    if (hadFocus) {
        startButton_->setFocus();
    }
    run_.reset();
    running_ = false;
    try {
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
        if (outcome.result->outcome == slip_cleaning::PassOutcome::cancelled) {
            const QString cleaned = earlierCleanedSlip(outcome.result->cleanedSlip);
            summary_->showOutcome(
                Outcome::warning,
                !cleaned.isEmpty()
                    ? tr("%1 · Cancelled: nothing was written; the earlier cleaned slip %2 is "
                         "unchanged.")
                          .arg(pressedAt_, cleaned)
                    : tr("%1 · Cancelled: nothing was written; there is no cleaned slip from an "
                         "earlier press.")
                          .arg(pressedAt_));
        } else {
            showWritten(pressedAt_, *outcome.result);
        }
    } catch (const slip_cleaning::ReplacedWithoutFolderSync& error) {
        summary_->showOutcome(
            Outcome::warning,
            tr("%1 · Warning: the cleaned slip was written, but may not be safe on the disk "
               "yet: %2. Press again to write it once more.")
                .arg(pressedAt_, QString::fromUtf8(error.what())));
    } catch (const std::system_error& error) {
        showFailure(pressedAt_, QString::fromUtf8(error.what()));
        // The cleaned slip may not be written where it belongs (a folder or a file that can't
        // be written, a read-only disk): it can be written elsewhere.
        if (slip_cleaning::failureOf(error, slips_) ==
            slip_cleaning::PassFailure::outputUnwritable) {
            summary_->offerSaveAs();
        }
    } catch (const std::exception& error) {
        showFailure(pressedAt_, QString::fromUtf8(error.what()));
    } catch (...) {
        showFailure(pressedAt_, tr("an unknown failure ended the pass"));
    }
    if (messageStore_->total() > 0) {
        summary_->offerSaveMessages();
    }
    // What the press did to the folder: the pair is cleaned now.
    chooseSlips();
    fitOutcomeArea();
    // The outcome may have taken rows from the list: its last line stays in view once the
    // window is laid out again.
    QTimer::singleShot(0, messages_, [list = messages_] { list->scrollToBottom(); });
    if (closeAfterPass_) {
        window()->close();
    }
}

// Writes all of the last press's lines to a file of the operator's choice, whole or not at all.
void MyHomePage::MyHomePageState::onSaveMessages() {
    if (running_ || !messageStore_) {
        return;
    }
    const QString start = QDir(folderOfSlips()).filePath(tr("slip cleaner messages.txt"));
    const QString target = slipChooser().saveAs(this, tr("Save the messages as"), start);
    startButton_->setFocus();
    if (target.isEmpty()) {
        return;
    }
    QSaveFile file(target);
    const bool saved = file.open(QIODevice::WriteOnly) &&
                       messageStore_->writeAll([&](std::string_view piece) {
                           return file.write(piece.data(), static_cast<qint64>(piece.size())) ==
                                  static_cast<qint64>(piece.size());
                       }) &&
                       file.commit();
    if (!saved) {
        const QString reason = file.errorString();
        file.cancelWriting();
        QMessageBox::warning(this, tr("Save messages"),
                             tr("The messages could not be saved to %1: %2")
                                 .arg(QDir::toNativeSeparators(target), reason));
    }
}

bool MyHomePage::MyHomePageState::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && event->type() == QEvent::Close && running_) {
        // Stopped first, within a moment; the window closes once the pass has ended.
        closeAfterPass_ = true;
        cancelPress();
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

MyHomePage::MyHomePageState::~MyHomePageState() {
    run_.reset(); // stops the pass and waits for it, before the widgets it reports to go
}

void MyHomePage::MyHomePageState::showWritten(const QString& pressedAt,
                                              const slip_cleaning::PassResult& result) {
    const slip_cleaning::RemovalCounts& counts = result.counts;
    const QString written =
        QDir::toNativeSeparators(QString::fromStdString(result.cleanedSlip.string()));
    const QString folder =
        QDir::toNativeSeparators(QString::fromStdString(result.cleanedSlip.parent_path().string()));
    const slip_cleaning::PassVerdict verdict = slip_cleaning::verdictOf(result);
    // Kept for an undo, or why not: said after whatever the outcome says.
    const auto afterwards = [&] {
        if (result.earlierKept) {
            summary_->offerUndo();
        } else if (!result.earlierNotKept.empty()) {
            summary_->showOutcome(summary_->outcome(),
                                  summary_->text() + QLatin1Char(' ') +
                                      tr("(%1, so this press can't be undone.)")
                                          .arg(QString::fromStdString(result.earlierNotKept)),
                                  folder);
        }
    };
    if (result.alreadyCleanedAt && verdict == slip_cleaning::PassVerdict::removed) {
        summary_->showOutcome(
            Outcome::warning,
            tr("%1 · Cleaned again: these very slips were cleaned already, %2, and had not "
               "changed since, so the cleaned slip %3 is written as it was (%4 removed). Is "
               "there a newer pair to clean?")
                .arg(pressedAt, shownTime(*result.alreadyCleanedAt), written,
                     counts.removedGroups == 1
                         ? tr("1 item group")
                         : tr("%1 item groups").arg(grouped(counts.removedGroups))),
            folder);
        afterwards();
        return;
    }
    if (verdict == slip_cleaning::PassVerdict::namesNoItems ||
        verdict == slip_cleaning::PassVerdict::noneFound) {
        const slip_cleaning::NothingRemoved nothing = slip_cleaning::nothingRemoved(
            counts, [](std::size_t count) { return grouped(count).toStdString(); });
        summary_->showOutcome(
            Outcome::warning,
            tr("%1 · Warning: %2, so nothing was removed: the cleaned slip, written to %3, holds "
               "the new slip unchanged. %4")
                .arg(pressedAt, QString::fromStdString(nothing.why), written,
                     QString::fromStdString(nothing.check)),
            folder);
        afterwards();
        return;
    }
    const QString removed = tr("%1 · Removed %2 · %3 not found · written to %4")
                                .arg(pressedAt,
                                     counts.removedGroups == 1
                                         ? tr("1 item group")
                                         : tr("%1 item groups").arg(grouped(counts.removedGroups)),
                                     grouped(counts.notFound), written);
    // Items were removed, but the names say the slips are of different weeks.
    if (const std::string weeks = slip_cleaning::weekMismatch(slips_.doneSlip, slips_.newSlip);
        !weeks.empty()) {
        summary_->showOutcome(Outcome::warning,
                              removed + tr(" · Warning: %1. Is the done slip of the same week "
                                           "as the new slip?")
                                            .arg(QString::fromStdString(weeks)),
                              folder);
        afterwards();
        return;
    }
    summary_->showOutcome(Outcome::success, removed, folder);
    afterwards();
}

// Puts back the cleaned slip the last press replaced, in one step; says what it did.
void MyHomePage::MyHomePageState::onUndo() {
    if (running_) {
        return;
    }
    try {
        const std::filesystem::path restored = slip_cleaning::undoLastPass(slips_.cleanedSlip);
        summary_->showOutcome(
            Outcome::ready,
            tr("Undone: the cleaned slip %1 is back as it was before %2.")
                .arg(QDir::toNativeSeparators(QString::fromStdString(restored.string())),
                     pressedAt_.isEmpty() ? tr("the last press") : pressedAt_),
            QDir::toNativeSeparators(QString::fromStdString(restored.parent_path().string())));
    } catch (const slip_cleaning::ReplacedWithoutFolderSync& error) {
        summary_->showOutcome(Outcome::warning,
                              tr("Undone, but the folder may not be safe on the disk yet: %1.")
                                  .arg(QString::fromUtf8(error.what())));
    } catch (const std::exception& error) {
        summary_->showOutcome(Outcome::failure,
                              tr("Nothing was undone: %1.").arg(QString::fromUtf8(error.what())));
    }
    // The Undo button goes with the outcome: the focus goes back to the round button.
    if (window()->focusWidget() == nullptr || !window()->focusWidget()->isVisible()) {
        startButton_->setFocus();
    }
    chooseSlips();
    fitOutcomeArea();
}

void MyHomePage::MyHomePageState::showFailure(const QString& pressedAt, const QString& what) {
    const QString cleaned = shown_.hasSlips ? earlierCleanedSlip(slips_.cleanedSlip) : QString();
    const QString earlier =
        !cleaned.isEmpty()
            ? tr("The earlier cleaned slip %1 is still there, unchanged.").arg(cleaned)
            : tr("There is no cleaned slip from an earlier press.");
    QString text = tr("%1 · Nothing was written: %2. %3").arg(pressedAt, what, earlier);
    if (const QString hint = namedSlips_.isEmpty() ? missingAssetsHint() : QString();
        !hint.isEmpty()) {
        text += QLatin1Char('\n') + hint;
    }
    summary_->showOutcome(Outcome::failure, text);
}

QString MyHomePage::MyHomePageState::earlierCleanedSlip(const std::filesystem::path& cleanedSlip) {
    const QString cleaned = QDir::toNativeSeparators(
        QDir::current().absoluteFilePath(QString::fromStdString(cleanedSlip.string())));
    return QFileInfo::exists(cleaned) ? cleaned : QString();
}

slip_cleaning::PassResult
MyHomePage::MyHomePageState::onStart(const slip_cleaning::SlipPaths& slips,
                                     const slip_cleaning::ConsolePrinter& print,
                                     slip_cleaning::PassControl& control) {
    return slipPass()(slips, print, control);
}
