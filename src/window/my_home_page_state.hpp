// The home screen's state: the window's content and the start action.
#pragma once

#include "my_home_page.hpp"

#include "pass_run.hpp"
#include "slip_selection.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

#include <QElapsedTimer>

#include <filesystem>
#include <memory>

class FileLine;
class MessageList;
class QComboBox;
class QFileSystemWatcher;
class MessageStore;
class QTimer;
class QLabel;
class QPushButton;
class StartButton;
class SummaryPanel;

// Builds the title bar, the three file lines, the summary of the last press with its console
// lines, and the round start button over the lower right corner. Each press of the button (or
// Enter anywhere in the window) runs one removal pass, on a thread of its own: the window
// shows its progress and keeps answering, and Cancel or Escape stops it.
class MyHomePage::MyHomePageState : public QWidget {
  public:
    MyHomePageState(const QString& title, const QStringList& slips, QWidget* parent);
    ~MyHomePageState() override;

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
    QWidget* buildTitleBar(const QString& title);
    QWidget* buildFileLines();
    QWidget* buildOutcomeArea();

    void showGuidance();
    // Chooses the slips a press reads and writes, as the command line or the slips folder
    // says now, and shows their names in the file lines.
    void chooseSlips();
    // Shows `selection` in the file lines and the pair list, and keeps it as what a press
    // cleans.
    void showSelection(Selection selection);
    // Looks at the folder again (the window came to the front, a file changed): the lines are
    // updated when what a press would clean, or what is known of it, changed.
    void refreshChoice();
    // The name of the pair in view, kept across refreshes while it is there.
    std::string pairInView() const;
    void onUndo();
    // The operator picks the slips' folder, or the two slips, in the desktop's dialog.
    void onChooseFolder();
    void onChooseSlips();
    void takeChoice(const QStringList& chosen);
    void onSaveAs();
    void showHelp();
    void showAbout();
    QString folderOfSlips() const;
    void handlePress();
    void cancelPress();
    // A press that runs longer than busyAfter: the choices and the round button are greyed,
    // and the focus goes to Cancel.
    void showBusy();
    static constexpr int busyAfter = 400; // ms
    void showProgress();
    void takeMessages();
    void finishPress(const PassRun::Outcome& outcome);
    void onSaveMessages();
    void showWritten(const QString& pressedAt, const slip_cleaning::PassResult& result);
    void showFailure(const QString& pressedAt, const QString& what);
    // The full path of the cleaned slip a press would write, if one stands there from an
    // earlier press; empty if none does.
    static QString earlierCleanedSlip(const std::filesystem::path& cleanedSlip);
    void fitOutcomeArea();

    // The removal pass over the chosen slips, on the pass's own thread.
    static slip_cleaning::PassResult onStart(const slip_cleaning::SlipPaths& slips,
                                             const slip_cleaning::ConsolePrinter& print,
                                             slip_cleaning::PassControl& control);

    QStringList namedSlips_;         // chosen, or from the command line: a folder, or two slips
    slip_cleaning::SlipPaths slips_; // what the next press reads and writes
    QString selectionProblem_;       // why the command line's slips can't be used, or ""
    Selection shown_;                // what the file lines and the pair list show
    QString writeElsewhere_;         // for one press: where the cleaned slip goes instead
    FileLine* fileLines_[3] = {};
    QComboBox* pairChooser_ = nullptr;
    QFileSystemWatcher* watcher_ = nullptr;
    QPushButton* chooseFolderButton_ = nullptr;
    QPushButton* chooseSlipsButton_ = nullptr;
    QWidget* titleBar_ = nullptr;
    QWidget* fileLinesArea_ = nullptr;
    QWidget* outcomeArea_ = nullptr;
    SummaryPanel* summary_ = nullptr;
    MessageList* messages_ = nullptr;
    StartButton* startButton_ = nullptr;
    bool running_ = false;
    int presses_ = 0;
    QString pressedAt_;                          // "HH:mm:ss, press N" of the running press
    QElapsedTimer passClock_;                    // since the running press began
    std::unique_ptr<PassRun> run_;               // the running pass
    std::shared_ptr<MessageStore> messageStore_; // the lines of the last press
    QTimer* progressTimer_ = nullptr;
    bool closeAfterPass_ = false;
    bool announcedOnce_ = false;
};
