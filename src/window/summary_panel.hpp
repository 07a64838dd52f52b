// The summary of the last press, above its console lines.
#pragma once

#include "window_colours.hpp"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class SummaryText;

// Says what the last press did in words, with a badge and a tint that say it again in colour,
// all in colours chosen against the palette in use. After a written cleaned slip it offers to
// open its folder in the desktop's file manager. A new outcome is announced to screen readers.
class SummaryPanel : public QWidget {
  public:
    explicit SummaryPanel(QWidget* parent = nullptr);

    // Shows `text` for `outcome`; a `folder` offers to open it. Every outcome but the running
    // one is announced to assistive technology as it comes, wherever the focus is.
    void showOutcome(window_colours::Outcome outcome, const QString& text,
                     const QString& folder = {});
    // Says the outcome shown to assistive technology once more: what was said before the
    // window was on the screen reached nobody.
    void announceAgain();
    // Says `words` to assistive technology, as an outcome is said.
    void announce(const QString& words);
    // While a pass runs: the stage and how far it is in `text`, `perMille` on the progress bar,
    // and the Cancel button; none of it is announced (screen readers read the bar's value).
    void showProgress(const QString& text, int perMille);
    QPushButton* cancelButton() const;
    QProgressBar* progressBar() const;
    // After a press that printed lines: a button that offers to save them all (its owner
    // connects it).
    void offerSaveMessages();
    QPushButton* saveMessagesButton() const;
    // What the last announcement said.
    QString announcement() const;

    window_colours::Outcome outcome() const { return outcome_; }
    QString text() const;
    const window_colours::OutcomeColours& colours() const { return colours_; }
    QWidget* textWidget() const;
    QWidget* openFolderButton() const;
    // After a press that could not write the cleaned slip where it belongs: a button that
    // offers to write it elsewhere (its owner connects it). The next outcome hides it again.
    void offerSaveAs();
    QPushButton* saveAsButton() const;
    // After a press that replaced an earlier cleaned slip and kept it: a button that offers to
    // put it back (its owner connects it). The next outcome hides it again.
    void offerUndo();
    QPushButton* undoButton() const;

    // Its text at most `limit` pixels tall (0: no limit); the rest scrolls.
    void setTextHeightLimit(int limit);

    // The height that shows all of it when it is `width` wide (its text up to the limit).
    int heightAtWidth(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return heightAtWidth(width); }
    QSize sizeHint() const override;

    // The words for an outcome, as the badge's accessible name gives them.
    static QString outcomeWord(window_colours::Outcome outcome);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void applyColours();
    void openFolder();

    QLabel* badge_;
    SummaryText* text_;
    QPushButton* openFolder_;
    QPushButton* saveAs_;
    QPushButton* undo_;
    QPushButton* saveMessages_;
    QPushButton* cancel_;
    QProgressBar* progress_;
    QWidget* announcer_;
    int spokenTenth_ = -1; // the tenth of the progress that a screen reader last heard
    window_colours::Outcome outcome_ = window_colours::Outcome::ready;
    window_colours::OutcomeColours colours_;
    QString folder_;
};
