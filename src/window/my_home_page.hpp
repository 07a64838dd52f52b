// The home screen: the program's one window.
#pragma once

#include "pass_run.hpp"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

// Carries the window's title and the content that its state builds. It opens at a size that
// fits the screen it is on.
class MyHomePage : public QWidget {
    Q_OBJECT

  public:
    // `slips`: what the program's command line names, a folder, or a done and a new slip;
    // none for the slips in assets/ of the working folder.
    explicit MyHomePage(const QString& title, const QStringList& slips = {},
                        QWidget* parent = nullptr);

    const QString& title() const { return title_; }

    // Files the desktop asks the program to open ("Open with", a drop on the Dock icon):
    // taken as a drop of them on the window is, and the window brought forward.
    void openSlips(const QList<QUrl>& opened);

    // What each press runs: the core's press, or a test's (set before the press).
    void setPressRunner(PressRunner runner);

    // The message list keeps the first this many of a press's lines; "Save messages…" saves
    // them all.
    static constexpr std::size_t shownMessageLimit() { return 100'000; }

    // How long a moment is, in ms: a second press within it of the first is part of that one
    // (a double click, Enter pressed twice), and a press within it of the slips shown changing
    // on disk cleans nothing, since the operator may not have seen the change.
    static int& pressMoment();

  private:
    class MyHomePageState; // builds the content and runs the pass at each press

    const QString title_;
    MyHomePageState* state_ = nullptr;
};
