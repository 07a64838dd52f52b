// Undo in the window.
#include "undo_action.hpp"

#include "press_outcome.hpp"
#include "summary_panel.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

#include <QDir>
#include <QWidget>

#include <chrono>

using window_colours::Outcome;

bool UndoAction::undo(const std::filesystem::path& cleanedSlip, const QString& pressedAt) {
    slip_cleaning::PassObserver quiet;
    slip_cleaning::PassControl control;
    const slip_cleaning::UndoReport undone =
        slip_cleaning::undoPress(cleanedSlip, std::chrono::milliseconds(0), quiet, control);
    switch (undone.ending) {
    case slip_cleaning::UndoEnding::undone:
        // The press of this session it went back before, the first time; after that (or after
        // a restart), the press that wrote the slip just undone.
        summary_->showOutcome(
            Outcome::success,
            tr("Undone: the cleaned slip %1 is back as it was before %2. %3")
                .arg(QDir::toNativeSeparators(QString::fromStdString(undone.restored.string())),
                     pressedAt.isEmpty() ? tr("the press that wrote it") : pressedAt,
                     undone.moreToUndo ? tr("Undo again to go back one more press.")
                                       : tr("There is nothing more to undo.")),
            QDir::toNativeSeparators(
                QString::fromStdString(undone.restored.parent_path().string())));
        if (undone.moreToUndo) {
            summary_->offerUndo();
        }
        break;
    case slip_cleaning::UndoEnding::writtenNotOnDisk:
        summary_->showOutcome(Outcome::warning,
                              tr("Undone, but the folder may not be safe on the disk yet: %1.")
                                  .arg(QString::fromStdString(undone.message)));
        break;
    case slip_cleaning::UndoEnding::busy:
    case slip_cleaning::UndoEnding::cancelled:
        summary_->showOutcome(Outcome::failure,
                              tr("Nothing was undone: %1.")
                                  .arg(QString::fromStdString(folderBusyReason(cleanedSlip) +
                                                              "; undo once it is done")));
        break;
    case slip_cleaning::UndoEnding::nothingToUndo:
        // Said as it is: nothing went wrong, there is just nothing (more) to put back.
        summary_->showOutcome(
            Outcome::ready,
            tr("Nothing was undone: %1.").arg(QString::fromStdString(undone.message)));
        break;
    case slip_cleaning::UndoEnding::failed:
        summary_->showOutcome(
            Outcome::failure,
            tr("Nothing was undone: %1.").arg(QString::fromStdString(undone.message)));
        break;
    }
    // The Undo button goes with the outcome: the focus goes back to the round button.
    const QWidget* focused = home_->window()->focusWidget();
    if (focused == nullptr || !focused->isVisible()) {
        home_->setFocus();
    }
    emit outcomeShown();
    return undone.ending == slip_cleaning::UndoEnding::undone;
}
