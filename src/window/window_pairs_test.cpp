// Window tests: the slips a press cleans are the slips the window shows, and never a slip
// itself: colliding names, a folder changed between show and press, a cleaned slip dropped as
// the done slip.
#include "window_test.hpp"
#include "window_test_support.hpp"

#include "slip_chooser.hpp"

#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHeaderView>
#include <QMimeData>
#include <QTreeView>

// "A_GEDAAN_GEDAAN.txt" with "A_GEDAAN_NIEUW.txt" would be cleaned as "A_GEDAAN.txt", pair
// A's done slip: never offered, said before the press, and no press writes it.
void WindowTest::pairWhoseCleanedSlipIsASlipIsNeverPressed() {
    QTemporaryDir folder;
    QVERIFY(copyExampleSlipsAs(folder.filePath("A")));
    QVERIFY(copyExampleSlipsAs(folder.filePath("A_GEDAAN")));
    const QByteArray doneSlipOfA = fileBytes(folder.filePath("A_GEDAAN.txt"));
    MyApp app(*qApp, false, {folder.path()});
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    QCOMPARE(fileLinesOf(window),
             fileLines(folder.filePath("A_GEDAAN.txt"), folder.filePath("A_NIEUW.txt"),
                       folder.filePath("A.txt")));
    QVERIFY(!window.findChild<QComboBox*>("pairChooser")->isVisible()); // one pair offered
    QVERIFY2(summaryOf(window).contains(
                 "the pair 'A_GEDAAN' ('" + folder.filePath("A_GEDAAN_GEDAAN.txt") + "' and '" +
                 folder.filePath("A_GEDAAN_NIEUW.txt") + "') is not cleaned"),
             qPrintable(summaryOf(window)));
    QCOMPARE(pressStart(window), exampleLines);
    QCOMPARE(fileBytes(folder.filePath("A_GEDAAN.txt")), doneSlipOfA);
    QCOMPARE(fileBytes(folder.filePath("A.txt")), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
}

// All weeks in one folder, week 52 in view: a pair added and week 51's new slip saved between
// the look and the press. The press that finds the folder changed cleans nothing and says so;
// the pair in view stays chosen, and the next press cleans week 52, not week 51.
void WindowTest::pressCleansThePairShownNotTheNewestSaved() {
    const QString week51 = QStringLiteral("assets/Quorel EDI Week 51 2026-EDI-Pakbon");
    const QString week52 = QStringLiteral("assets/Quorel EDI Week 52 2026-EDI-Pakbon");
    QVERIFY(copyExampleSlipsAs(week51));
    QVERIFY(copyExampleSlipsAs(week52));
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(savedAt(newSlip, now.addSecs(-300)));
    QVERIFY(savedAt(week51 + "_NIEUW.txt", now.addSecs(-200)));
    QVERIFY(savedAt(week52 + "_NIEUW.txt", now.addSecs(-100)));
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    const QStringList week52Lines =
        fileLines(week52 + "_GEDAAN.txt", week52 + "_NIEUW.txt", week52 + ".txt");
    QCOMPARE(fileLinesOf(window), week52Lines);

    // Saved in another program, and a pair added, while the window is not looking: no event
    // is handled between the changes and the click.
    QVERIFY(writeFileBytes(week51 + "_NIEUW.txt", fileBytes(newSlip)));
    QVERIFY(copyExampleSlipsAs(QStringLiteral("assets/Quorel EDI Week 50 2026-EDI-Pakbon")));
    StandardErrorCapture console;
    QTest::mouseClick(startButtonOf(window), Qt::LeftButton);
    QVERIFY(passEnded(window));
    QVERIFY(console.lines().isEmpty());
    QVERIFY2(summaryOf(window).startsWith("Nothing was cleaned: the slips changed since they were "
                                          "shown"),
             qPrintable(summaryOf(window)));
    QCOMPARE(fileLinesOf(window), week52Lines);
    QCOMPARE(window.findChild<QComboBox*>("pairChooser")->count(), 4);

    QCOMPARE(pressStart(window), exampleLines);
    QVERIFY(QFile::exists(week52 + ".txt"));
    QVERIFY(!QFile::exists(week51 + ".txt"));
}

// Last week's cleaned slip dropped with the new slip, as if it were the done slip: said before
// the press, and the press writes nothing.
void WindowTest::cleanedSlipDroppedAsTheDoneSlipIsRefused() {
    const QString week = QStringLiteral("week51/Quorel EDI Week 51 2026-EDI-Pakbon");
    QVERIFY(QDir().mkpath(QStringLiteral("week51")));
    QVERIFY(copyExampleSlipsAs(week));
    QVERIFY(QFile::copy(QStringLiteral(EXPECTED_CLEANED_FILE), week + ".txt"));
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QWidget* state = window.findChild<QWidget*>("homeState");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QDir::current().absoluteFilePath(week + ".txt")),
                  QUrl::fromLocalFile(QDir::current().absoluteFilePath(week + "_NIEUW.txt"))});
    const QPoint at = state->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(state, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(state, &drop);
    QCOMPARE(outcomeOf(window), Outcome::failure);
    QVERIFY2(summaryOf(window).contains("is named as the cleaned slip of the pair beside it"),
             qPrintable(summaryOf(window)));
    const QByteArray before = fileBytes(week + ".txt");
    const QStringList lines = pressStart(window);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.front().startsWith("Error: the done slip '"), qPrintable(lines.front()));
    QCOMPARE(outcomeOf(window), Outcome::failure);
    QVERIFY(!QFile::exists(week + "_NIEUW-cleaned.txt"));
    QCOMPARE(fileBytes(week + ".txt"), before);
}

// Qt's own file dialog shows the slips' names whole: week 51 and week 52 differ in the middle.
void WindowTest::choosersShowWholeNames() {
    QTemporaryDir folder;
    const QString longest =
        QStringLiteral("Quorel EDI Week 52 2026-EDI-Pakbon magazijn Noord_NIEUW.txt");
    QVERIFY(writeFileBytes(folder.filePath(longest), "x"));
    QVERIFY(writeFileBytes(
        folder.filePath("Quorel EDI Week 51 2026-EDI-Pakbon magazijn Noord_NIEUW.txt"), "x"));
    QFileDialog dialog(nullptr, QStringLiteral("Choose"), folder.path());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    showWholeNames(dialog);
    dialog.show();
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(view != nullptr);
    QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 2);
    QTRY_VERIFY(view->header()->sectionSize(0) >= view->fontMetrics().horizontalAdvance(longest));
    QCOMPARE(view->textElideMode(), Qt::ElideNone);
    dialog.close();
}

// A copy of this week's new slip saved after it ("W52_NIEUW (1).txt") may be this week's: no
// other week is chosen in its place, the summary says what to do, and a press cleans nothing.
void WindowTest::newerCopyKeepsItsWeekInView() {
    QTemporaryDir folder;
    QVERIFY(copyExampleSlipsAs(folder.filePath("W51")));
    QVERIFY(copyExampleSlipsAs(folder.filePath("W52")));
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(savedAt(folder.filePath("W51_NIEUW.txt"), now.addSecs(-1200)));
    QVERIFY(savedAt(folder.filePath("W52_NIEUW.txt"), now.addSecs(-600)));
    QVERIFY(QFile::copy(folder.filePath("W52_NIEUW.txt"), folder.filePath("W52_NIEUW (1).txt")));
    QVERIFY(savedAt(folder.filePath("W52_NIEUW (1).txt"), now));
    MyApp app(*qApp, false, {folder.path()});
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    QVERIFY2(
        summaryOf(window).startsWith("Nothing is chosen now: the pair 'W52' is not cleaned: ") &&
            summaryOf(window).contains("keep the right one under the name 'W52_NIEUW.txt'"),
        qPrintable(summaryOf(window)));
    QCOMPARE(outcomeOf(window), Outcome::warning);
    pressStart(window);
    QCOMPARE(outcomeOf(window), Outcome::failure);
    QVERIFY(!QFile::exists(folder.filePath("W51.txt")));
    QVERIFY(!QFile::exists(folder.filePath("W52.txt")));
}
