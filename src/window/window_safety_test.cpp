// Window tests: a press in an operator's hands. A double press is one press, a pair that goes
// from the folder is never swapped for another, choosing in the pair list is not pressing,
// and Undo lasts past a restart, step by step, saying what it did.
#include "window_test.hpp"
#include "window_test_support.hpp"

#include "file_line.hpp"
#include "single_instance.hpp"
#include "slip_choice_area.hpp"
#include "slip_chooser.hpp"

#include <QComboBox>
#include <QDateTime>
#include <QLayout>
#include <QLocalServer>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The hidden earlier versions of `cleaned` kept beside it for an undo.
int keptVersionsOf(const QString& cleaned) {
    const QFileInfo info(cleaned);
    return static_cast<int>(
        info.dir()
            .entryList({"." + info.fileName() + ".earlier*"}, QDir::Files | QDir::Hidden)
            .size());
}

// A folder of two pairs, "W40" saved before "W41", as week folders on a share are.
void writeTwoWeeks(const QTemporaryDir& folder) {
    const QDateTime now = QDateTime::currentDateTime();
    for (const QString& week : {QStringLiteral("W40"), QStringLiteral("W41")}) {
        QVERIFY(copyExampleSlipsAs(folder.filePath(week)));
        QVERIFY(savedAt(folder.filePath(week + "_NIEUW.txt"),
                        now.addSecs(week == "W40" ? -1200 : -600)));
    }
}

// Holds the lock of `folder` in a process of its own, as slip-clean from a timer would, until
// letGo() or the end of the scope.
class LockHeldElsewhere {
  public:
    explicit LockHeldElsewhere(const QString& folder) {
        int held[2];
        if (::pipe(held) != 0 || ::pipe(release_) != 0) {
            return;
        }
        const std::string lockFile =
            QDir(folder).filePath(slip_cleaning::lockFileName).toStdString();
        child_ = ::fork();
        if (child_ == 0) {
            ::close(held[0]);
            ::close(release_[1]); // so that the parent's close is the end of the pipe
            const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            const char taken = fd >= 0 && ::fcntl(fd, F_SETLK, &whole) == 0 ? 'y' : 'n';
            (void)!::write(held[1], &taken, 1);
            char wait = 0;
            (void)!::read(release_[0], &wait, 1); // until the test lets go
            ::_exit(0);
        }
        ::close(held[1]);
        ::close(release_[0]);
        char taken = 0;
        held_ = child_ > 0 && ::read(held[0], &taken, 1) == 1 && taken == 'y';
        ::close(held[0]);
    }
    ~LockHeldElsewhere() { letGo(); }
    bool held() const { return held_; }
    void letGo() {
        if (child_ > 0) {
            ::close(release_[1]);
            ::waitpid(child_, nullptr, 0);
            child_ = -1;
        }
    }

  private:
    int release_[2] = {-1, -1};
    pid_t child_ = -1;
    bool held_ = false;
};

} // namespace

// An operator edits last week's cleaned slip, then double-clicks the button: one pass runs,
// and the edited slip is one Undo away.
void WindowTest::doublePressIsOnePress() {
    MyHomePage::pressMoment() = 60'000;
    QVERIFY(writeFileBytes(cleanedSlip, "cleaned slip with a note by hand"));
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    QCOMPARE(pressStart(window), exampleLines);
    const QString outcome = summaryOf(window);
    QCOMPARE(pressStart(window), QStringList()); // the second press of a double click
    QCOMPARE(summaryOf(window), outcome);
    QCOMPARE(keptVersionsOf(cleanedSlip), 1);
    QTest::keySequence(&window, QKeySequence::Undo);
    QCOMPARE(fileBytes(cleanedSlip), QByteArray("cleaned slip with a note by hand"));
}

// The pair in view goes from the folder (moved to an archive): the window says so, shows no
// other pair in its place, and a press cleans nothing. A pair picked then is cleaned.
void WindowTest::vanishedPairIsNeverSwappedForAnother() {
    QTemporaryDir folder;
    writeTwoWeeks(folder);
    MyApp app(*qApp, false, {folder.path()});
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    QCOMPARE(fileLinesOf(window).last(), "Write as: " + folder.filePath("W41.txt"));
    QVERIFY(QFile::rename(folder.filePath("W41_GEDAAN.txt"), folder.filePath("W41_GEDAAN.bak")));
    QTRY_VERIFY2(summaryOf(window).startsWith("Nothing is chosen now: the pair \"W41\""),
                 qPrintable(summaryOf(window)));
    QCOMPARE(fileLinesOf(window).first(), QStringLiteral("No pair chosen: \"W41\" is gone"));
    QCOMPARE(outcomeOf(window), Outcome::warning);
    pressStart(window);
    QCOMPARE(outcomeOf(window), Outcome::failure);
    QVERIFY(!QFile::exists(folder.filePath("W40.txt")));
    QVERIFY(!QFile::exists(folder.filePath("W41.txt")));

    // The list is still there to pick from, even with one pair left.
    auto* pairs = window.findChild<QComboBox*>("pairChooser");
    QVERIFY(pairs->isVisible());
    QCOMPARE(pairs->currentIndex(), -1);
    pairs->setFocus();
    QTest::keyClick(pairs, Qt::Key_Down);
    QCOMPARE(fileLinesOf(window).last(), "Write as: " + folder.filePath("W40.txt"));
    pressStart(window);
    QVERIFY(QFile::exists(folder.filePath("W40.txt")));
}

// A press a moment after the slips shown changed on disk cleans nothing and says why: the
// operator may not have seen the change.
void WindowTest::pressRightAfterAChangeCleansNothing() {
    MyHomePage::pressMoment() = 60'000;
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    auto* pairs = window.findChild<QComboBox*>("pairChooser");
    QVERIFY(!pairs->isVisible());
    QVERIFY(copyExampleSlipsAs(QStringLiteral("assets/Week 43")));
    QTRY_VERIFY(pairs->isVisible()); // a pair arrived: the folder was looked at again
    const QStringList lines = fileLinesOf(window);
    pressStart(window);
    QVERIFY2(summaryOf(window).startsWith("Nothing was cleaned: the slips shown changed a moment "
                                          "before the press"),
             qPrintable(summaryOf(window)));
    QCOMPARE(outcomeOf(window), Outcome::warning);
    QCOMPARE(fileLinesOf(window), lines); // the pair in view stays chosen
    QVERIFY(!QFile::exists(cleanedSlip));
}

// Enter in the pair list picks the pair highlighted, and only shows it.
void WindowTest::enterInThePairListPicksWithoutPressing() {
    QTemporaryDir folder;
    writeTwoWeeks(folder);
    MyApp app(*qApp, false, {folder.path()});
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    auto* pairs = window.findChild<QComboBox*>("pairChooser");
    pairs->setFocus();
    QTest::keyClick(pairs, Qt::Key_Down);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(pairs, key);
        QVERIFY(passEnded(window));
    }
    QCOMPARE(fileLinesOf(window).last(), "Write as: " + folder.filePath("W40.txt"));
    QVERIFY(!QFile::exists(folder.filePath("W40.txt")));
    QVERIFY(!QFile::exists(folder.filePath("W41.txt")));
    QCOMPARE(window.focusWidget(), pairs);
}

// Undo is offered whenever the kept earlier version would come back: after a restart too,
// step by step, each one said and announced; with nothing left, Ctrl+Z says so.
void WindowTest::undoLastsAcrossARestartStepByStep() {
    QVERIFY(writeFileBytes(cleanedSlip, "last week's cleaned slip"));
    QByteArray firstPress;
    {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        pressStart(window);
        firstPress = fileBytes(cleanedSlip);
        // A done slip that names nothing, saved anew: the second press writes the new slip
        // unchanged, another cleaned slip.
        QVERIFY(QFile::remove(doneSlip) && writeFileBytes(doneSlip, QByteArray::fromHex("feff")));
        auto* choice = window.findChild<SlipChoiceArea*>();
        QTRY_VERIFY(!choice->shown().cleanedAt); // seen by the window
        pressStart(window);
        QVERIFY(fileBytes(cleanedSlip) != firstPress);
    }
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    auto* undo = window.findChild<QPushButton*>("undoPress");
    QVERIFY(undo->isVisible());
    QTest::keySequence(&window, QKeySequence::Undo);
    QCOMPARE(fileBytes(cleanedSlip), firstPress);
    QVERIFY2(summaryOf(window).startsWith("Undone: the cleaned slip ") &&
                 summaryOf(window).endsWith("Undo again to go back one more press."),
             qPrintable(summaryOf(window)));
    QCOMPARE(summaryPanelOf(window)->announcement(), "Cleaned: " + summaryOf(window));
    QVERIFY(undo->isVisible());
    undo->click();
    QCOMPARE(fileBytes(cleanedSlip), QByteArray("last week's cleaned slip"));
    QVERIFY2(summaryOf(window).endsWith("There is nothing more to undo."),
             qPrintable(summaryOf(window)));
    QVERIFY(!undo->isVisible());
    QTest::keySequence(&window, QKeySequence::Undo);
    QVERIFY2(summaryOf(window).startsWith("Nothing was undone: "), qPrintable(summaryOf(window)));
    QCOMPARE(outcomeOf(window), Outcome::ready); // information: nothing went wrong
    QCOMPARE(fileBytes(cleanedSlip), QByteArray("last week's cleaned slip"));
}

// A cleaned slip changed after a press wrote it is never replaced without a word: the window
// asks, Cancel keeps it as it is, and Replace keeps it for Undo. A press's own unchanged
// slip is replaced without a question.
void WindowTest::editedCleanedSlipIsReplacedOnlyWhenTheOperatorSays() {
    QStringList asked;
    bool answer = false;
    slipChooser().confirmReplace = [&](QWidget*, const QString&, const QString& question) {
        asked << question;
        return answer;
    };
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    pressStart(window);
    QCOMPARE(asked.size(), 0); // nothing stood there
    QVERIFY(writeFileBytes(cleanedSlip, fileBytes(cleanedSlip) + "a note by hand"));
    const QByteArray edited = fileBytes(cleanedSlip);
    auto* choice = window.findChild<SlipChoiceArea*>();
    QTRY_VERIFY(!choice->shown().cleanedAt); // the edit seen by the window

    QCOMPARE(pressStart(window), QStringList());
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked.first().startsWith("The cleaned slip \"" +
                                      QDir::current().absoluteFilePath(cleanedSlip) +
                                      "\" was changed after a press wrote it"),
             qPrintable(asked.first()));
    QVERIFY2(summaryOf(window).startsWith("Nothing was cleaned: the cleaned slip "),
             qPrintable(summaryOf(window)));
    QCOMPARE(fileBytes(cleanedSlip), edited);

    answer = true;
    QCOMPARE(pressStart(window), exampleLines);
    QCOMPARE(asked.size(), 2);
    QCOMPARE(fileBytes(cleanedSlip), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
    pressStart(window); // the press's own slip: no question
    QCOMPARE(asked.size(), 2);
    QTest::keySequence(&window, QKeySequence::Undo);
    QCOMPARE(fileBytes(cleanedSlip), edited);
}

// A second start hands its slips to the running program, whose window takes them; with
// nothing running, or a socket left by a program that is gone, the start runs on its own.
void WindowTest::secondStartHandsItsSlipsToTheRunningWindow() {
    QTemporaryDir runtime;
    const QString socket = runtime.filePath("slip-cleaner.socket");
    SingleInstance first(socket);
    QVERIFY(!first.handOver({"/nowhere"}, 500)); // nothing runs yet
    QVERIFY(first.listen());
    QStringList received;
    connect(&first, &SingleInstance::opened, this,
            [&](const QStringList& arguments) { received = arguments; });

    const QStringList slips{"/week 51/W51_GEDAAN.txt", "/week 51/W51_NIEUW.txt\nsecond line"};
    std::atomic<int> handed{-1};
    std::thread second([&] { handed = SingleInstance(socket).handOver(slips) ? 1 : 0; });
    QTRY_VERIFY(handed != -1);
    second.join();
    QCOMPARE(handed.load(), 1);
    QCOMPARE(received, slips);

    // The window takes what was handed over, as "Open with" does.
    MyApp app(*qApp);
    QVERIFY(shown(app.homeWindow()));
    QTemporaryDir folder;
    QVERIFY(copyExampleSlipsAs(folder.filePath("W51")));
    app.openSlips({folder.path()});
    QCOMPARE(fileLinesOf(app.homeWindow()).last(), "Write as: " + folder.filePath("W51.txt"));

    // A killed program leaves its socket behind, with nobody listening: the next start takes
    // its place.
    const QByteArray left = QFile::encodeName(runtime.filePath("left.socket"));
    const int bound = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, left.constData(), static_cast<std::size_t>(left.size()));
    QCOMPARE(::bind(bound, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(bound);
    QVERIFY(QFile::exists(runtime.filePath("left.socket")));
    SingleInstance next(runtime.filePath("left.socket"));
    QVERIFY(next.listen());
    bool reached = false;
    connect(&next, &SingleInstance::opened, this, [&] { reached = true; });
    std::atomic<int> raised{-1};
    std::thread later(
        [&] { raised = SingleInstance(runtime.filePath("left.socket")).handOver({}) ? 1 : 0; });
    QTRY_VERIFY(raised != -1);
    later.join();
    QCOMPARE(raised.load(), 1);
    QVERIFY(reached);
}

// Last week's folder, remembered, was moved to an archive: the next start shows the nearest
// folder above it that is still there, with this week's folder's pair, and says so.
void WindowTest::goneRememberedFolderFallsBackToTheNearestParent() {
    QTemporaryDir pakbonnen;
    QDir(pakbonnen.path()).mkpath("Week 42");
    const QString week42 = pakbonnen.filePath("Week 42/Quorel EDI Week 42 2026-EDI-Pakbon");
    QVERIFY(copyExampleSlipsAs(week42));
    rememberSlips({pakbonnen.filePath("Week 41")}); // gone
    QTemporaryDir home;
    QVERIFY(QDir::setCurrent(home.path()));
    {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        QCOMPARE(fileLinesOf(window),
                 fileLines(week42 + "_GEDAAN.txt", week42 + "_NIEUW.txt", week42 + ".txt"));
        QVERIFY2(summaryOf(window).startsWith("The folder " + pakbonnen.filePath("Week 41") +
                                              ", where the slips were last chosen, is gone"),
                 qPrintable(summaryOf(window)));
    }
    QVERIFY(QDir::setCurrent(folder_.path()));
}

// What the operator sees and hears of a choice: the slips chosen are announced with what the
// summary says; a long path gives way from its start, so the week's folder stays in view; a
// stray space in a pair's name shows.
void WindowTest::choiceIsAnnouncedAndNamesStayReadable() {
    QTemporaryDir folder;
    QVERIFY(copyExampleSlipsAs(folder.filePath("Week 51 ")));
    QVERIFY(copyExampleSlipsAs(folder.filePath("Week 52")));
    // A right-to-left override would turn " · not cleaned yet" around; a line feed would cut
    // the "Write as" line.
    QVERIFY(copyExampleSlipsAs(folder.filePath("Week 2022\u202E")));
    QVERIFY(copyExampleSlipsAs(folder.filePath("Week\n2021")));
    MyApp app(*qApp);
    QVERIFY(shown(app.homeWindow()));
    app.openSlips({folder.path()});
    const QString heard = summaryPanelOf(app.homeWindow())->announcement();
    QVERIFY2(heard.startsWith("Chosen: Done slip: " + folder.filePath("Week 52_GEDAAN.txt") +
                              "; New slip: "),
             qPrintable(heard));
    auto* pairs = app.homeWindow().findChild<QComboBox*>("pairChooser");
    QStringList items;
    for (int k = 0; k < pairs->count(); ++k) {
        items << pairs->itemText(k).section(" · ", 0, 0);
    }
    QCOMPARE(items,
             (QStringList{"Week 52", "Week 51\u2423", "Week 2022\\u{202E}", "Week\\x0A2021"}));
    pairs->setCurrentIndex(3);
    emit pairs->activated(3); // as the operator picks it
    QTRY_COMPARE(fileLinesOf(app.homeWindow()).last(),
                 "Write as: " + folder.filePath("Week\\x0A2021.txt"));
    // With the list shown, the file lines' area asks for all the room it needs: at 2× it was
    // squeezed below it, cutting the list and the buttons.
    auto* choice = app.homeWindow().findChild<SlipChoiceArea*>();
    QTRY_COMPARE(choice->minimumHeight(), choice->layout()->minimumSize().height());
    QVERIFY(choice->layout()->minimumSize().height() >=
            pairs->sizeHint().height() + 3 * choice->fileLine(0)->sizeHint().height());

    FileLine line;
    const QString kept = "Write as: …/Week 51/Quorel EDI Week 51 2026-EDI-Pakbon.txt";
    line.setFullText("Write as: /media/usb/Magazijn/Archief 2026/Week 51/"
                     "Quorel EDI Week 51 2026-EDI-Pakbon.txt");
    QCOMPARE(line.elided(line.fontMetrics().horizontalAdvance(kept)), kept);
}

// slip-clean (from a timer, say) is cleaning into the folder: a press waits a moment for it,
// then writes nothing and says why, and so does Undo; once it is done, a press cleans.
void WindowTest::folderAnotherRunHoldsIsLeftAlone() {
    QVERIFY(writeFileBytes(cleanedSlip, "last week's cleaned slip"));
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    LockHeldElsewhere other(QStringLiteral("assets"));
    QVERIFY(other.held());
    pressStart(window);
    QCOMPARE(outcomeOf(window), Outcome::failure);
    QVERIFY2(summaryOf(window).contains("another run (slip-clean, or a window of another "
                                        "user's) is cleaning into the folder of '" +
                                        QDir::current().absoluteFilePath(cleanedSlip) +
                                        "' right now; nothing was read or written"),
             qPrintable(summaryOf(window)));
    QCOMPARE(fileBytes(cleanedSlip), QByteArray("last week's cleaned slip"));

    other.letGo();
    QCOMPARE(pressStart(window), exampleLines);
    QCOMPARE(outcomeOf(window), Outcome::success);

    LockHeldElsewhere again(QStringLiteral("assets"));
    QVERIFY(again.held());
    QTest::keySequence(&window, QKeySequence::Undo);
    QVERIFY2(summaryOf(window).startsWith("Nothing was undone: another run"),
             qPrintable(summaryOf(window)));
    QCOMPARE(fileBytes(cleanedSlip), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
}

// A slip copied in a moment ago may still be arriving: the window says so before the press,
// naming it, and stops saying it once the slip stood still long enough, with no change on disk
// to tell it. A press meanwhile is the operator's to make.
void WindowTest::slipStillArrivingIsSaidBeforeThePress() {
    SlipChoiceArea::arrivalAge() = std::chrono::milliseconds(1500);
    QTemporaryDir folder;
    QVERIFY(copyExampleSlipsAs(folder.filePath("W52")));
    MyApp app(*qApp, false, {folder.path()});
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    const QString said = summaryOf(window);
    SlipChoiceArea::arrivalAge() = std::chrono::milliseconds(0);
    QVERIFY2(said.startsWith("Check the slips before you press: ") && said.contains("W52_") &&
                 said.contains("may still be being copied in or saved. Press once it is whole"),
             qPrintable(said));
    QCOMPARE(outcomeOf(window), Outcome::warning);
    QTRY_VERIFY_WITH_TIMEOUT(summaryOf(window).startsWith("Press the round + button"), 5000);
}

// A press made while a slip may still be arriving (copied in, started, pressed: the usual
// flow) keeps its outcome once the caution settles: nothing is said over it.
void WindowTest::outcomeStaysOnceTheArrivalSettles() {
    SlipChoiceArea::arrivalAge() = std::chrono::milliseconds(1500);
    QTemporaryDir folder;
    QVERIFY(copyExampleSlipsAs(folder.filePath("W52")));
    MyApp app(*qApp, false, {folder.path()});
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    QVERIFY(summaryOf(window).startsWith("Check the slips before you press: "));
    QCOMPARE(pressStart(window), exampleLines);
    SlipChoiceArea::arrivalAge() = std::chrono::milliseconds(0);
    QCOMPARE(outcomeOf(window), Outcome::success);
    const QString outcome = summaryOf(window);
    const auto* choice = window.findChild<SlipChoiceArea*>();
    QVERIFY(choice != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!choice->shown().arriving, 5000); // the arrival settled
    QCOMPARE(outcomeOf(window), Outcome::success);
    QCOMPARE(summaryOf(window), outcome);
}
