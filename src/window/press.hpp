// A press of the round button: its pass on a thread of its own, the progress and the stop, the
// outcome in the summary and the messages in the list.
#pragma once

#include "pass_run.hpp"
#include "press_outcome.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

class MessageList;
class MessageStore;
class QTimer;
class QWidget;
class SummaryPanel;

// What a press cleans, as the window shows it.
struct PressedSlips {
    slip_cleaning::SlipPaths slips;
    bool slipsShown = true; // false: no slips to clean, so no earlier cleaned slip to speak of
    std::string refusal;    // the press fails at once with this, reading nothing
    QString failureHint;    // said after a failure: what is missing, and what to do
};

class Press : public QObject {
    Q_OBJECT

  public:
    // Reports in `summary` and `messages`; `busy` are greyed while a press runs longer than a
    // moment, and `home` (the round button) has the focus back after it.
    Press(QWidget* owner, SummaryPanel* summary, MessageList* messages, QWidget* home,
          QList<QWidget*> busy);
    // Stops a running pass and waits for it.
    ~Press() override;

    bool running() const { return running_; }
    // What the presses from now on run (the core's press unless a test says otherwise).
    void setRunner(PressRunner runner) { runner_ = std::move(runner); }
    // Runs `request` over `pressed` once; a press made while one runs is dropped.
    void start(const PressedSlips& pressed, const slip_cleaning::PressRequest& request);
    // Asks the running pass to stop; its outcome says when it has.
    void cancel();
    // Closes the owner's window once the running pass has stopped.
    void closeWhenStopped();
    // The last press's messages were of other slips: they go.
    void forgetMessages();
    // The lines of the last press, if one ran and none runs now; the slips it pressed.
    const MessageStore* lastMessages() const { return running_ ? nullptr : messageStore_.get(); }
    const slip_cleaning::SlipPaths& pressedSlips() const { return pressed_.slips; }
    // "HH:mm:ss, press N" of the last press of this session, until an undo went back before it.
    const QString& pressedAt() const { return pressedAt_; }
    void forgetPressTime() { pressedAt_.clear(); }

  signals:
    // The summary shows a new outcome, or a text of another length: the owner gives it room
    // and looks at the slips again.
    void outcomeShown();
    void textChanged();

  private:
    void showBusy();
    void showProgress();
    void takeMessages();
    void finish(const PassRun::Outcome& outcome);
    // The outcome of a press that reported; whether to offer writing the cleaned slip elsewhere.
    bool showReport(const PassRun::Finished& finished, const QString& earlier);
    void show(const ShownOutcome& shown);
    // The full path of the cleaned slip of the last press, if one stands there; "" otherwise.
    QString earlierCleanedSlip() const;

    QWidget* owner_;
    SummaryPanel* summary_;
    MessageList* messages_;
    QWidget* home_;
    QList<QWidget*> busy_;
    PressRunner runner_;
    QTimer* progressTimer_;
    PressedSlips pressed_;
    bool running_ = false;
    std::atomic<bool> takeAsked_{false}; // the pass's lines wait to be taken, and it was asked for
    bool closeAfterPass_ = false;
    int presses_ = 0;
    QString pressedAt_;                          // "HH:mm:ss, press N" of the last press
    QElapsedTimer passClock_;                    // since the running press began
    std::unique_ptr<PassRun> run_;               // the running pass
    std::shared_ptr<MessageStore> messageStore_; // the lines of the last press
};
