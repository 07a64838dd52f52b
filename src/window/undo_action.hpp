// Undo in the window: what the last press over the slips shown replaced put back through the
// core's undo, and said in the summary.
#pragma once

#include <QObject>
#include <QString>

#include <filesystem>

class QWidget;
class SummaryPanel;

class UndoAction : public QObject {
    Q_OBJECT

  public:
    // Reports in `summary`; `home` (the round button) has the focus back where the Undo button
    // went with the outcome.
    UndoAction(QObject* parent, SummaryPanel* summary, QWidget* home)
        : QObject(parent), summary_(summary), home_(home) {}

    // Puts back the earlier version of `cleanedSlip` that the last press over it replaced, and
    // says (and announces) what came back, and whether there is more to undo. `pressedAt`
    // names the press of this session it goes back before ("" after a restart, or after an
    // undo: the press that wrote the slip undone). True where an earlier version came back.
    bool undo(const std::filesystem::path& cleanedSlip, const QString& pressedAt);

  signals:
    // The summary shows what the undo did: the owner looks at the slips again.
    void outcomeShown();

  private:
    SummaryPanel* summary_;
    QWidget* home_;
};
