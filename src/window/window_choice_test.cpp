// Window tests: which slips a press reads and writes: the fixed names, any week's pair, a
// chosen folder or slips (remembered), dropped slips, the command line, and a missing assets/.
#include "window_test.hpp"
#include "window_test_support.hpp"

#include <QComboBox>
#include <QDateTime>
#include <QFileOpenEvent>
#include <QPushButton>
#include <QTextDocument>

// Counts the times a widget is shown.
class ShowCounter : public QObject {
  public:
    int shows = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        shows += event->type() == QEvent::Show ? 1 : 0;
        return false;
    }
};

void WindowTest::showsTitleAndTheThreeFiles() {
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QCOMPARE(window.windowTitle(), QStringLiteral("QUOREL - verwijder verwerkte items"));
    QCOMPARE(QApplication::applicationDisplayName(), window.windowTitle());
    QCOMPARE(window.findChild<QLabel*>("titleBar")->text(), window.windowTitle());
    QStringList texts;
    for (QLabel* line : window.findChildren<QLabel*>("fileLine")) {
        texts << line->text();
        QVERIFY(line->alignment() & Qt::AlignHCenter);
    }
    QCOMPARE(
        texts,
        QStringList({"GTIN entries source : assets/Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN.txt",
                     "Remove entries from: assets/Quorel EDI Week 42 2021-EDI-Pakbon_NIEUW.txt",
                     "Write as: assets/Quorel EDI Week 42 2021-EDI-Pakbon.txt"}));
    QVERIFY(shown(window));
    // Before the first press the panel says what the button does.
    QCOMPARE(outcomeOf(window), Outcome::ready);
    QVERIFY2(summaryOf(window).startsWith("Press the round + button, or Enter, to clean the "
                                          "new slip"),
             qPrintable(summaryOf(window)));
    QVERIFY(!messagesOf(window)->isVisibleTo(&window));
    QCOMPARE(window.focusWidget(), startButtonOf(window));
}

// This week's slips, named as the operator's system names them, without the fixed ones:
// found, shown before the press, and cleaned as "<name>.txt".
void WindowTest::slipsOfAnyWeekAreFoundShownAndCleaned() {
    const QString week = QStringLiteral("assets/Quorel EDI Week 51 2026-EDI-Pakbon");
    QVERIFY(renameExampleSlipsAs(week));
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QCOMPARE(fileLinesOf(window),
             fileLines(week + "_GEDAAN.txt", week + "_NIEUW.txt", week + ".txt"));
    QVERIFY(shown(window));
    QCOMPARE(outcomeOf(window), Outcome::ready);
    QCOMPARE(pressStart(window), exampleLines);
    QCOMPARE(fileBytes(week + ".txt"), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
    QVERIFY(!QFile::exists(cleanedSlip));
}

// A name is text, never markup: a pair named to hide part of itself in a rich-text label or
// tooltip shows every character of its names.
void WindowTest::namesThatLookLikeMarkupShowAsWritten() {
    const QString week = QStringLiteral("assets/a<u>Week 41<!--");
    QVERIFY(renameExampleSlipsAs(week));
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QCOMPARE(fileLinesOf(window),
             fileLines(week + "_GEDAAN.txt", week + "_NIEUW.txt", week + ".txt"));
    for (QLabel* line : window.findChildren<QLabel*>("fileLine")) {
        QCOMPARE(line->textFormat(), Qt::PlainText);
        QTextDocument shownTip;
        shownTip.setHtml(line->toolTip());
        QCOMPARE(shownTip.toPlainText().section('\n', 0, 0), line->text());
    }
}

// Several pairs in the folder, the fixed names among them: every one is listed, newest
// first, none chosen silently over another; the newest not cleaned yet is preselected, and
// the operator picks another by keyboard. A pair cleaned already says so before the press,
// and its press is a warning, not a tick.
void WindowTest::fixedNamesWinOverOtherPairs() {
    const QString week = QStringLiteral("assets/Quorel EDI Week 51 2026-EDI-Pakbon");
    QVERIFY(copyExampleSlipsAs(week));
    QVERIFY(savedAt(week + "_NIEUW.txt", QDateTime::currentDateTime().addSecs(60)));
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    auto* pairs = window.findChild<QComboBox*>("pairChooser");
    QVERIFY(pairs->isVisible());
    QCOMPARE(pairs->count(), 2);
    QVERIFY(pairs->itemText(0).startsWith("Quorel EDI Week 51 2026-EDI-Pakbon · not cleaned yet"));
    QCOMPARE(fileLinesOf(window),
             fileLines(week + "_GEDAAN.txt", week + "_NIEUW.txt", week + ".txt"));
    QCOMPARE(pressStart(window), exampleLines);
    QCOMPARE(outcomeOf(window), Outcome::success);
    QVERIFY(QFile::exists(week + ".txt"));
    QVERIFY(!QFile::exists(cleanedSlip));
    QVERIFY2(pairs->itemText(0).contains(" · cleaned "), qPrintable(pairs->itemText(0)));

    // The other pair, by keyboard; Enter in the list says what is chosen, and presses nothing.
    pairs->setFocus();
    QTest::keyClick(pairs, Qt::Key_Down);
    QCOMPARE(fileLinesOf(window), fileLines(doneSlip, newSlip, cleanedSlip));
    auto* announcer = window.findChild<QWidget*>("outcomeAnnouncement");
    ShowCounter announced;
    announcer->installEventFilter(&announced);
    QTest::keyClick(pairs, Qt::Key_Return);
    QTRY_COMPARE(announced.shows, 1);
    QVERIFY2(summaryPanelOf(window)->announcement().startsWith("Chosen: Done slip: " + doneSlip),
             qPrintable(summaryPanelOf(window)->announcement()));
    QVERIFY(!QFile::exists(cleanedSlip));
    QCOMPARE(pressStart(window), exampleLines);
    QVERIFY(QFile::exists(cleanedSlip));

    // Back to the pair cleaned already: said before the press, and a warning after it.
    QTest::keyClick(pairs, Qt::Key_Up);
    QCOMPARE(fileLinesOf(window),
             fileLines(week + "_GEDAAN.txt", week + "_NIEUW.txt", week + ".txt"));
    QVERIFY2(summaryOf(window).startsWith("These slips were cleaned already"),
             qPrintable(summaryOf(window)));
    pressStart(window);
    QCOMPARE(outcomeOf(window), Outcome::warning);
    QVERIFY2(summaryOf(window).contains("Cleaned again: these very slips were cleaned already"),
             qPrintable(summaryOf(window)));

    // The pair had no cleaned slip before its first press, and the second wrote the same
    // again: there is nothing to undo, and Ctrl+Z says so.
    auto* undo = window.findChild<QPushButton*>("undoPress");
    QVERIFY(!undo->isVisible());
    QTest::keySequence(&window, QKeySequence::Undo);
    QVERIFY2(summaryOf(window).startsWith("Nothing was undone: cannot undo the last press on "),
             qPrintable(summaryOf(window)));
    QCOMPARE(fileBytes(week + ".txt"), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
}

// "Open with" from a file manager, or a terminal: a folder, one slip of a pair, or the two
// slips in either order. The file lines show what the press then writes.
void WindowTest::commandLineNamesTheSlips_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("cleaned");
    const QString week = QStringLiteral("week51/Quorel EDI Week 51 2026-EDI-Pakbon");
    const QString done = week + "_GEDAAN.txt";
    const QString fresh = week + "_NIEUW.txt";
    QTest::newRow("folder") << QStringList{"week51"} << week + ".txt";
    QTest::newRow("the two slips") << QStringList{done, fresh} << week + ".txt";
    QTest::newRow("the two slips, new first") << QStringList{fresh, done} << week + ".txt";
    QTest::newRow("one slip of a pair") << QStringList{fresh} << week + ".txt";
    QTest::newRow("slips named otherwise") << QStringList{"week51/done.txt", "week51/new.txt"}
                                           << QStringLiteral("week51/new-cleaned.txt");
}

void WindowTest::commandLineNamesTheSlips() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, cleaned);
    const QString week = QStringLiteral("week51/Quorel EDI Week 51 2026-EDI-Pakbon");
    QVERIFY(QDir().mkpath(QStringLiteral("week51")));
    for (const QString& name : {week + "_GEDAAN.txt", QStringLiteral("week51/done.txt")}) {
        QFile::remove(name);
        QVERIFY(QFile::copy(doneSlip, name));
    }
    for (const QString& name : {week + "_NIEUW.txt", QStringLiteral("week51/new.txt")}) {
        QFile::remove(name);
        QVERIFY(QFile::copy(newSlip, name));
    }
    QFile::remove(cleaned);
    MyApp app(*qApp, false, arguments);
    QWidget& window = app.homeWindow();
    QVERIFY2(fileLinesOf(window).last() == "Write as: " + cleaned,
             qPrintable(fileLinesOf(window).join('\n')));
    QCOMPARE(pressStart(window), exampleLines);
    QCOMPARE(fileBytes(cleaned), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
    QVERIFY(!QFile::exists(cleanedSlip));
}

// From the desktop menu, in a folder without slips: the operator picks the folder in the
// desktop's dialog (here a stand-in), the press cleans it, and the next start opens there.
void WindowTest::chosenFolderIsCleanedAndRemembered() {
    const QString week = QStringLiteral("Quorel EDI Week 51 2026-EDI-Pakbon");
    QTemporaryDir slips;
    QVERIFY(copyExampleSlipsAs(slips.filePath(week)));
    QTemporaryDir home;
    QVERIFY(QDir::setCurrent(home.path()));
    const SlipChooser saved = slipChooser();
    QString startedIn;
    slipChooser().folder = [&](QWidget*, const QString&, const QString& start) {
        startedIn = start;
        return slips.path();
    };
    {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(summaryOf(window).contains("Press \"Choose folder…\""));
        auto* choose = window.findChild<QPushButton*>("chooseFolder");
        QVERIFY(choose);
        QTest::mouseClick(choose, Qt::LeftButton);
        QCOMPARE(fileLinesOf(window).last(), "Write as: " + slips.filePath(week + ".txt"));
        QCOMPARE(outcomeOf(window), Outcome::ready);
        QCOMPARE(pressStart(window), exampleLines);
        QCOMPARE(fileBytes(slips.filePath(week + ".txt")),
                 fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
    }
    slipChooser() = saved;
    {
        MyApp again(*qApp);
        QCOMPARE(fileLinesOf(again.homeWindow()).last(),
                 "Write as: " + slips.filePath(week + ".txt"));
    }
    QVERIFY(QDir::setCurrent(folder_.path()));
}

// Last week the operator opened week 51's two slips ("Open with") and cleaned them; this week
// week 52's pair stands beside them. Started from the menu, in the home folder, the window
// shows week 52, and a press cleans week 52 and nothing else.
void WindowTest::nextWeekFromTheMenuShowsTheNewPair() {
    QTemporaryDir slips;
    const QString week51 = slips.filePath("Quorel EDI Week 51 2026-EDI-Pakbon");
    const QString week52 = slips.filePath("Quorel EDI Week 52 2026-EDI-Pakbon");
    QVERIFY(copyExampleSlipsAs(week51));
    const QString exampleDone = QFileInfo(doneSlip).absoluteFilePath();
    const QString exampleNew = QFileInfo(newSlip).absoluteFilePath();
    QTemporaryDir home;
    QVERIFY(QDir::setCurrent(home.path()));
    {
        MyApp lastWeek(*qApp, false, {week51 + "_GEDAAN.txt", week51 + "_NIEUW.txt"});
        QWidget& window = lastWeek.homeWindow();
        QCOMPARE(pressStart(window), exampleLines);
    }
    const QByteArray cleanedLastWeek = fileBytes(week51 + ".txt");
    QVERIFY(QFile::copy(exampleDone, week52 + "_GEDAAN.txt"));
    QVERIFY(QFile::copy(exampleNew, week52 + "_NIEUW.txt"));
    QVERIFY(savedAt(week52 + "_NIEUW.txt", QDateTime::currentDateTime().addSecs(60)));

    MyApp thisWeek(*qApp);
    QWidget& window = thisWeek.homeWindow();
    QVERIFY(shown(window));
    QCOMPARE(fileLinesOf(window),
             fileLines(week52 + "_GEDAAN.txt", week52 + "_NIEUW.txt", week52 + ".txt"));
    QCOMPARE(outcomeOf(window), Outcome::ready);
    QCOMPARE(pressStart(window), exampleLines);
    QCOMPARE(outcomeOf(window), Outcome::success);
    QCOMPARE(fileBytes(week52 + ".txt"), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
    QCOMPARE(fileBytes(week51 + ".txt"), cleanedLastWeek);
    QVERIFY(QDir::setCurrent(folder_.path()));
}

// Two slips picked by hand; a cancelled dialog changes nothing.
void WindowTest::chosenSlipsAreCleaned() {
    QVERIFY(QFile::copy(doneSlip, QStringLiteral("assets/done.txt")));
    QVERIFY(QFile::copy(newSlip, QStringLiteral("assets/new.txt")));
    const SlipChooser saved = slipChooser();
    QStringList answer;
    slipChooser().slips = [&](QWidget*, const QString&, const QString&) { return answer; };
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    auto* choose = window.findChild<QPushButton*>("chooseSlips");
    QVERIFY(shown(window));
    choose->setFocus();
    QTest::keyClick(choose, Qt::Key_Return); // cancelled
    QCOMPARE(fileLinesOf(window), fileLines(doneSlip, newSlip, cleanedSlip));
    // Enter then does what the summary says it does: it presses, and opens no dialog again.
    int asked = 0;
    slipChooser().slips = [&](QWidget*, const QString&, const QString&) {
        ++asked;
        return answer;
    };
    QCOMPARE(window.focusWidget(), startButtonOf(window));
    StandardErrorCapture console;
    QTest::keyClick(window.focusWidget(), Qt::Key_Return);
    QVERIFY(passEnded(window));
    QCOMPARE(asked, 0);
    QCOMPARE(console.lines(), exampleLines);
    answer = {QStringLiteral("assets/done.txt"), QStringLiteral("assets/new.txt")};
    QTest::mouseClick(choose, Qt::LeftButton);
    slipChooser() = saved;
    QCOMPARE(fileLinesOf(window),
             fileLines("assets/done.txt", "assets/new.txt", "assets/new-cleaned.txt"));
    QCOMPARE(rememberedSlips(), (QStringList{QDir::current().absoluteFilePath("assets/done.txt"),
                                             QDir::current().absoluteFilePath("assets/new.txt")}));
    QCOMPARE(pressStart(window), exampleLines);
    QCOMPARE(fileBytes(QStringLiteral("assets/new-cleaned.txt")),
             fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
}

// A done slip of another week, by its name: said before the press and after it.
void WindowTest::slipsOfDifferentWeeksAreAWarning() {
    QVERIFY(QDir().mkpath(QStringLiteral("week51")));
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
    QVERIFY2(summaryOf(window).contains("Removed 3 item groups · 1 not found · written to ") &&
                 summaryOf(window).contains("Warning: " + weeks),
             qPrintable(summaryOf(window)));
}

// The two slips dragged from a file manager and dropped on the window select them; what
// is no slip (three files, a web address) is not taken.
void WindowTest::droppedSlipsAreSelected() {
    const QString week = QStringLiteral("week51/Quorel EDI Week 51 2026-EDI-Pakbon");
    QVERIFY(QDir().mkpath(QStringLiteral("week51")));
    QVERIFY(copyExampleSlipsAs(week));
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QWidget* state = window.findChild<QWidget*>("homeState");
    QVERIFY(state && state->acceptDrops());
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
    const QUrl done = QUrl::fromLocalFile(QDir::current().absoluteFilePath(week + "_GEDAAN.txt"));
    const QUrl fresh = QUrl::fromLocalFile(QDir::current().absoluteFilePath(week + "_NIEUW.txt"));
    QVERIFY(!drop({QUrl(QStringLiteral("https://example.org/slip.txt"))}));
    QVERIFY(!drop({done, fresh, done}));
    QCOMPARE(fileLinesOf(window), fileLines(doneSlip, newSlip, cleanedSlip));
    QVERIFY2(summaryOf(window).startsWith("3 files were dropped, and none was taken"),
             qPrintable(summaryOf(window)));
    QCOMPARE(outcomeOf(window), Outcome::warning);
    // The messages of a press on the slips shown before go with a new choice.
    pressStart(window);
    QVERIFY(messagesOf(window)->isVisibleTo(&window));
    QVERIFY(drop({fresh, done}));
    QCOMPARE(fileLinesOf(window),
             fileLines(week + "_GEDAAN.txt", week + "_NIEUW.txt", week + ".txt"));
    QVERIFY(!messagesOf(window)->isVisibleTo(&window));
    QVERIFY(drop({QUrl::fromLocalFile(QDir::current().absoluteFilePath("assets"))}));
    QCOMPARE(fileLinesOf(window), fileLines(doneSlip, newSlip, cleanedSlip));
}

// "Open with" in the Finder, or a drop on the Dock icon: one file-open event per file, taken
// together as one choice; a web address is not taken.
void WindowTest::slipsOpenedByTheDesktopAreSelected() {
    const QString week = QStringLiteral("week51/Quorel EDI Week 51 2026-EDI-Pakbon");
    QVERIFY(QDir().mkpath(QStringLiteral("week51")));
    QVERIFY(copyExampleSlipsAs(week));
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    const auto open = [](const QList<QUrl>& urls) {
        for (const QUrl& url : urls) {
            QFileOpenEvent opened(url);
            QApplication::sendEvent(qApp, &opened);
        }
    };
    open({QUrl::fromLocalFile(QDir::current().absoluteFilePath(week + "_NIEUW.txt")),
          QUrl::fromLocalFile(QDir::current().absoluteFilePath(week + "_GEDAAN.txt"))});
    QTRY_COMPARE(fileLinesOf(window),
                 fileLines(week + "_GEDAAN.txt", week + "_NIEUW.txt", week + ".txt"));
    open({QUrl(QStringLiteral("https://example.org/slip.txt"))});
    QTRY_COMPARE(outcomeOf(window), Outcome::warning);
    QVERIFY2(summaryOf(window).startsWith("Only files on this computer can be dropped here"),
             qPrintable(summaryOf(window)));
    QCOMPARE(fileLinesOf(window),
             fileLines(week + "_GEDAAN.txt", week + "_NIEUW.txt", week + ".txt"));
}

void WindowTest::commandLineThatNamesTooMuchSaysSo() {
    MyApp app(*qApp, false, {"a.txt", "b.txt", "c.txt"});
    QWidget& window = app.homeWindow();
    QCOMPARE(outcomeOf(window), Outcome::warning);
    QCOMPARE(summaryOf(window), QStringLiteral("The program was given 3 files; give it a "
                                               "folder, or the done slip and the new slip."));
}

// At start a screen reader hears which slips a press would clean, and what the summary says.
void WindowTest::startSaysWhichSlipsAPressCleans() {
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    auto* announcer = window.findChild<QWidget*>("outcomeAnnouncement");
    ShowCounter announced;
    announcer->installEventFilter(&announced);
    QVERIFY(shown(window));
    QTRY_VERIFY(announced.shows >= 2);
    QVERIFY2(announcer->accessibleName().startsWith("Chosen: Done slip: " + doneSlip +
                                                    "; New slip: " + newSlip +
                                                    "; Cleaned slip: " + cleanedSlip + ". "),
             qPrintable(announcer->accessibleName()));
    QVERIFY2(announcer->accessibleName().endsWith(summaryOf(window)),
             qPrintable(announcer->accessibleName()));
}

void WindowTest::missingAssetsFolderIsExplainedBeforeThePress() {
    QTemporaryDir elsewhere;
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    // The announcement is an alert shown afresh (AT-SPI hears its "showing"): shown once more
    // after the window itself, now that a screen reader can hear it.
    auto* announcer = window.findChild<QWidget*>("outcomeAnnouncement");
    ShowCounter counter;
    announcer->installEventFilter(&counter);
    QVERIFY(shown(window));
    QTRY_COMPARE(counter.shows, 2);
    QVERIFY2(announcer->accessibleName().startsWith("Warning: There is no assets folder in "),
             qPrintable(announcer->accessibleName()));
    QVERIFY(window.findChild<QWidget*>("outcomePanel")->isVisible());
    const QString working = QDir::current().absolutePath();
    QVERIFY2(summaryOf(window).startsWith("There is no assets folder in " + working + ","),
             qPrintable(summaryOf(window)));
    QVERIFY(summaryOf(window).contains(working + "/assets"));
    QVERIFY(summaryOf(window).contains("Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN.txt"));
    QCOMPARE(outcomeOf(window), Outcome::warning);
    QVERIFY(QDir::setCurrent(folder_.path()));
}

// Started where there is no assets folder: a press fails, and the summary still says
// what is missing and what to do.
void WindowTest::missingAssetsHintSurvivesAPress() {
    QTemporaryDir elsewhere;
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    pressStart(window);
    QCOMPARE(outcomeOf(window), Outcome::failure);
    const QString working = QDir::current().absolutePath();
    QVERIFY2(summaryOf(window).contains("Nothing was written: cannot list folder '" + working +
                                        "/assets'"),
             qPrintable(summaryOf(window)));
    QVERIFY2(summaryOf(window).contains("There is no assets folder in " + working + ","),
             qPrintable(summaryOf(window)));
    QVERIFY(summaryOf(window).contains("Press \"Choose folder…\""));
    QVERIFY(QDir::setCurrent(folder_.path()));
}
