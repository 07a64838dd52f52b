// The home screen's state: the window's content and the start action.
#pragma once

#include "my_home_page.hpp"
#include "pass_run.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

#include <QElapsedTimer>
#include <QKeySequence>

#include <functional>

class MessageList;
class QMimeData;
class Press;
class SlipChoiceArea;
class StartButton;
class UndoAction;
class SummaryPanel;

// Builds the title bar, the choice of slips (the three file lines), the summary of the last
// press with its console lines, and the round start button over the lower right corner. Each press
// of the button (or Enter anywhere in the window) runs one removal pass, on a thread of its own:
// the window shows its progress and keeps answering, and Cancel or Escape stops it.
class MyHomePage::MyHomePageState : public QWidget {
  public:
    MyHomePageState(const QString& title, const QStringList& slips, QWidget* parent);
    ~MyHomePageState() override = default;

    // Files the desktop asks the program to open, taken as a drop of them.
    void takeOpened(const QList<QUrl>& opened);
    // What presses run from now on.
    void setPressRunner(PressRunner runner);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The first time it is shown: what the summary says before any press (a missing assets
    // folder, slips cleaned already) is announced, now that a screen reader can hear it.
    void showEvent(QShowEvent* event) override;
    // The two slips, or their folder, dropped from a file manager.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Closing the window during a pass stops the pass first.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Takes dropped or opened slips, or their folder; says why where they can't be taken.
    bool takeDropped(const QMimeData* data);
    QWidget* buildTitleBar(const QString& title);
    // The window's keys (Enter presses, help, close, Escape cancels), its parts' signals, and
    // the order Tab goes in.
    void connectKeys();
    void connectParts();
    void setFocusOrder();
    void onKeys(const QKeySequence& keys, const std::function<void()>& action);
    QWidget* buildOutcomeArea();

    // Before a press: what the button does for the slips shown, or what to check first.
    void showGuidance();
    // Says to a screen reader which slips a press cleans (the file lines), then `said`.
    void announceChosen(const QString& said);
    // Asks where to write the cleaned slip instead, and presses to write it there.
    void onSaveAs();
    // The press of the start button: the slips the lines show, unless the folder changed since
    // they were shown.
    void onStart();
    void fitOutcomeArea();
    // Offers Undo where an earlier cleaned slip of the slips shown is kept and would come back.
    void offerUndoIfKept();

    QString writeElsewhere_; // for one press: where the cleaned slip goes instead
    QWidget* titleBar_ = nullptr;
    SlipChoiceArea* choice_ = nullptr;
    QWidget* outcomeArea_ = nullptr;
    SummaryPanel* summary_ = nullptr;
    MessageList* messages_ = nullptr;
    StartButton* startButton_ = nullptr;
    Press* press_ = nullptr;
    UndoAction* undo_ = nullptr;
    bool announcedOnce_ = false;
    bool announceChoice_ = false; // the operator chose: the next guidance says what
    bool outcomeStands_ = false;  // the summary shows a press's or an undo's outcome
    QElapsedTimer lastPress_;     // since the last press that ran a pass
};
