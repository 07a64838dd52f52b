// Window tests: the home window's texts and button, and presses that run the removal pass in a
// temporary working folder holding the example slips.
#include "window/message_list_model.hpp"
#include "window/my_app.hpp"
#include "window/my_home_page.hpp"
#include "window/pass_run.hpp"

#include "slip_cleaning/removal_pass.hpp"
#include "window/slip_chooser.hpp"
#include "window/start_button.hpp"
#include "window/summary_panel.hpp"
#include "window/window_colours.hpp"

#include "system_call_stand_in.hpp"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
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

namespace {

// These three paths are relative, so they point at whatever folder is current. Set QDir's current
// folder before using them: init does so for each test, and a test that moves elsewhere sees
// different files behind the same names.
const QString doneSlip = QStringLiteral("assets/Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN.txt");
const QString newSlip = QStringLiteral("assets/Quorel EDI Week 42 2021-EDI-Pakbon_NIEUW.txt");
const QString cleanedSlip = QStringLiteral("assets/Quorel EDI Week 42 2021-EDI-Pakbon.txt");

// The lookup goes by object name through the window's whole tree of children and gives null when
// no QListView is named "messages". Renaming a widget in the window therefore breaks these helpers
// at run time, not when they are compiled.
QListView* messagesOf(QWidget& window) {
    return window.findChild<QListView*>("messages");
}

// The console lines the window shows, from its list.
QStringList shownLines(QWidget& window) {
    // The lines are read through the model, not from the view's painting, so rows scrolled out of
    // sight are included. data() without a role gives the display text, which is what the list
    // shows.
    const QAbstractItemModel* model = messagesOf(window)->model();
    QStringList lines;
    for (int row = 0; row < model->rowCount(); ++row) {
        lines << model->index(row, 0).data().toString();
    }
    return lines;
}

using window_colours::Outcome;

// Looking the panel up by its own type gives access to text(), outcome(), colours() and
// announcement(), which a plain QWidget lacks. The helpers below dereference the result unchecked,
// so the panel must exist as soon as the window is made, even before the first press.
SummaryPanel* summaryPanelOf(QWidget& window) {
    return window.findChild<SummaryPanel*>("summaryFrame");
}

QString summaryOf(QWidget& window) {
    return summaryPanelOf(window)->text();
}

Outcome outcomeOf(QWidget& window) {
    return summaryPanelOf(window)->outcome();
}

// The badge is judged by its accessible name because that carries the outcome as a word, such as
// "Cleaned" or "Warning", which a test can compare without looking at a drawn picture.
QString badgeNameOf(QWidget& window) {
    return window.findChild<QLabel*>("outcomeBadge")->accessibleName();
}

StartButton* startButtonOf(QWidget& window) {
    return window.findChild<StartButton*>("startButton");
}

// A click as the window system delivers it: queued, not handled on the spot.
void postClick(QWidget* button) {
    // The press and the release both need a position inside the button, here its middle; a release
    // outside the button would not count as a click. The global position is worked out from the
    // same point so that the two agree.
    const QPointF centre = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(centre);
    // postEvent takes ownership and deletes the event after delivery, so each event must come from
    // new; one on the stack would be deleted wrongly. Nothing happens until the event loop runs,
    // which is how several clicks can be made to wait in the queue.
    QCoreApplication::postEvent(button,
                                new QMouseEvent(QEvent::MouseButtonPress, centre, global,
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    // The buttons argument is the state after the event: the press reports the left button held,
    // the release reports no button held.
    QCoreApplication::postEvent(button,
                                new QMouseEvent(QEvent::MouseButtonRelease, centre, global,
                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// A piece of a regular expression, meant to be joined into larger patterns, so it has no anchors
// of its own. It matches text such as "14:05:09, press 2", whatever the time and the press number
// are.
const QString pressTime = QStringLiteral("\\d\\d:\\d\\d:\\d\\d, press \\d+");

// A file that can't be opened gives an empty array, the same as an empty file. Tests that care
// whether a file is there ask QFile::exists as well.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncating first means a shorter text leaves no tail of the old one. write() gives -1 on an
// error and may write less than asked, so only a count equal to the full size is a success.
// Callers wrap the result in QVERIFY.
bool writeFileBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// Collects what is written to standard error while it lives.
class StandardErrorCapture {
  public:
    // Keeps a duplicate of descriptor 2 and then points descriptor 2 at a temporary file. Working
    // on the descriptor, not on a C++ stream, catches output from any thread and from any library
    // that writes to standard error. The flush comes first so that text already buffered goes to
    // the old destination.
    StandardErrorCapture() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        file_ = std::tmpfile();
        ::dup2(::fileno(file_), 2);
    }
    // Covers a test that returns early, as QVERIFY and QCOMPARE do on failure, without having
    // called lines(): standard error still goes back to where it was.
    ~StandardErrorCapture() { restore(); }

    // Ends the capture and then reads what was caught, so text printed after this call is not in
    // the result. The flush inside restore() must come before the rewind, or buffered text would
    // be missing from the file. Empty lines are dropped, which also removes the empty piece after
    // the final line feed.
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
    // Setting saved_ to -1 marks the capture as over, so a second call does nothing. Both lines()
    // and the destructor call this, and a second round would otherwise use a descriptor that is
    // already closed and may by then belong to another file.
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
    }
    // The duplicate of the original standard error, or -1 when no capture is running.
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

// Waits until the press's pass, running on its own thread, has ended and its outcome shows.
bool passEnded(QWidget& window) {
    // The enabled start button is the sign that no pass is running. qWaitFor handles events while
    // it waits, which lets the pass's outcome reach the window. Call this after the press has been
    // delivered: before that the button is still enabled and the wait ends at once. It gives false
    // after 60 seconds.
    return QTest::qWaitFor([&] { return startButtonOf(window)->isEnabled(); }, 60'000);
}

// A click on the start button, with what the press printed to standard error.
QStringList pressStart(QWidget& window) {
    // The capture must begin before the click, because the pass may print as soon as it starts. On
    // the early return below, its destructor puts standard error back.
    StandardErrorCapture console;
    QTest::mouseClick(startButtonOf(window), Qt::LeftButton);
    if (!passEnded(window)) {
        // One line that no test expects, so a pass that hangs shows up in the caller's comparison
        // with a readable reason.
        return {"the pass did not end"};
    }
    return console.lines();
}

// The example slips copied as a pair of the scheme: "<name>_GEDAAN.txt" and "<name>_NIEUW.txt".
bool copyExampleSlipsAs(const QString& name) {
    // QFile::copy does not overwrite, so this gives false when either target is already there. It
    // also reads the two fixed slips by their relative names, so they must still be in the current
    // folder's assets.
    return QFile::copy(doneSlip, name + "_GEDAAN.txt") && QFile::copy(newSlip, name + "_NIEUW.txt");
}

// The labels come in the order in which the window holds them: done slip, new slip, cleaned slip.
// Tests depend on that order when they compare the whole list or take last() as the "Write as"
// line.
QStringList fileLinesOf(QWidget& window) {
    QStringList texts;
    for (QLabel* line : window.findChildren<QLabel*>("fileLine")) {
        texts << line->text();
    }
    return texts;
}

// The exact texts expected for the three file lines, so that the tests state just the paths. A
// change of wording in the window needs a change here and in showsTitleAndTheThreeFiles, which
// spells the lines out itself.
QStringList fileLines(const QString& done, const QString& fresh, const QString& cleaned) {
    return {"GTIN entries source : " + done, "Remove entries from: " + fresh,
            "Write as: " + cleaned};
}

// Shows the window and waits until it is on the screen.
bool shown(QWidget& window) {
    // show() alone only asks for the window. Visibility, focus and positions can be checked once
    // the window system has exposed it, so tests that look at those call this first and verify the
    // result.
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

} // namespace

// While it lives, presses run the pass with the system calls `calls`.
class PassWithCalls {
  public:
    // slipPass() gives access to the one function that presses run, so replacing it affects the
    // whole process until the destructor puts the old one back. The lambda holds its own copy of
    // `calls`, so the caller's argument may be a temporary. Make this object before the press it
    // should affect.
    explicit PassWithCalls(const slip_cleaning::SystemCalls& calls) : saved_(slipPass()) {
        slipPass() = [calls](const slip_cleaning::SlipPaths& slips,
                             const slip_cleaning::ConsolePrinter& print,
                             slip_cleaning::PassControl& control) {
            return slip_cleaning::cleanPackingSlip(slips, print, &control, calls);
        };
    }
    // Restores the function that was there at construction, so objects of this kind may be nested
    // as long as they end in reverse order, as local variables do.
    ~PassWithCalls() { slipPass() = saved_; }
    PassWithCalls(const PassWithCalls&) = delete;
    PassWithCalls& operator=(const PassWithCalls&) = delete;

  private:
    // A copy, not a reference: slipPass() itself is overwritten in the constructor, and a
    // reference would show the replacement.
    SlipPass saved_;
};

// While it lives, presses run the pass over the example slips read from a slow source, a
// small piece each 5 ms, so that a test can act while the pass runs.
class SlowPass {
  public:
    // The replacement captures `this` to report a stop, so the object must outlive each pass that
    // uses it. Tests declare it before MyApp; locals are destroyed in reverse order, so the window
    // goes first and this object after it.
    SlowPass() : saved_(slipPass()) {
        slipPass() = [this](const slip_cleaning::SlipPaths& slips,
                            const slip_cleaning::ConsolePrinter& print,
                            slip_cleaning::PassControl& control) {
            // The two files are read whole and at full speed here; the slowness comes from
            // SlowSource, which then hands these bytes out in small pieces.
            const QByteArray done = fileBytes(QString::fromStdString(slips.doneSlip.string()));
            const QByteArray fresh = fileBytes(QString::fromStdString(slips.newSlip.string()));
            const SlowSource doneSlip(done), newSlip(fresh);
            try {
                // Runs the real removal over the slow sources, with a writer that throws the bytes
                // away, so the file at slips.cleanedSlip is not touched. `control` is handed on so
                // that the window's progress and cancelling work as in an ordinary press.
                const slip_cleaning::RemovalCounts counts = slip_cleaning::runRemovalPass(
                    doneSlip, [&]() -> const slip_cleaning::ByteSource& { return newSlip; },
                    [](const auto& produce) { produce([](const std::uint8_t*, std::size_t) {}); },
                    print, "done slip", "new slip", {}, &control);
                return slip_cleaning::PassResult{counts, slips.cleanedSlip, {}};
            } catch (const slip_cleaning::PassCancelled&) {
                // Set only when PassCancelled arrives here, so a test can tell a pass that was
                // really interrupted from one that ran to its end. The exception goes no further:
                // it is turned into a result with the outcome `cancelled`, which the window then
                // reports.
                stopped_ = true;
                return slip_cleaning::PassResult{
                    {}, slips.cleanedSlip, {}, slip_cleaning::PassOutcome::cancelled};
            }
        };
    }
    ~SlowPass() { slipPass() = saved_; }
    SlowPass(const SlowPass&) = delete;
    SlowPass& operator=(const SlowPass&) = delete;
    bool stopped() const { return stopped_; }

  private:
    class SlowSource : public slip_cleaning::ByteSource {
      public:
        explicit SlowSource(const QByteArray& bytes) : bytes_(bytes) {}
        // Gives at most 16 bytes a call, fewer near the end and 0 at or past it. With 40 bytes in
        // all, a read at offset 32 into 64 bytes gives min(64, 8, 16) = 8. The test of offset
        // against size comes first because the subtraction is unsigned and would wrap to a huge
        // number.
        std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const std::size_t size = static_cast<std::size_t>(bytes_.size());
            const std::size_t count =
                offset >= size ? 0 : std::min<std::size_t>({out.size(), size - offset, 16});
            std::memcpy(out.data(), bytes_.constData() + offset, count);
            return count;
        }
        // The true size in bytes, known from the start although the bytes themselves come slowly.
        std::uint64_t sizeHint() const override {
            return static_cast<std::uint64_t>(bytes_.size());
        }

      private:
        QByteArray bytes_;
    };
    SlipPass saved_;
    // Atomic because the pass sets it on its own thread while the test reads it on the window's
    // thread.
    std::atomic<bool> stopped_{false};
};

// Qt Test runs the private slots as tests, in the order they are declared. initTestCase runs once
// at the start and init before each test and each data row; a slot ending in _data supplies the
// rows for its namesake. Each test builds its own MyApp on the shared QApplication, so whatever is
// process-wide (current folder, style, palette, locale, chooser, pass) must be put back by the
// test that changes it.
class WindowTest : public QObject {
    Q_OBJECT

  private slots:
    // The settings store in a folder of the test's own, not the user's.
    void initTestCase() {
        // These paths must be set before the first QSettings object is made, since setPath has no
        // effect on objects that already exist. Both formats are redirected, so it doesn't matter
        // which of the two the program opens its settings in.
        QVERIFY(settings_.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_.path());
    }

    void init() {
        // Choices are remembered across windows, so a slip chosen in one test would otherwise be
        // what the next test's window opens with.
        rememberSlips({});
        QVERIFY(folder_.isValid());
        // This check must pass before the loop below: the folder names there are relative, and
        // removeRecursively would otherwise delete "assets" in whatever folder the tests were
        // started from. On failure QVERIFY leaves init at once.
        QVERIFY(QDir::setCurrent(folder_.path()));
        // Each test starts from the two fixed slips alone.
        for (const QString& folder : {QStringLiteral("assets"), QStringLiteral("week51")}) {
            QDir(folder).removeRecursively();
        }
        // QFile::copy doesn't make missing folders, so assets must be there before the slips are
        // copied into it.
        QDir().mkpath(QStringLiteral("assets"));
        // EXAMPLE_ASSETS_DIR is a string literal given by the build, joined to "/" by the
        // compiler. Tests work on copies, so they may rename, rewrite or delete the slips without
        // harming the examples.
        QVERIFY(QFile::copy(QStringLiteral(EXAMPLE_ASSETS_DIR "/") + QFileInfo(doneSlip).fileName(),
                            doneSlip));
        QVERIFY(QFile::copy(QStringLiteral(EXAMPLE_ASSETS_DIR "/") + QFileInfo(newSlip).fileName(),
                            newSlip));
    }

    void showsTitleAndTheThreeFiles() {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        // The title is checked in three places: the window, the application's display name and the
        // title label. The literal stands only here, and the other two are compared with the
        // window's own title.
        QCOMPARE(window.windowTitle(), QStringLiteral("QUOREL - verwijder verwerkte items"));
        QCOMPARE(QApplication::applicationDisplayName(), window.windowTitle());
        QCOMPARE(window.findChild<QLabel*>("titleBar")->text(), window.windowTitle());
        QStringList texts;
        for (QLabel* line : window.findChildren<QLabel*>("fileLine")) {
            texts << line->text();
            QVERIFY(line->alignment() & Qt::AlignHCenter);
        }
        QCOMPARE(texts,
                 QStringList(
                     {"GTIN entries source : assets/Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN.txt",
                      "Remove entries from: assets/Quorel EDI Week 42 2021-EDI-Pakbon_NIEUW.txt",
                      "Write as: assets/Quorel EDI Week 42 2021-EDI-Pakbon.txt"}));
        QVERIFY(shown(window));
        // Before the first press the panel says what the button does.
        QCOMPARE(outcomeOf(window), Outcome::ready);
        QVERIFY2(summaryOf(window).startsWith("Press the round + button, or Enter, to clean the "
                                              "new slip"),
                 qPrintable(summaryOf(window)));
        // Before the first press there are no messages, so the list is hidden.
        // pressWritesCleanedSlipAndReports checks that it appears afterwards.
        QVERIFY(!messagesOf(window)->isVisible());
        QCOMPARE(window.focusWidget(), startButtonOf(window));
    }

    // This week's slips, named as the operator's system names them, without the fixed ones:
    // found, shown before the press, and cleaned as "<name>.txt".
    void slipsOfAnyWeekAreFoundShownAndCleaned() {
        const QString week = QStringLiteral("assets/Quorel EDI Week 51 2026-EDI-Pakbon");
        // Renaming, not copying, takes the fixed names away. With them still there the fixed pair
        // would be chosen, as fixedNamesWinOverOtherPairs checks.
        QVERIFY(QFile::rename(doneSlip, week + "_GEDAAN.txt"));
        QVERIFY(QFile::rename(newSlip, week + "_NIEUW.txt"));
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QCOMPARE(fileLinesOf(window),
                 fileLines(week + "_GEDAAN.txt", week + "_NIEUW.txt", week + ".txt"));
        QVERIFY(shown(window));
        QCOMPARE(outcomeOf(window), Outcome::ready);
        // The expected lines are those of the example slips under their usual names, because only
        // the names differ here. The same pair of lines appears in many tests below, each time as
        // the sign that the example slips were cleaned.
        QCOMPARE(pressStart(window), (QStringList{"Not found: 8712345000998", "Ready..."}));
        QCOMPARE(fileBytes(week + ".txt"), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
        // The output must follow the slips' own name; a file under the fixed name would mean that
        // the press had ignored what the file lines showed.
        QVERIFY(!QFile::exists(cleanedSlip));
    }

    // With both fixed slips there, a press does what it always did, whatever else is there.
    void fixedNamesWinOverOtherPairs() {
        const QString week = QStringLiteral("assets/Quorel EDI Week 51 2026-EDI-Pakbon");
        QVERIFY(copyExampleSlipsAs(week));
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QCOMPARE(fileLinesOf(window), fileLines(doneSlip, newSlip, cleanedSlip));
        QCOMPARE(pressStart(window), (QStringList{"Not found: 8712345000998", "Ready..."}));
        QVERIFY(QFile::exists(cleanedSlip));
        // Checks the other pair's output as well: a press that cleaned both pairs would still
        // satisfy the check above.
        QVERIFY(!QFile::exists(week + ".txt"));
    }

    // "Open with" from a file manager, or a terminal: a folder, one slip of a pair, or the two
    // slips in either order. The file lines show what the press then writes.
    void commandLineNamesTheSlips_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("cleaned");
        const QString week = QStringLiteral("week51/Quorel EDI Week 51 2026-EDI-Pakbon");
        const QString done = week + "_GEDAAN.txt";
        const QString fresh = week + "_NIEUW.txt";
        // The test puts two pairs in week51: one named by the scheme and the plain done.txt and
        // new.txt. Given just the folder, the program must pick the pair that follows the scheme.
        QTest::newRow("folder") << QStringList{"week51"} << week + ".txt";
        QTest::newRow("the two slips") << QStringList{done, fresh} << week + ".txt";
        QTest::newRow("the two slips, new first") << QStringList{fresh, done} << week + ".txt";
        QTest::newRow("one slip of a pair") << QStringList{fresh} << week + ".txt";
        // Without the scheme's endings there is no common name to write to, so the output takes
        // the new slip's name with "-cleaned" before the extension: new.txt gives new-cleaned.txt.
        QTest::newRow("slips named otherwise") << QStringList{"week51/done.txt", "week51/new.txt"}
                                               << QStringLiteral("week51/new-cleaned.txt");
    }

    void commandLineNamesTheSlips() {
        // QFETCH looks a column up by the variable's name and type, so both must match what the
        // _data slot declared with addColumn.
        QFETCH(QStringList, arguments);
        QFETCH(QString, cleaned);
        const QString week = QStringLiteral("week51/Quorel EDI Week 51 2026-EDI-Pakbon");
        QVERIFY(QDir().mkpath(QStringLiteral("week51")));
        // Makes the files that the rows name, under both kinds of name, so each row runs with the
        // same folder contents and only the arguments differ. QFile::copy refuses to overwrite,
        // hence the remove before each copy.
        for (const QString& name : {week + "_GEDAAN.txt", QStringLiteral("week51/done.txt")}) {
            QFile::remove(name);
            QVERIFY(QFile::copy(doneSlip, name));
        }
        for (const QString& name : {week + "_NIEUW.txt", QStringLiteral("week51/new.txt")}) {
            QFile::remove(name);
            QVERIFY(QFile::copy(newSlip, name));
        }
        QFile::remove(cleaned);
        // The second argument says whether the user chose a style, which
        // styleChosenByTheUserIsKept covers; the third holds the files and folders named on the
        // command line.
        MyApp app(*qApp, false, arguments);
        QWidget& window = app.homeWindow();
        QVERIFY2(fileLinesOf(window).last() == "Write as: " + cleaned,
                 qPrintable(fileLinesOf(window).join('\n')));
        QCOMPARE(pressStart(window), (QStringList{"Not found: 8712345000998", "Ready..."}));
        QCOMPARE(fileBytes(cleaned), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
        QVERIFY(!QFile::exists(cleanedSlip));
    }

    // From the desktop menu, in a folder without slips: the operator picks the folder in the
    // desktop's dialog (here a stand-in), the press cleans it, and the next start opens there.
    void chosenFolderIsCleanedAndRemembered() {
        const QString week = QStringLiteral("Quorel EDI Week 51 2026-EDI-Pakbon");
        QTemporaryDir slips;
        QVERIFY(copyExampleSlipsAs(slips.filePath(week)));
        // An empty folder that becomes the current one, so the window finds no slips at its start
        // and has to suggest choosing a folder.
        QTemporaryDir home;
        QVERIFY(QDir::setCurrent(home.path()));
        // The chooser holds the functions that open the desktop's dialogs. A real dialog would
        // wait for a person, so the test puts in a function that answers at once, and keeps a copy
        // of the old chooser to put back.
        const SlipChooser saved = slipChooser();
        QString startedIn;
        slipChooser().folder = [&](QWidget*, const QString&, const QString& start) {
            startedIn = start;
            return slips.path();
        };
        {
            // The inner block ends this window before the next one is made, so the second MyApp
            // starts afresh, like a new run of the program, and can know the folder only from what
            // was remembered.
            MyApp app(*qApp);
            QWidget& window = app.homeWindow();
            QVERIFY(summaryOf(window).contains("Press \"Choose folder…\""));
            auto* choose = window.findChild<QPushButton*>("chooseFolder");
            QVERIFY(choose);
            QTest::mouseClick(choose, Qt::LeftButton);
            QCOMPARE(fileLinesOf(window).last(), "Write as: " + slips.filePath(week + ".txt"));
            QCOMPARE(outcomeOf(window), Outcome::ready);
            QCOMPARE(pressStart(window), (QStringList{"Not found: 8712345000998", "Ready..."}));
            QCOMPARE(fileBytes(slips.filePath(week + ".txt")),
                     fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
        }
        slipChooser() = saved;
        {
            // No folder is chosen here and the current folder is still the empty one, so the file
            // line can come only from the remembered choice.
            MyApp again(*qApp);
            QCOMPARE(fileLinesOf(again.homeWindow()).last(),
                     "Write as: " + slips.filePath(week + ".txt"));
        }
        // Goes back before `home` is destroyed at the end of the test, so that the process is not
        // left standing in a folder that has been deleted.
        QVERIFY(QDir::setCurrent(folder_.path()));
    }

    // Two slips picked by hand; a cancelled dialog changes nothing.
    void chosenSlipsAreCleaned() {
        QVERIFY(QFile::copy(doneSlip, QStringLiteral("assets/done.txt")));
        QVERIFY(QFile::copy(newSlip, QStringLiteral("assets/new.txt")));
        const SlipChooser saved = slipChooser();
        QStringList answer;
        slipChooser().slips = [&](QWidget*, const QString&, const QString&) { return answer; };
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        auto* choose = window.findChild<QPushButton*>("chooseSlips");
        QTest::mouseClick(choose, Qt::LeftButton); // cancelled
        QCOMPARE(fileLinesOf(window), fileLines(doneSlip, newSlip, cleanedSlip));
        answer = {QStringLiteral("assets/done.txt"), QStringLiteral("assets/new.txt")};
        QTest::mouseClick(choose, Qt::LeftButton);
        slipChooser() = saved;
        QCOMPARE(fileLinesOf(window),
                 fileLines("assets/done.txt", "assets/new.txt", "assets/new-cleaned.txt"));
        // The slips were picked by relative paths but are remembered as absolute ones, so that a
        // later start from another folder still finds them.
        QCOMPARE(rememberedSlips(),
                 (QStringList{QDir::current().absoluteFilePath("assets/done.txt"),
                              QDir::current().absoluteFilePath("assets/new.txt")}));
        QCOMPARE(pressStart(window), (QStringList{"Not found: 8712345000998", "Ready..."}));
        QCOMPARE(fileBytes(QStringLiteral("assets/new-cleaned.txt")),
                 fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
    }

    // A done slip of another week, by its name: said before the press and after it.
    void slipsOfDifferentWeeksAreAWarning() {
        QVERIFY(QDir().mkpath(QStringLiteral("week51")));
        // The weeks are read from the names alone. Both files hold the ordinary example slips, so
        // the pass itself works and the warning can come only from 50 and 51 in the names.
        const QString done = QStringLiteral("week51/Quorel EDI Week 50 2026-EDI-Pakbon_GEDAAN.txt");
        const QString fresh = QStringLiteral("week51/Quorel EDI Week 51 2026-EDI-Pakbon_NIEUW.txt");
        QVERIFY(QFile::copy(doneSlip, done));
        QVERIFY(QFile::copy(newSlip, fresh));
        MyApp app(*qApp, false, {done, fresh});
        QWidget& window = app.homeWindow();
        const QString weeks =
            QStringLiteral("the done slip's name says week 50, the new slip's week 51");
        QCOMPARE(outcomeOf(window), Outcome::warning);
        QVERIFY2(summaryOf(window).startsWith("Check the slips before you press: " + weeks),
                 qPrintable(summaryOf(window)));
        pressStart(window);
        QCOMPARE(outcomeOf(window), Outcome::warning);
        // The warning stands beside the counts and doesn't replace them: a mismatch of weeks
        // neither stops the pass nor hides what it did.
        QVERIFY2(summaryOf(window).contains("Removed 3 item groups · 1 not found · written to ") &&
                     summaryOf(window).contains("Warning: " + weeks),
                 qPrintable(summaryOf(window)));
    }

    // Counts as the operator's language writes numbers.
    void countsAreGroupedInTheLocalesWay() {
        QByteArray done = QByteArray::fromHex("feff");
        QByteArray fresh = QByteArray::fromHex("feff");
        // Writes each UTF-16 unit with its high byte first, to match the mark the slips begin
        // with. The square U+25A1, for example, becomes the bytes 25 and A1.
        const auto utf16 = [](const QString& text) {
            QByteArray bytes;
            for (QChar c : text) {
                bytes.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
            }
            return bytes;
        };
        // Both slips name the same 1234 items, 1000000 to 1001233, so each is found and none is
        // left over. In the new slip each marked line stands between two others and so forms a
        // three-line group. 1234 is large enough to need a thousands separator, which is what the
        // test is about.
        for (int item = 0; item < 1234; ++item) {
            const QString line = QStringLiteral("\u25A1|a|b|c|%1|\n").arg(1000000 + item);
            done += utf16(line);
            fresh += utf16(QStringLiteral("kop\n") + line + QStringLiteral("voet\n"));
        }
        fresh += utf16(QStringLiteral("einde"));
        QVERIFY(writeFileBytes(doneSlip, done));
        QVERIFY(writeFileBytes(newSlip, fresh));
        // A QLocale made without arguments is a copy of the current default, which makes it the
        // value to put back afterwards.
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Netherlands));
        {
            // The window is made after the default locale is changed, so that all its number
            // formatting runs under Dutch rules, where 1234 is written 1.234.
            MyApp app(*qApp);
            QWidget& window = app.homeWindow();
            pressStart(window);
            QVERIFY2(summaryOf(window).contains("Removed 1.234 item groups · 0 not found"),
                     qPrintable(summaryOf(window)));
        }
        QLocale::setDefault(saved);
    }

    // F1 shows a short help, and from it the About box; Ctrl+W closes the window.
    void helpAboutAndClosingKeys() {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        QTest::keyClick(&window, Qt::Key_F1);
        // The box is looked up after the key press because the window makes it on demand.
        // QTRY_VERIFY below then handles events until the box is really on the screen.
        auto* help = window.findChild<QMessageBox*>("helpBox");
        QVERIFY(help);
        QTRY_VERIFY(help->isVisible());
        QVERIFY(help->informativeText().contains("Choose folder…"));
        QTest::mouseClick(help->findChild<QPushButton*>("aboutButton"), Qt::LeftButton);
        auto* about = window.findChild<QMessageBox*>("aboutBox");
        QVERIFY(about);
        QVERIFY(about->text().contains("version " SLIP_CLEANER_VERSION));
        QVERIFY(about->informativeText().contains("Licence"));
        about->close();
        // The help box is looked up again, not reached through the earlier pointer, because
        // opening the About box may have closed and deleted it.
        if (auto* stillOpen = window.findChild<QMessageBox*>("helpBox")) {
            stillOpen->close();
        }
        // Key shortcuts work in the active window, and the boxes took that from the home window.
        // It has to be active again before Ctrl+W is sent.
        QApplication::setActiveWindow(&window);
        QTRY_VERIFY(window.isActiveWindow());
        QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
        QTRY_VERIFY(!window.isVisible());
    }

    // The two slips dragged from a file manager and dropped on the window select them; what
    // is no slip (three files, a web address) is not taken.
    void droppedSlipsAreSelected() {
        const QString week = QStringLiteral("week51/Quorel EDI Week 51 2026-EDI-Pakbon");
        QVERIFY(QDir().mkpath(QStringLiteral("week51")));
        QVERIFY(copyExampleSlipsAs(week));
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QWidget* state = window.findChild<QWidget*>("homeState");
        QVERIFY(state && state->acceptDrops());
        // Plays a drop in the two steps a desktop uses: first the drag enters, and only if that is
        // accepted does the drop follow. It gives a bool and uses no QVERIFY inside, since QVERIFY
        // returns without a value. sendEvent handles an event on the spot without taking
        // ownership, so the events may live on the stack.
        const auto drop = [&](const QList<QUrl>& urls) {
            QMimeData data;
            data.setUrls(urls);
            const QPoint at = state->rect().center();
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(state, &enter);
            if (!enter.isAccepted()) {
                return false;
            }
            QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(state, &dropped);
            return dropped.isAccepted();
        };
        const QUrl done =
            QUrl::fromLocalFile(QDir::current().absoluteFilePath(week + "_GEDAAN.txt"));
        const QUrl fresh =
            QUrl::fromLocalFile(QDir::current().absoluteFilePath(week + "_NIEUW.txt"));
        QVERIFY(!drop({QUrl(QStringLiteral("https://example.org/slip.txt"))}));
        QVERIFY(!drop({done, fresh, done}));
        // After both refusals the selection must be unchanged, not merely the drop turned away.
        QCOMPARE(fileLinesOf(window), fileLines(doneSlip, newSlip, cleanedSlip));
        // The new slip comes first here, and the lines still show each slip in its own role, so
        // the order in which a file manager lists the files doesn't matter. The dropped paths are
        // absolute, but the lines show them relative to the current folder.
        QVERIFY(drop({fresh, done}));
        QCOMPARE(fileLinesOf(window),
                 fileLines(week + "_GEDAAN.txt", week + "_NIEUW.txt", week + ".txt"));
        // A folder may be dropped as well. This one holds the fixed pair, so the selection goes
        // back to where it started.
        QVERIFY(drop({QUrl::fromLocalFile(QDir::current().absoluteFilePath("assets"))}));
        QCOMPARE(fileLinesOf(window), fileLines(doneSlip, newSlip, cleanedSlip));
    }

    // The cleaned slip's folder can't be written (here: the disk is read-only): the outcome
    // offers to write it elsewhere, which writes it there with the same atomic write.
    void unwritableFolderOffersToSaveElsewhere() {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        auto* saveAs = window.findChild<QPushButton*>("saveAs");
        QVERIFY(saveAs && !saveAs->isVisible());
        {
            // Making the temporary file fails with EROFS, so the pass stops before anything is put
            // in place. The block confines this to one press: the later write to another folder
            // must run with the ordinary calls.
            const PassWithCalls readOnly(test_support::withCall(
                &slip_cleaning::SystemCalls::openUnnamed, test_support::failing<int, EROFS, int>));
            pressStart(window);
        }
        QCOMPARE(outcomeOf(window), Outcome::failure);
        QVERIFY2(summaryOf(window).contains("Read-only file system"),
                 qPrintable(summaryOf(window)));
        QVERIFY(saveAs->isVisible());
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("week 42 cleaned.txt"));
        const SlipChooser saved = slipChooser();
        QString offered;
        // Answers the save dialog with `target` and records the path that the window suggested, so
        // the test can check the suggestion as well as the result.
        slipChooser().saveAs = [&](QWidget*, const QString&, const QString& start) {
            offered = start;
            return target;
        };
        StandardErrorCapture console;
        QTest::mouseClick(saveAs, Qt::LeftButton);
        QVERIFY(passEnded(window));
        slipChooser() = saved;
        QVERIFY(offered.endsWith("Quorel EDI Week 42 2021-EDI-Pakbon.txt"));
        QCOMPARE(console.lines(), (QStringList{"Not found: 8712345000998", "Ready..."}));
        QCOMPARE(outcomeOf(window), Outcome::success);
        QCOMPARE(fileBytes(target), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
        QVERIFY(!QFile::exists(cleanedSlip));
        QVERIFY(!saveAs->isVisible());
        // The next press writes where the slips are again.
        QCOMPARE(fileLinesOf(window).last(), "Write as: " + target);
        // The place picked by hand holds for one write. Until the next press the file line still
        // names it; that press goes back to the name beside the slips, where writing works again
        // by now.
        pressStart(window);
        QCOMPARE(fileLinesOf(window).last(), "Write as: " + cleanedSlip);
        QVERIFY(QFile::exists(cleanedSlip));
    }

    // A failed press in a deep folder without slips says a lot: the window still fits its
    // screen (as it must at 2x on a small one), and the summary scrolls instead.
    void longOutcomeNeverMakesTheWindowTallerThanTheScreen() {
        QTemporaryDir deep;
        QString path = deep.path();
        // Twelve levels add 506 characters to the path: ten names of 42 characters with their
        // slash and two of 43. The summary quotes the path, so its text grows far beyond the usual
        // few lines.
        for (int level = 0; level < 12; ++level) {
            path += QStringLiteral("/a folder with a rather long name, level %1").arg(level);
        }
        QVERIFY(QDir().mkpath(path));
        QVERIFY(QDir::setCurrent(path));
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        pressStart(window);
        QCOMPARE(outcomeOf(window), Outcome::failure);
        const int available = window.screen()->availableGeometry().height();
        // The minimum size hint is what counts: a window can't be made smaller than its minimum,
        // so a hint above the free height would push part of it off the screen whatever the
        // operator did.
        QVERIFY2(
            window.minimumSizeHint().height() <= available,
            qPrintable(
                QStringLiteral("%1 > %2").arg(window.minimumSizeHint().height()).arg(available)));
        // At its least size the window shows the text's start, and scrolls to the rest.
        window.resize(window.minimumSizeHint());
        auto* summary = window.findChild<QTextEdit*>("summary");
        // The scroll bar's policy changes only after the new size has been handled, so the check
        // repeats until it does or its time runs out.
        QTRY_COMPARE(summary->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QVERIFY(window.height() <= available);
        QVERIFY(summary->toPlainText().contains("Choose folder…"));
        QVERIFY(QDir::setCurrent(folder_.path()));
    }

    void commandLineThatNamesTooMuchSaysSo() {
        // Nothing has to exist under these names: three arguments are too many whatever they are.
        // The window still opens, and says so before any press.
        MyApp app(*qApp, false, {"a.txt", "b.txt", "c.txt"});
        QWidget& window = app.homeWindow();
        QCOMPARE(outcomeOf(window), Outcome::warning);
        QCOMPARE(summaryOf(window), QStringLiteral("The program was given 3 files; give it a "
                                                   "folder, or the done slip and the new slip."));
    }

    void buttonStaysInTheLowerRightCorner() {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        auto* button = startButtonOf(window);
        QVERIFY(button);
        QCOMPARE(button->accessibleName(), QStringLiteral("Start"));
        // What it does, for screen readers: not the tooltip's word.
        QVERIFY(button->accessibleDescription().startsWith("Cleans the new slip"));
        // The program's own icon, built in, for the window and the task bar.
        QCOMPARE(QApplication::windowIcon().availableSizes().size(), 8);
        QVERIFY(!QApplication::windowIcon().pixmap(48).isNull());
        QVERIFY(shown(window));
        for (QSize size : {QSize(900, 600), QSize(560, 360)}) {
            window.resize(size);
            QTRY_COMPARE(button->parentWidget()->size(), size);
            // rect().bottomRight() is the last point inside the button, one less than its width
            // and height. With a margin of 16, a window of 900 by 600 puts it at (883, 583) and
            // one of 560 by 360 at (543, 343). mapTo gives the point in the window's coordinates,
            // whatever widgets lie between.
            const QPoint corner = button->mapTo(&window, button->rect().bottomRight());
            QCOMPARE(corner, QPoint(size.width() - 1 - 16, size.height() - 1 - 16));
            QVERIFY(button->isVisible());
        }
    }

    void pressWritesCleanedSlipAndReports() {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        auto* lineAbove = window.findChildren<QLabel*>("fileLine").first();
        // The position is taken before the press and compared at the end, because the press makes
        // both the message list and the outcome appear, and either could push the file lines away.
        const QPoint before = lineAbove->mapTo(&window, QPoint(0, 0));
        const QStringList console = pressStart(window);
        const QStringList expected{"Not found: 8712345000998", "Ready..."};
        QCOMPARE(console, expected);
        QVERIFY(window.findChild<QListView*>("messages")->isVisible());
        QCOMPARE(shownLines(window), expected);
        QCOMPARE(fileBytes(cleanedSlip), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
        // The path is escaped because its dots and other signs would otherwise count as pattern
        // characters. The anchors at both ends make sure that the summary says nothing more, such
        // as a warning.
        const QRegularExpression summary(
            "^" + pressTime + " · Removed 3 item groups · 1 not found · written to " +
            QRegularExpression::escape(QDir::current().absoluteFilePath(cleanedSlip)) + "$");
        QVERIFY2(summary.match(summaryOf(window)).hasMatch(), qPrintable(summaryOf(window)));
        QCOMPARE(outcomeOf(window), Outcome::success);
        QCOMPARE(badgeNameOf(window), QStringLiteral("Cleaned"));
        // The file lines stay where they were when the outcome first appears.
        QCOMPARE(lineAbove->mapTo(&window, QPoint(0, 0)), before);
    }

    // A done slip that names nothing, or another week's: the cleaned slip is written, but is
    // the new slip unchanged. Said in words, never with the success badge.
    void doneSlipThatRemovesNothingIsAWarning_data() {
        // The three columns are the done slip's bytes, the lines the press prints and the words
        // the summary must contain. The new slip stays the ordinary example, so the result depends
        // on the done slip alone.
        QTest::addColumn<QByteArray>("done");
        QTest::addColumn<QStringList>("console");
        QTest::addColumn<QString>("says");
        QTest::newRow("empty") << QByteArray::fromHex("feff") << QStringList{"Ready..."}
                               << QString("Warning: the done slip names no items");
        // Saved as "ANSI": the square became a question mark, so no line is marked.
        QTest::newRow("saved as ANSI")
            << QByteArray("?|a|b|c|8712345000011|\r\n") << QStringList{"Ready..."}
            << QString("Warning: the done slip names no items");
        QTest::newRow("another week's")
            << QByteArray::fromHex("feff25a1007c0061007c0062007c0063007c0039")
            << QStringList{"Not found: 9", "Ready..."}
            << QString("Warning: the done slip's one item is not in the new slip, so nothing "
                       "was removed");
        // Two missing items need a row of their own because the sentence differs from the one for
        // a single item: "none of the done slip's 2 items" against "the done slip's one item".
        QTest::newRow("another week's, two items")
            << QByteArray::fromHex("feff25a1007c0061007c0062007c0063007c0039000a"
                                   "25a1007c0061007c0062007c0063007c0038")
            << QStringList{"Not found: 9", "Not found: 8", "Ready..."}
            << QString("Warning: none of the done slip's 2 items are in the new slip, so "
                       "nothing was removed");
    }

    void doneSlipThatRemovesNothingIsAWarning() {
        QFETCH(QByteArray, done);
        QFETCH(QStringList, console);
        QFETCH(QString, says);
        QVERIFY(writeFileBytes(doneSlip, done));
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        const QStringList printed = pressStart(window);
        QCOMPARE(printed, console);
        QVERIFY2(summaryOf(window).contains(says), qPrintable(summaryOf(window)));
        QVERIFY2(summaryOf(window).contains("holds the new slip unchanged"),
                 qPrintable(summaryOf(window)));
        // The badge is checked as well as the words: the pass ended normally and printed
        // "Ready...", so from the console alone it looks like a success.
        QCOMPARE(outcomeOf(window), Outcome::warning);
        QCOMPARE(badgeNameOf(window), QStringLiteral("Warning"));
        QVERIFY(QFile::exists(cleanedSlip));
    }

    void eachPressAnswersVisibly() {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        // One capture spans both presses, which is why pressStart is not used here: the count at
        // the end covers the two together and shows that each press ran the pass exactly once.
        StandardErrorCapture console;
        QTest::mouseClick(startButtonOf(window), Qt::LeftButton);
        QVERIFY(passEnded(window));
        const QString first = summaryOf(window);
        QTest::mouseClick(startButtonOf(window), Qt::LeftButton);
        QVERIFY(passEnded(window));
        // Two presses may end within the same second with the same counts, so it is the press
        // number that makes the two summaries differ.
        QVERIFY(summaryOf(window) != first);
        QVERIFY2(summaryOf(window).contains(", press 2 · "), qPrintable(summaryOf(window)));
        QCOMPARE(console.lines().count("Ready..."), 2);
    }

    void failedPressReportsAndWindowStaysUsable() {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        auto* button = startButtonOf(window);
        const QByteArray slip = fileBytes(newSlip);
        // The slip's bytes were kept above, so the same window can be tried again once the file is
        // back.
        QVERIFY(QFile::remove(newSlip));

        const QStringList failedRun = pressStart(window);
        const QString reason = "cannot open file '" + QDir::current().absoluteFilePath(newSlip) +
                               "': No such file or directory";
        QCOMPARE(failedRun, QStringList{"Error: " + reason});
        QCOMPARE(shownLines(window), QStringList{"Error: " + reason});
        // The pass failed on reading, and no file may stand under the output's name, not even an
        // empty one.
        QVERIFY(!QFile::exists(cleanedSlip));
        QCOMPARE(outcomeOf(window), Outcome::failure);
        QCOMPARE(badgeNameOf(window), QStringLiteral("Error"));
        QVERIFY2(QRegularExpression("^" + pressTime + " · Nothing was written: " +
                                    QRegularExpression::escape(reason) +
                                    ". There is no cleaned slip from an earlier press.$")
                     .match(summaryOf(window))
                     .hasMatch(),
                 qPrintable(summaryOf(window)));
        QVERIFY(window.isVisible());
        QVERIFY(button->isEnabled());
        // A null override cursor means that no busy cursor is left behind. It is checked after
        // failures, where a missed restore would leave the whole program with the wrong cursor.
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

        QVERIFY(writeFileBytes(newSlip, slip));
        const QStringList secondRun = pressStart(window);
        QCOMPARE(secondRun, QStringList({"Not found: 8712345000998", "Ready..."}));
        // The list must hold this press's lines alone: the error from the first press is gone, not
        // followed by the new lines.
        QCOMPARE(shownLines(window), QStringList({"Not found: 8712345000998", "Ready..."}));
        QCOMPARE(fileBytes(cleanedSlip), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
        QCOMPARE(outcomeOf(window), Outcome::success);

        // A failure after a good press says that the earlier cleaned slip is still there.
        QVERIFY(QFile::remove(doneSlip));
        // This time the done slip is missing while a cleaned slip from the press before exists, so
        // the summary ends with the other sentence, and the file's bytes are compared to show that
        // it is true.
        pressStart(window);
        QVERIFY2(summaryOf(window).endsWith("The earlier cleaned slip " +
                                            QDir::current().absoluteFilePath(cleanedSlip) +
                                            " is still there, unchanged."),
                 qPrintable(summaryOf(window)));
        QCOMPARE(fileBytes(cleanedSlip), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    // The slip was put in place, but its folder could not be flushed to the disk: a warning
    // that says so, neither the tick nor a failure.
    void replacedWithoutFolderFlushIsAWarning() {
        // syncFailingOn<true> fails for folders and really flushes ordinary files, so the failure
        // comes after the slip's own flush and its replacement. The object stands before MyApp and
        // therefore outlives the window that uses it.
        const PassWithCalls folderFlushFails(test_support::withCall(
            &slip_cleaning::SystemCalls::syncToDevice, test_support::syncFailingOn<true>));
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        const QStringList console = pressStart(window);
        const QString error = "replaced '" + QDir::current().absoluteFilePath(cleanedSlip) +
                              "', but could not flush its folder to the disk: Input/output error";
        // The error takes the place of "Ready...", although the file is in place with the right
        // contents, as the last check shows.
        QCOMPARE(console, QStringList({"Not found: 8712345000998", "Error: " + error}));
        QCOMPARE(outcomeOf(window), Outcome::warning);
        QVERIFY2(summaryOf(window).contains("Warning: the cleaned slip was written, but may not "
                                            "be safe on the disk yet: " +
                                            error + ". Press again to write it once more."),
                 qPrintable(summaryOf(window)));
        QCOMPARE(fileBytes(cleanedSlip), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
    }

    // Impatient clicks while a pass runs are queued by the window system; they must not run
    // the pass again afterwards.
    void clicksQueuedDuringAPassAreDropped() {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        StandardErrorCapture console;
        for (int click = 0; click < 3; ++click) {
            postClick(startButtonOf(window));
        }
        QCoreApplication::processEvents(); // the first click starts the pass, the others wait
        QVERIFY(passEnded(window));
        // Gives a click still waiting in the queue its chance to arrive after the pass has ended.
        // The second wait then lets a pass started that way finish, so that its "Ready..." would
        // be printed and counted.
        QCoreApplication::processEvents();
        QVERIFY(passEnded(window));
        QCOMPARE(console.lines().count("Ready..."), 1);
        QVERIFY(summaryOf(window).contains(", press 1 · "));
        QVERIFY(startButtonOf(window)->isEnabled());
        // Once the pass is over, a click runs it again.
        StandardErrorCapture later;
        // Shows that the clicks are dropped for the length of the pass and no longer. `later` may
        // take over standard error because lines() above has already ended the first capture.
        postClick(startButtonOf(window));
        QCoreApplication::processEvents();
        QVERIFY(passEnded(window));
        QCOMPARE(later.lines().count("Ready..."), 1);
    }

    void enterAndSpacePressTheButton_data() {
        QTest::addColumn<int>("key");
        // Return and the keypad's Enter are different key codes in Qt, so each has its own row.
        // The codes are stored as int to match the type that QFETCH asks for.
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void enterAndSpacePressTheButton() {
        QFETCH(int, key);
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        StandardErrorCapture console;
        QTest::keyClick(startButtonOf(window), Qt::Key(key));
        QVERIFY(passEnded(window));
        QCOMPARE(console.lines(), QStringList({"Not found: 8712345000998", "Ready..."}));
        // The button is disabled while the pass runs and can't hold the focus then, so the focus
        // has to be given back afterwards; otherwise a second Enter would go elsewhere.
        QCOMPARE(window.focusWidget(), startButtonOf(window));
    }

    void missingAssetsFolderIsExplainedBeforeThePress() {
        QTemporaryDir elsewhere;
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        QVERIFY(window.findChild<QWidget*>("outcomePanel")->isVisible());
        // Taken from QDir::current(), not from elsewhere.path(): the system may report the current
        // folder with links resolved, and the window's text has to be compared with the same
        // spelling.
        const QString working = QDir::current().absolutePath();
        QVERIFY2(summaryOf(window).startsWith("There is no assets folder in " + working + ","),
                 qPrintable(summaryOf(window)));
        QVERIFY(summaryOf(window).contains(working + "/assets"));
        QVERIFY(summaryOf(window).contains("Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN.txt"));
        QCOMPARE(outcomeOf(window), Outcome::warning);
        QVERIFY(QDir::setCurrent(folder_.path()));
    }

    // At its smallest the window still shows every file line whole, clear of the button and
    // of the outcome panel.
    void minimumSizeKeepsEverythingApart() {
        // The hint for a missing assets folder fills the panel, the more so under a long path.
        QTemporaryDir elsewhere;
        // Each name has 120 characters, within the 255 bytes that common file systems allow for
        // one name, and together they make a long path for the hint to quote.
        const QString deep = elsewhere.path() + "/" + QString(120, 'a') + "/" + QString(120, 'b');
        QVERIFY(QDir().mkpath(deep));
        QVERIFY(QDir::setCurrent(deep));
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        // Asks for less than is possible; the window system or Qt then holds the window at its
        // minimum. The size may arrive later, so the next line waits for it.
        window.resize(1, 1);
        QTRY_COMPARE(window.size(), window.minimumSize());
        QVERIFY(window.minimumWidth() > 300 && window.minimumHeight() > 150);
        // Puts a widget's rectangle in the window's coordinates. The widgets have different
        // parents, so their own geometry() values could not be compared with each other.
        auto rectIn = [&](QWidget* w) { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); };
        const QRect button = rectIn(startButtonOf(window));
        const QRect panel = rectIn(window.findChild<QWidget*>("summaryFrame"));
        const QRect title = rectIn(window.findChild<QLabel*>("titleBar"));
        // The summary shows all its wrapped lines.
        auto* summary = window.findChild<QTextEdit*>("summary");
        // heightForWidth gives the height that the wrapped text needs at the present width. Less
        // than that would cut lines off or make them scroll.
        QVERIFY2(summary->height() >= summary->heightForWidth(summary->width()),
                 qPrintable(QString("%1 < %2")
                                .arg(summary->height())
                                .arg(summary->heightForWidth(summary->width()))));
        QVERIFY(window.rect().contains(button));
        QVERIFY(!button.intersects(panel));
        for (QLabel* line : window.findChildren<QLabel*>("fileLine")) {
            const QRect r = rectIn(line);
            QVERIFY(window.rect().contains(r));
            // A label narrower than its size hint would cut its text, even though its rectangle
            // lay inside the window.
            QVERIFY(line->width() >= line->sizeHint().width());
            QVERIFY(!r.intersects(button));
            QVERIFY(!r.intersects(panel));
            QVERIFY(!r.intersects(title));
        }
        QVERIFY(QDir::setCurrent(folder_.path()));
    }

    void opensWithinTheScreensFreeArea() {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        const QSize free = window.screen()->availableGeometry().size();
        QVERIFY(window.width() <= free.width() && window.height() <= free.height());
        // expandedTo takes the larger width and the larger height, so the result equals the
        // window's size only when neither is below the minimum. The window thus opens large enough
        // for its contents as well as small enough for the screen.
        QVERIFY(window.size().expandedTo(window.minimumSizeHint()) == window.size());
    }

    // Every colour the window draws, measured where the widgets take it from, against the
    // surface it stands on: text at 4.5:1, badges and edges at 3:1.
    void everyColourIsReadable_data() {
        QTest::addColumn<QPalette>("palette");
        // A style made just for its palette, so the light row doesn't depend on the desktop on
        // which the tests run.
        const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
        QTest::newRow("default light look") << fusion->standardPalette();
        // The colours are set role by role, in pairs of a surface and the text on it. The window
        // derives its own colours from such roles, so a pair left out would mix in a default from
        // another look.
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
        dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEC));
        dark.setColor(QPalette::Base, QColor(0x2D, 0x2D, 0x2D));
        dark.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEC));
        dark.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
        dark.setColor(QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEC));
        dark.setColor(QPalette::Highlight, QColor(0x15, 0x53, 0x9E));
        dark.setColor(QPalette::HighlightedText, Qt::white);
        QTest::newRow("dark desktop") << dark;
        QPalette highContrast;
        for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
            highContrast.setColor(role, Qt::black);
        }
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            highContrast.setColor(role, Qt::white);
        }
        highContrast.setColor(QPalette::Highlight, QColor(0xFF, 0xFF, 0x00));
        highContrast.setColor(QPalette::HighlightedText, Qt::black);
        QTest::newRow("high contrast") << highContrast;
    }

    void everyColourIsReadable() {
        QFETCH(QPalette, palette);
        const QPalette before = QApplication::palette();
        // Set before the window is made, so that the widgets take their colours from this palette
        // at construction. The inner block ends the window before the old palette is put back.
        QApplication::setPalette(palette);
        {
            MyApp app(*qApp);
            QWidget& window = app.homeWindow();
            QVERIFY(shown(window));
            using window_colours::contrastRatio;
            auto* title = window.findChild<QLabel*>("titleBar");
            // Without its own background filled, the title would stand on whatever lies behind it,
            // and the ratio measured next would be for a surface that is not drawn.
            QVERIFY(title->autoFillBackground());
            QVERIFY(contrastRatio(title->palette().color(QPalette::WindowText),
                                  title->palette().color(QPalette::Window)) >= 4.5);
            for (QLabel* line : window.findChildren<QLabel*>("fileLine")) {
                QVERIFY(contrastRatio(line->palette().color(QPalette::WindowText),
                                      line->palette().color(QPalette::Window)) >= 4.5);
            }
            // The colours are computed again from the button's own palette by the window_colours
            // function, so this checks that function's results for the palette in use. The glyph
            // is measured against the fill it lies on, the fill and the focus ring against the
            // window around them.
            const auto button =
                window_colours::startButtonColours(startButtonOf(window)->palette());
            const QColor windowColour = window.palette().color(QPalette::Window);
            QVERIFY(contrastRatio(button.fill, windowColour) >= 3.0);
            QVERIFY(contrastRatio(button.glyph, button.fill) >= 3.0);
            QVERIFY(contrastRatio(button.focusRing, windowColour) >= 3.0);

            SummaryPanel* panel = summaryPanelOf(window);
            auto* text = window.findChild<QTextEdit*>("summary");
            for (Outcome outcome : {Outcome::ready, Outcome::running, Outcome::success,
                                    Outcome::warning, Outcome::failure}) {
                // Sets each outcome directly on the panel, which is quicker than bringing it about
                // by a press and also reaches `running`, which a press shows only for a moment.
                panel->showOutcome(outcome, QStringLiteral("text"));
                const window_colours::OutcomeColours& colours = panel->colours();
                // The text is drawn in the colour measured.
                QCOMPARE(text->palette().color(QPalette::Text), colours.text);
                QVERIFY2(contrastRatio(colours.text, colours.background) >= 4.5,
                         qPrintable(colours.text.name() + " on " + colours.background.name()));
                QVERIFY(contrastRatio(colours.accent, colours.background) >= 3.0);
                QVERIFY(contrastRatio(colours.glyph, colours.accent) >= 3.0);
            }

            // Error lines in the list, on the list's own background.
            QVERIFY(QFile::remove(newSlip));
            pressStart(window);
            QListView* list = messagesOf(window);
            // With the new slip gone the press prints a single error line, so row 0 is that line.
            // Its colour comes from the model's foreground role, and an invalid colour would mean
            // that errors look like ordinary lines.
            const QColor error =
                list->model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>();
            QVERIFY(error.isValid());
            QVERIFY2(
                contrastRatio(error, list->palette().color(QPalette::Base)) >= 4.5,
                qPrintable(error.name() + " on " + list->palette().color(QPalette::Base).name()));
        }
        QApplication::setPalette(before);
    }

    // A style the user asked for is kept; otherwise the window draws in Fusion.
    void styleChosenByTheUserIsKept() {
        // Arrays, not string literals, because argv holds pointers to char that may be written to,
        // and C++ does not let a literal stand for one.
        char program[] = "slip_cleaner";
        char style[] = "-style";
        char windows[] = "windows";
        char styleWithValue[] = "-style=windows";
        char other[] = "-platform";
        char* plain[] = {program, other};
        char* named[] = {program, style, windows};
        char* joined[] = {program, styleWithValue};
        // The option is recognised in both forms that Qt accepts, as two arguments and as one with
        // an equals sign. "-platform" starts with a dash too, but must not be taken for a choice
        // of style.
        QVERIFY(!MyApp::styleChosenByUser(2, plain));
        QVERIFY(MyApp::styleChosenByUser(3, named));
        QVERIFY(MyApp::styleChosenByUser(2, joined));
        const QString before = QApplication::style()->name();
        // Begins with a style other than Fusion, so that the first block can show that it is left
        // alone and the second that it is replaced.
        QApplication::setStyle(QStringLiteral("Windows"));
        {
            MyApp kept(*qApp, true);
            QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("windows"));
        }
        {
            MyApp fusion(*qApp, false);
            QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
        }
        QApplication::setStyle(before);
    }

    // What screen readers are given: the outcome by name, with its text. (The alert that
    // announces it goes to the desktop's accessibility bus, which tests here don't have.)
    void outcomeIsNamedForScreenReaders() {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        QCOMPARE(badgeNameOf(window), QStringLiteral("Ready to start"));
        pressStart(window);
        QCOMPARE(badgeNameOf(window), QStringLiteral("Cleaned"));
        // The description joins the badge's word and the full summary, so a screen reader gives
        // the outcome together with its details.
        QCOMPARE(summaryPanelOf(window)->accessibleDescription(), "Cleaned: " + summaryOf(window));
    }

    // Ctrl+C copies every selected message, one per line; the context menu copies all.
    void messagesAreCopied() {
        // Two items that the new slip doesn't hold give three messages with "Ready...", enough to
        // tell a selection with a gap from the whole list.
        QVERIFY(writeFileBytes(doneSlip,
                               QByteArray::fromHex("feff25a1007c0061007c0062007c0063007c0039000a"
                                                   "25a1007c0061007c0062007c0063007c0038")));
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        pressStart(window);
        QListView* list = messagesOf(window);
        list->setFocus();
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        // Each copied line ends in a line feed, the last one included. The partial copy below
        // follows the same rule.
        const QString all = "Not found: 9\nNot found: 8\nReady...\n";
        QCOMPARE(QGuiApplication::clipboard()->text(), all);

        // Two rows picked out of order are copied in list order.
        list->clearSelection();
        list->selectionModel()->select(list->model()->index(2, 0), QItemSelectionModel::Select);
        list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select);
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("Not found: 9\nReady...\n"));

        QStringList menu;
        for (QAction* action : list->actions()) {
            // The ampersand marks the key for a menu entry and is not part of the text that the
            // operator reads; styles and translations may place it differently.
            menu << action->text().remove('&');
        }
        QCOMPARE(menu, QStringList({"Copy", "Copy all"}));
        // The clipboard is emptied first so that an earlier copy can't pass for this one. Two of
        // the three rows are still selected, so the result also shows that "Copy all" ignores the
        // selection.
        QGuiApplication::clipboard()->clear();
        list->actions().at(1)->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), all);

        // The summary's text, path included, is selected and copied from the keyboard.
        auto* summary = window.findChild<QTextEdit*>("summary");
        summary->setFocus();
        QTest::keyClick(summary, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(summary, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), summaryOf(window));
        QVERIFY(summaryOf(window).contains(QDir::current().absoluteFilePath(cleanedSlip)));
    }

    // Tab and Shift+Tab go round the start button, the two choice buttons, the summary, its
    // folder button and the list; Enter runs a press from anywhere but another button.
    void keyboardReachesEveryPart() {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        StandardErrorCapture console;
        // The first press comes first because the folder button, the save button and the list
        // appear only with an outcome; before that they could not take the focus. Enter is sent to
        // the window itself here, not to the button.
        QTest::keyClick(&window, Qt::Key_Return);
        QVERIFY(passEnded(window));
        auto* summary = window.findChild<QTextEdit*>("summary");
        auto* openFolder = window.findChild<QPushButton*>("openFolder");
        auto* saveMessages = window.findChild<QPushButton*>("saveMessages");
        auto* chooseFolder = window.findChild<QPushButton*>("chooseFolder");
        auto* chooseSlips = window.findChild<QPushButton*>("chooseSlips");
        QListView* list = messagesOf(window);
        const QList<QWidget*> order{
            startButtonOf(window), chooseFolder, chooseSlips, summary, openFolder,
            saveMessages,          list};
        QCOMPARE(QApplication::focusWidget(), order[0]);
        // Goes one step more than the distance to the last widget. The remainder turns step 7 of 7
        // into index 0, so the round has to close at the start button again.
        for (int step = 1; step <= order.size(); ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), order[step % order.size()]);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), list);

        // The list scrolls and moves with the arrow keys.
        QTest::keyClick(list, Qt::Key_Down);
        QVERIFY(list->currentIndex().isValid());
        QTest::keyClick(list, Qt::Key_Return);
        QVERIFY(passEnded(window));
        QTest::keyClick(summary, Qt::Key_Enter);
        QVERIFY(passEnded(window));
        // Enter on a focused button other than the start button does that button's job.
        const SlipChooser saved = slipChooser();
        int dialogs = 0;
        // Counts how often the dialog is asked for and answers with an empty list, as a cancelled
        // dialog does, so the selected slips stay as they are.
        slipChooser().slips = [&](QWidget*, const QString&, const QString&) {
            ++dialogs;
            return QStringList();
        };
        chooseSlips->setFocus();
        QTest::keyClick(chooseSlips, Qt::Key_Return);
        slipChooser() = saved;
        QCOMPARE(dialogs, 1);
        // The three passes are Enter on the window, on the list and on the summary. A fourth would
        // mean that Enter on the choice button had started a pass besides opening its dialog.
        QCOMPARE(console.lines().count("Ready..."), 3);
        QVERIFY(summaryOf(window).contains(", press 3 · "));
    }

    // The folder of the written slip opens in the desktop's file manager, by mouse and by key.
    void writtenSlipsFolderOpens() {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        auto* openFolder = window.findChild<QPushButton*>("openFolder");
        QVERIFY(!openFolder->isVisible());
        pressStart(window);
        QVERIFY(openFolder->isVisible());
        // Sends "file" addresses to this object's recordOpenedUrl in place of the desktop, so no
        // file manager opens. Qt finds the slot by its name as text, so renaming it must be done
        // here too; the compiler would not notice.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "recordOpenedUrl");
        QTest::mouseClick(openFolder, Qt::LeftButton);
        openFolder->setFocus();
        QTest::keyClick(openFolder, Qt::Key_Space);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        const QUrl folder = QUrl::fromLocalFile(QDir::current().absoluteFilePath("assets"));
        // One entry from the mouse click and one from the Space key. The folder is what is opened,
        // not the slip inside it.
        QCOMPARE(openedUrls_, QList<QUrl>({folder, folder}));
        // No folder to open after a failure.
        QVERIFY(QFile::remove(newSlip));
        QTest::mouseClick(startButtonOf(window), Qt::LeftButton);
        QVERIFY(!openFolder->isVisible());
    }

    // Started where there is no assets folder: a press fails, and the summary still says
    // what is missing and what to do.
    void missingAssetsHintSurvivesAPress() {
        QTemporaryDir elsewhere;
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        pressStart(window);
        QCOMPARE(outcomeOf(window), Outcome::failure);
        const QString working = QDir::current().absolutePath();
        // The summary has to hold the failure's own reason and the advice about the missing folder
        // together. The advice stood there before the press, and an outcome that simply replaced
        // it would leave the operator without a way on.
        QVERIFY2(summaryOf(window).contains("Nothing was written: cannot open file '" + working),
                 qPrintable(summaryOf(window)));
        QVERIFY2(summaryOf(window).contains("There is no assets folder in " + working + ","),
                 qPrintable(summaryOf(window)));
        QVERIFY(summaryOf(window).contains("Press \"Choose folder…\""));
        QVERIFY(QDir::setCurrent(folder_.path()));
    }

    // A slip saved in a legacy code page: the summary names the line and the way out.
    void encodingErrorNamesTheLineAndTheWayOut() {
        QVERIFY(writeFileBytes(newSlip, "kop\r\nGedroogde peren, 500 g \xE0 \x80"
                                        "2,50\r\n"));
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        pressStart(window);
        QVERIFY2(summaryOf(window).contains("(invalid UTF-8 at byte offset 28, line 2): neither "
                                            "UTF-16 nor UTF-8 text; save it as UTF-8 or as "
                                            "Unicode (UTF-16)"),
                 qPrintable(summaryOf(window)));
    }

    // While a pass runs the window answers: it repaints after a resize, Tab moves on, and
    // the progress grows; Escape stops the pass at its next read, and the earlier cleaned slip
    // stays as it was. The pass reads a slow source: a piece each 5 ms, some seconds in all.
    void windowAnswersDuringAPassAndEscapeCancelsIt() {
        const QString cleanedSlip = QStringLiteral("assets/Quorel EDI Week 42 2021-EDI-Pakbon.txt");
        // Stands for the result of an earlier press, so that the cancelled outcome has a file to
        // speak of and the test can compare its bytes afterwards.
        QVERIFY(writeFileBytes(cleanedSlip, "the earlier cleaned slip"));
        const SlowPass slow;
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        StandardErrorCapture console;
        QTest::mouseClick(startButtonOf(window), Qt::LeftButton);
        auto* progress = window.findChild<QProgressBar*>("passProgress");
        auto* cancel = window.findChild<QPushButton*>("cancelPass");
        QVERIFY(progress->isVisible() && cancel->isVisible());
        QVERIFY(!startButtonOf(window)->isEnabled());
        // Waits until the bar has moved some way, so that the pass is surely under way. qWaitFor
        // handles events, without which the bar could not change.
        QVERIFY(QTest::qWaitFor([&] { return progress->value() >= 100; }, 10'000));
        const int before = progress->value();
        QVERIFY2(summaryOf(window).contains(QRegularExpression(
                     pressTime + " · (Reading the done slip|Finding the items|Writing the "
                                 "cleaned slip)… \\d+%")),
                 qPrintable(summaryOf(window)));
        // Events are handled while the pass runs.
        window.resize(window.width() + 40, window.height() + 30);
        // The inner widget takes the new width only when the window's resize event has been
        // handled, so this shows that events are dealt with before the pass has ended.
        QVERIFY(QTest::qWaitFor(
            [&] { return window.findChild<QWidget*>("homeState")->width() == window.width(); },
            10'000));
        QWidget* focused = QApplication::focusWidget();
        // The start button had the focus and is now disabled. The focus goes to the cancel button,
        // so the keyboard still works and the way to stop is at hand.
        QVERIFY2(focused == cancel, "the focus is not left on a disabled button");
        QTest::keyClick(focused, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != focused);
        QVERIFY(QTest::qWaitFor([&] { return progress->value() > before; }, 10'000));
        QVERIFY2(!startButtonOf(window)->isEnabled(), "the pass is still running");

        // Stopped at its next read: long before the slow pass would have ended (it then says
        // "Cancelled", not what it cleaned).
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(passEnded(window));
        // The pass itself saw the cancellation. Without this check, a window that merely showed
        // "Cancelled" while the pass ran to its end would also do.
        QVERIFY(slow.stopped());
        QCOMPARE(outcomeOf(window), Outcome::warning);
        QVERIFY2(summaryOf(window).contains(
                     "Cancelled: nothing was written; the earlier cleaned slip " +
                     QDir::toNativeSeparators(QDir::current().absoluteFilePath(cleanedSlip)) +
                     " is unchanged."),
                 qPrintable(summaryOf(window)));
        QCOMPARE(fileBytes(cleanedSlip), QByteArray("the earlier cleaned slip"));
        QVERIFY(!console.lines().contains("Ready..."));
        QVERIFY(!progress->isVisible() && !cancel->isVisible());
        // Heard by screen readers, the last thing said after the focus came back.
        auto* summaryPanel = summaryPanelOf(window);
        // The announcement carries the outcome's word and the same text as the summary. The focus
        // moving back to the start button makes a screen reader speak too, so the outcome has to
        // come after that to be heard.
        QCOMPARE(summaryPanel->announcement(), "Warning: " + summaryOf(window));
        QCOMPARE(summaryPanel->textWidget()->accessibleName(), summaryOf(window));
    }

    // Closing the window during a pass stops the pass first; then the window closes.
    void closingDuringAPassStopsItFirst() {
        const SlowPass slow;
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        StandardErrorCapture console;
        QTest::mouseClick(startButtonOf(window), Qt::LeftButton);
        QVERIFY(!startButtonOf(window)->isEnabled());
        // close() gives false when the window refuses the close event. The request is not lost:
        // the window asks the pass to stop and closes by itself once the pass has ended, which the
        // next line waits for.
        QVERIFY2(!window.close(), "not closed while the pass runs");
        QVERIFY(QTest::qWaitFor([&] { return !window.isVisible(); }, 10'000));
        QVERIFY(summaryOf(window).contains("Cancelled: nothing was written"));
        QVERIFY(slow.stopped());
    }

    // A done slip of another week with millions of entries prints millions of lines: the list
    // keeps the first 100,000 and the last ones, says how many it leaves out, and "Save
    // messages…" writes them all.
    void messagesAreBoundedAndSavedWhole() {
        constexpr int extra = 500;
        // With a limit of 100,000 this makes 100,500 "Not found" lines, and "Ready..." brings the
        // total to 100,501. The numbers checked below all follow from that.
        const int printed = static_cast<int>(MyHomePage::shownMessageLimit()) + extra;
        const SlipPass saved = slipPass();
        // Replaces the pass by one that only prints, so the test needs no slips of that size.
        // `printed` is captured by reference, which holds because pressStart waits for the pass to
        // end before this function goes on.
        slipPass() = [&](const slip_cleaning::SlipPaths& slips,
                         const slip_cleaning::ConsolePrinter& print, slip_cleaning::PassControl&) {
            for (int k = 0; k < printed; ++k) {
                print(u"Not found: " + QString::number(k).toStdU16String());
            }
            print(u"Ready...");
            return slip_cleaning::PassResult{
                {1, 0, static_cast<std::size_t>(printed)}, slips.cleanedSlip, {}};
        };
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        const QStringList console = pressStart(window);
        slipPass() = saved;
        // Standard error gets each line; the limit applies to the list in the window alone.
        QCOMPARE(console.size(), printed + 1);
        const QStringList lines = shownLines(window);
        // The first 100,000 lines, one line for the gap and the last 100. Of 100,501 lines that
        // leaves 100,501 - 100,000 - 100 = 401 out, the number the gap line must name.
        QCOMPARE(lines.size(), static_cast<int>(MyHomePage::shownMessageLimit()) + 1 + 100);
        QCOMPARE(lines[99'999], QStringLiteral("Not found: 99999"));
        QCOMPARE(lines[100'000], QStringLiteral("… 401 more lines are not shown here; \"Save "
                                                "messages…\" saves them all"));
        QCOMPARE(lines.back(), QStringLiteral("Ready..."));
        QCOMPARE(lines[100'001], QStringLiteral("Not found: 100401"));

        auto* saveMessages = window.findChild<QPushButton*>("saveMessages");
        QVERIFY(saveMessages && saveMessages->isVisible());
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("messages.txt"));
        const SlipChooser chooser = slipChooser();
        slipChooser().saveAs = [&](QWidget*, const QString&, const QString&) { return target; };
        QTest::mouseClick(saveMessages, Qt::LeftButton);
        slipChooser() = chooser;
        // Dropping empty parts removes the one after the file's last line feed, as
        // StandardErrorCapture::lines does for the console, so the two lists can be compared
        // directly.
        const QStringList savedLines =
            QString::fromUtf8(fileBytes(target)).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(savedLines, console);
    }

  public slots:
    // Stands in for the desktop's file manager.
    void recordOpenedUrl(const QUrl& url) { openedUrls_ << url; }

  private:
    // One working folder for the whole run, deleted with the test object. init refreshes its slips
    // before each test, and tests that move to another folder come back to it.
    QTemporaryDir folder_;
    // Holds the settings store that initTestCase sets up, apart from the working folder so that it
    // is not among the files a window looks through for slips.
    QTemporaryDir settings_;
    // Filled by recordOpenedUrl, in the order in which folders are opened. It is not emptied
    // between tests, so a second test that opens folders would have to clear it first.
    QList<QUrl> openedUrls_;
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
