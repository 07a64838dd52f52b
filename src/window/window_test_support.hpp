// What the window tests share: the example slips' names, ways to find the window's parts and
// to read them, and passes that run with other system calls or slowly.
#pragma once

#include "window/message_list_model.hpp"
#include "window/my_app.hpp"
#include "window/my_home_page.hpp"
#include "window/pass_run.hpp"

#include "window/slip_chooser.hpp"
#include "window/start_button.hpp"
#include "window/summary_panel.hpp"
#include "window/window_colours.hpp"

#include "system_call_stand_in.hpp"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

inline const QString doneSlip =
    QStringLiteral("assets/Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN.txt");
inline const QString newSlip =
    QStringLiteral("assets/Quorel EDI Week 42 2021-EDI-Pakbon_NIEUW.txt");
inline const QString cleanedSlip = QStringLiteral("assets/Quorel EDI Week 42 2021-EDI-Pakbon.txt");

inline QListView* messagesOf(QWidget& window) {
    return window.findChild<QListView*>("messages");
}

// The console lines the window shows, from its list.
inline QStringList shownLines(QWidget& window) {
    const QAbstractItemModel* model = messagesOf(window)->model();
    QStringList lines;
    for (int row = 0; row < model->rowCount(); ++row) {
        lines << model->index(row, 0).data().toString();
    }
    return lines;
}

using window_colours::Outcome;

inline SummaryPanel* summaryPanelOf(QWidget& window) {
    return window.findChild<SummaryPanel*>("summaryFrame");
}

inline QString summaryOf(QWidget& window) {
    return summaryPanelOf(window)->text();
}

inline Outcome outcomeOf(QWidget& window) {
    return summaryPanelOf(window)->outcome();
}

inline QString badgeNameOf(QWidget& window) {
    return window.findChild<QLabel*>("outcomeBadge")->accessibleName();
}

inline StartButton* startButtonOf(QWidget& window) {
    return window.findChild<StartButton*>("startButton");
}

// A click as the window system delivers it: queued, not handled on the spot.
inline void postClick(QWidget* button) {
    const QPointF centre = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(centre);
    QCoreApplication::postEvent(button,
                                new QMouseEvent(QEvent::MouseButtonPress, centre, global,
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(button,
                                new QMouseEvent(QEvent::MouseButtonRelease, centre, global,
                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

inline const QString pressTime = QStringLiteral("\\d\\d:\\d\\d:\\d\\d, press \\d+");

inline QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFileBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// Collects what is written to standard error while it lives.
class StandardErrorCapture {
  public:
    StandardErrorCapture() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        file_ = std::tmpfile();
        ::dup2(::fileno(file_), 2);
    }
    ~StandardErrorCapture() { restore(); }

    QStringList lines() {
        restore();
        std::rewind(file_);
        QByteArray text;
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) {
            text.append(buffer, static_cast<qsizetype>(got));
        }
        return QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts);
    }

  private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
    }
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

// Waits until the press's pass, running on its own thread, has ended and its outcome shows.
inline bool passEnded(QWidget& window) {
    return QTest::qWaitFor(
        [&] {
            return startButtonOf(window)->isEnabled() &&
                   window.findChild<QWidget*>("cancelPass")->isHidden();
        },
        60'000);
}

// A click on the start button, with what the press printed to standard error.
inline QStringList pressStart(QWidget& window) {
    StandardErrorCapture console;
    QTest::mouseClick(startButtonOf(window), Qt::LeftButton);
    if (!passEnded(window)) {
        return {"the pass did not end"};
    }
    return console.lines();
}

// The example slips copied as a pair of the scheme: "<name>_GEDAAN.txt" and "<name>_NIEUW.txt".
inline bool copyExampleSlipsAs(const QString& name) {
    return QFile::copy(doneSlip, name + "_GEDAAN.txt") && QFile::copy(newSlip, name + "_NIEUW.txt");
}

// The example slips renamed as a pair of the scheme, the fixed names gone.
inline bool renameExampleSlipsAs(const QString& name) {
    return QFile::rename(doneSlip, name + "_GEDAAN.txt") &&
           QFile::rename(newSlip, name + "_NIEUW.txt");
}

// Sets a file's modification time, as a save at `when` would.
inline bool savedAt(const QString& path, const QDateTime& when) {
    QFile file(path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(when, QFileDevice::FileModificationTime);
}

inline QStringList fileLinesOf(QWidget& window) {
    QStringList texts;
    for (QLabel* line : window.findChildren<QLabel*>("fileLine")) {
        texts << line->text();
    }
    return texts;
}

// The console lines of a press over the example slips: one entry not found, then the end.
inline const QStringList exampleLines{"Not found: 8712345000998", "Ready..."};
inline const QString exampleNotFound = exampleLines.front();

inline QStringList fileLines(const QString& done, const QString& fresh, const QString& cleaned) {
    return {"GTIN entries source : " + done, "Remove entries from: " + fresh,
            "Write as: " + cleaned};
}

// Shows the window and waits until it is on the screen.
inline bool shown(QWidget& window) {
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

// The home page that `window` (MyApp::homeWindow) is.
inline MyHomePage& homePageOf(QWidget& window) {
    return dynamic_cast<MyHomePage&>(window);
}

// A press that prints `count` "Not found" lines (0, 1, …) and "Ready...", and reports that none
// of its entries was found: what a done slip of another week gives, without a pass.
inline PressRunner pressPrintingNotFound(int count) {
    return [count](const slip_cleaning::PressRequest& request,
                   slip_cleaning::PassObserver& observer, slip_cleaning::PassControl&) {
        for (int k = 0; k < count; ++k) {
            observer.notFound(QString::number(k).toStdU16String());
        }
        observer.ready();
        slip_cleaning::PressReport report;
        report.ending = slip_cleaning::PressEnding::cleaned;
        report.verdict = slip_cleaning::PassVerdict::noneFound;
        report.result = slip_cleaning::PassResult{
            {1, 0, static_cast<std::size_t>(count)}, request.slips.cleanedSlip, {}};
        return report;
    };
}

// While it lives, the presses of `window` run the core's press with the system calls `calls`.
class PassWithCalls {
  public:
    PassWithCalls(QWidget& window, const slip_cleaning::SystemCalls& calls)
        : page_(homePageOf(window)), calls_(calls) {
        page_.setPressRunner([this](slip_cleaning::PressRequest request,
                                    slip_cleaning::PassObserver& observer,
                                    slip_cleaning::PassControl& control) {
            request.options.calls = &calls_;
            return slip_cleaning::pressSlips(request, observer, control);
        });
    }
    ~PassWithCalls() { page_.setPressRunner(slip_cleaning::pressSlips); }
    PassWithCalls(const PassWithCalls&) = delete;
    PassWithCalls& operator=(const PassWithCalls&) = delete;

  private:
    MyHomePage& page_;
    const slip_cleaning::SystemCalls calls_;
};

// While it lives, the presses of `window` run the core's press over files that read slowly: a
// small piece each 5 ms, so that a test can act while the pass runs.
class SlowPass {
  public:
    explicit SlowPass(QWidget& window) : page_(homePageOf(window)) {
        page_.setPressRunner([this](slip_cleaning::PressRequest request,
                                    slip_cleaning::PassObserver& observer,
                                    slip_cleaning::PassControl& control) {
            request.options.calls = &slowCalls_;
            slip_cleaning::PressReport report =
                slip_cleaning::pressSlips(request, observer, control);
            if (report.ending == slip_cleaning::PressEnding::cancelled) {
                stopped_ = true;
            }
            return report;
        });
    }
    ~SlowPass() { page_.setPressRunner(slip_cleaning::pressSlips); }
    SlowPass(const SlowPass&) = delete;
    SlowPass& operator=(const SlowPass&) = delete;
    bool stopped() const { return stopped_; }

  private:
    static std::ptrdiff_t slowRead(int fd, void* bytes, std::size_t count,
                                   slip_cleaning::FileOffset offset) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return slip_cleaning::standardSystemCalls().readFile(
            fd, bytes, std::min<std::size_t>(count, 16), offset);
    }

    MyHomePage& page_;
    const slip_cleaning::SystemCalls slowCalls_ =
        test_support::withCall(&slip_cleaning::SystemCalls::readFile, &SlowPass::slowRead);
    std::atomic<bool> stopped_{false};
};
