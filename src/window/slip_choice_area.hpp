// The upper part of the home window: which slips a press cleans, and the ways to choose them.
#pragma once

#include "slip_selection.hpp"

#include <QElapsedTimer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>

class FileLine;
class QComboBox;
class QLayout;
class QFileSystemWatcher;
class QPushButton;
class QTimer;

// The three file lines (what a press reads and writes, or that there is nothing to clean),
// the folder's pairs to pick from, and Choose folder… and Choose slips…. It follows the
// folder: the lines are looked at again when it changes on disk and when asked to, and a pair
// in view stays chosen while it is there. Every choice is kept for the next start.
class SlipChoiceArea : public QWidget {
    Q_OBJECT

  public:
    // `named`: a folder, or two slips, from the command line ("Open with"); without them, the
    // slips folder of the working folder, or where there is none, the remembered choice.
    SlipChoiceArea(const QStringList& named, QWidget* parent);

    // What the lines show, and so what a press cleans.
    const Selection& shown() const { return shown_; }
    // What was named: a folder, two slips, or nothing (the working folder's assets/).
    const QStringList& named() const { return named_; }
    // What the lines would show now: the folder as it is, the pair in view kept (or none, where
    // it is gone).
    Selection lookAgain() const;
    void show(Selection selection);
    // Looks again, and shows and says (choiceChanged) what changed, if anything did.
    void refresh();
    // A choice by a dialog or a drop: taken, kept for the next start, shown.
    void take(const QStringList& chosen);
    // The last line, for a press that writes the cleaned slip elsewhere.
    void showWrittenAs(const QString& text);
    // The folder of the slips shown, in full: where the dialogs open.
    QString folderOfSlips() const;
    // How long ago a look at the folder changed what the lines show, in ms; -1 if it never did.
    qint64 sinceFolderChanged() const;
    // How long a slip must stand unchanged before the window stops saying that it may still
    // be arriving (usualMinimumAge; the tests, whose slips are always just written, take 0).
    static std::chrono::milliseconds& arrivalAge();
    // While `busy` says so, no choice is taken.
    void setBusy(std::function<bool()> busy) { busy_ = std::move(busy); }

    QPushButton* chooseFolderButton() const { return chooseFolder_; }
    QPushButton* chooseSlipsButton() const { return chooseSlips_; }
    QComboBox* pairChooser() const { return pairChooser_; }
    FileLine* fileLine(int k) const { return lines_[k]; }

  signals:
    // What a press cleans, or what is known of it, changed: the summary says it anew.
    void choiceChanged();
    // The slips shown are the same, but one that may have been arriving has stood still long
    // enough since: the caution before a press goes, and the outcome of one stays.
    void cautionSettled();
    // The operator chose anew: what was said of the slips before goes.
    void choiceTaken();
    // A chooser dialog closed, whatever was chosen.
    void dialogClosed();
    // The area needs another least height: the rest of the window makes room.
    void roomChanged();

  private:
    // Where no slips are named and no assets folder is there: the choice the operator made
    // last, or the nearest folder above it that is still there.
    void takeRememberedChoice();
    QLayout* buildPairRow();
    QLayout* buildChoiceButtons();
    void chooseFolder();
    void chooseSlips();
    void watchWhatIsShown();
    void lookAgainOnceSettled();

    QStringList named_;
    Selection shown_;
    // The pair the operator has in view, by name: kept when it goes from the folder, so that a
    // look at the folder never chooses another one in its place.
    std::string pairInView_;
    QElapsedTimer folderChanged_;
    // Looks again once a slip that may be arriving has stood still long enough.
    QTimer* arrivalSettled_ = nullptr;
    // Said until the operator chooses: the remembered folder is gone, and which one is shown.
    QString startNotice_;
    std::function<bool()> busy_ = [] { return false; };
    FileLine* lines_[3] = {};
    QComboBox* pairChooser_ = nullptr;
    QPushButton* chooseFolder_ = nullptr;
    QPushButton* chooseSlips_ = nullptr;
    QFileSystemWatcher* watcher_ = nullptr;
};
