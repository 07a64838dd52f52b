// Window tests: the window during a pass (answering, Cancel, closing), and the messages of a
// press: copied, bounded, saved whole, and the written slip's folder opened.
#include "window_test.hpp"
#include "window_test_support.hpp"

#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

// While a pass runs the window answers: it repaints after a resize, Tab moves on, and
// the progress grows; Escape stops the pass at its next read, and the earlier cleaned slip
// stays as it was. The pass reads a slow source: a piece each 5 ms, some seconds in all.
void WindowTest::windowAnswersDuringAPassAndEscapeCancelsIt() {
    QVERIFY(writeFileBytes(cleanedSlip, "the earlier cleaned slip"));
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    const SlowPass slow(window);
    QVERIFY(shown(window));
    StandardErrorCapture console;
    QTest::mouseClick(startButtonOf(window), Qt::LeftButton);
    auto* progress = window.findChild<QProgressBar*>("passProgress");
    auto* cancel = window.findChild<QPushButton*>("cancelPass");
    QVERIFY(progress->isVisible() && cancel->isVisible());
    QTRY_VERIFY(!startButtonOf(window)->isEnabled()); // greyed once it runs a while
    QVERIFY(QTest::qWaitFor([&] { return progress->value() >= 100; }, 10'000));
    const int before = progress->value();
    QVERIFY2(summaryOf(window).contains(QRegularExpression(
                 pressTime + " · (Reading the done slip|Finding the items|Writing the "
                             "cleaned slip)… \\d+%")),
             qPrintable(summaryOf(window)));
    // Events are handled while the pass runs.
    window.resize(window.width() + 40, window.height() + 30);
    QVERIFY(QTest::qWaitFor(
        [&] { return window.findChild<QWidget*>("homeState")->width() == window.width(); },
        10'000));
    QWidget* focused = QApplication::focusWidget();
    QVERIFY2(focused == cancel, "the focus is not left on a disabled button");
    QTest::keyClick(focused, Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != focused);
    QVERIFY(QTest::qWaitFor([&] { return progress->value() > before; }, 10'000));
    QVERIFY2(!startButtonOf(window)->isEnabled(), "the pass is still running");

    // Stopped at its next read: long before the slow pass would have ended (it then says
    // "Cancelled", not what it cleaned).
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(passEnded(window));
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
    QCOMPARE(summaryPanel->announcement(), "Warning: " + summaryOf(window));
    QCOMPARE(summaryPanel->textWidget()->accessibleName(), summaryOf(window));
}

// Closing the window during a pass stops the pass first; then the window closes.
void WindowTest::closingDuringAPassStopsItFirst() {
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    const SlowPass slow(window);
    QVERIFY(shown(window));
    StandardErrorCapture console;
    QTest::mouseClick(startButtonOf(window), Qt::LeftButton);
    QTRY_VERIFY(!startButtonOf(window)->isEnabled());
    QVERIFY2(!window.close(), "not closed while the pass runs");
    QVERIFY(QTest::qWaitFor([&] { return !window.isVisible(); }, 10'000));
    QVERIFY(summaryOf(window).contains("Cancelled: nothing was written"));
    QVERIFY(slow.stopped());
}

// Just past the list's limit, the last lines are shown all the same, "Ready..." last; the note
// of lines left out comes only where some are.
void WindowTest::messagesPastTheLimitEndWithTheLastLine_data() {
    QTest::addColumn<int>("extra");  // "Not found" lines past the limit, before "Ready..."
    QTest::addColumn<int>("past");   // lines in the list past the limit
    QTest::addColumn<bool>("noted"); // with the note of lines left out
    QTest::newRow("one line past") << 0 << 1 << false;
    QTest::newRow("a tail's worth past") << 99 << 100 << false;
    QTest::newRow("one more than a tail") << 100 << 101 << true;
}

void WindowTest::messagesPastTheLimitEndWithTheLastLine() {
    QFETCH(int, extra);
    QFETCH(int, past);
    QFETCH(bool, noted);
    const int limit = static_cast<int>(MyHomePage::shownMessageLimit());
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    homePageOf(window).setPressRunner(pressPrintingNotFound(limit + extra));
    pressStart(window);
    const QStringList lines = shownLines(window);
    QCOMPARE(lines.size(), limit + past);
    QCOMPARE(lines.back(), QStringLiteral("Ready..."));
    QCOMPARE(lines[limit].startsWith(QStringLiteral("… ")), noted);
}

// Ctrl+C copies every selected message, one per line; the context menu copies all.
void WindowTest::messagesAreCopied() {
    QVERIFY(
        writeFileBytes(doneSlip, QByteArray::fromHex("feff25a1007c0061007c0062007c0063007c0039000a"
                                                     "25a1007c0061007c0062007c0063007c0038")));
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    pressStart(window);
    QListView* list = messagesOf(window);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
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
        menu << action->text().remove('&');
    }
    QCOMPARE(menu, QStringList({"Copy", "Copy all"}));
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

// The folder of the written slip opens in the desktop's file manager, by mouse and by key.
void WindowTest::writtenSlipsFolderOpens() {
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    auto* openFolder = window.findChild<QPushButton*>("openFolder");
    QVERIFY(!openFolder->isVisible());
    pressStart(window);
    QVERIFY(openFolder->isVisible());
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "recordOpenedUrl");
    QTest::mouseClick(openFolder, Qt::LeftButton);
    openFolder->setFocus();
    QTest::keyClick(openFolder, Qt::Key_Space);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    const QUrl folder = QUrl::fromLocalFile(QDir::current().absoluteFilePath("assets"));
    QCOMPARE(openedUrls_, QList<QUrl>({folder, folder}));
    // No folder to open after a failure.
    QVERIFY(QFile::remove(newSlip));
    QTest::mouseClick(startButtonOf(window), Qt::LeftButton);
    QVERIFY(!openFolder->isVisible());
}

// A done slip of another week with millions of entries prints millions of lines: the list
// keeps the first 100,000 and the last ones, says how many it leaves out, and "Save
// messages…" writes them all.
void WindowTest::messagesAreBoundedAndSavedWhole() {
    constexpr int extra = 500;
    const int printed = static_cast<int>(MyHomePage::shownMessageLimit()) + extra;
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    // A press that prints far more lines than the list keeps.
    homePageOf(window).setPressRunner(pressPrintingNotFound(printed));
    const QStringList console = pressStart(window);
    homePageOf(window).setPressRunner(slip_cleaning::pressSlips);
    QCOMPARE(console.size(), printed + 1);
    const QStringList lines = shownLines(window);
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
    const QStringList savedLines =
        QString::fromUtf8(fileBytes(target)).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(savedLines, console);
}

// "Save messages…" writes as the cleaned slip is written: another user's link planted at the
// name in a shared folder is refused, and the file it leads to keeps what it held.
void WindowTest::messagesAreNeverSavedThroughAnotherUsersLink() {
    if (::geteuid() != 0) {
        QSKIP("only root can make a link that belongs to another user");
    }
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    pressStart(window);
    QTemporaryDir shared;
    QTemporaryDir mine;
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    const QString victim = mine.filePath(QStringLiteral("victim.txt"));
    QVERIFY(writeFileBytes(victim, "mine\n"));
    const QString planted = shared.filePath(QStringLiteral("slip cleaner messages.txt"));
    QVERIFY(QFile::link(victim, planted));
    QVERIFY(::lchown(QFile::encodeName(planted).constData(), 1, 1) == 0); // daemon's
    const SlipChooser chooser = slipChooser();
    slipChooser().saveAs = [&](QWidget*, const QString&, const QString&) { return planted; };
    QString warning;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            warning = box->text();
            box->close();
        }
    });
    QTest::mouseClick(window.findChild<QPushButton*>("saveMessages"), Qt::LeftButton);
    slipChooser() = chooser;
    QCOMPARE(fileBytes(victim), QByteArray("mine\n"));
    QVERIFY2(warning.contains(QStringLiteral("a link that someone else may have put there")),
             qPrintable(warning));
}

void WindowTest::replaceQuestionSaysWhereALinkLeads() {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("messages.txt"));
    const QString link = folder.filePath(QStringLiteral("link.txt"));
    QCOMPARE(replaceQuestion(file), QString());
    QVERIFY(writeFileBytes(file, "earlier\n"));
    QVERIFY(QFile::link(file, link));
    QCOMPARE(
        replaceQuestion(file),
        QStringLiteral("\"%1\" already exists. Replace it?").arg(QDir::toNativeSeparators(file)));
    QCOMPARE(replaceQuestion(link),
             QStringLiteral("\"%1\" is a link to \"%2\". Replace \"%2\"?")
                 .arg(QDir::toNativeSeparators(link), QDir::toNativeSeparators(file)));
}

// A slip's item field with terminal escapes and a bidi override: the console lines (on the
// terminal the window was started from) and the message list show them escaped, exactly as
// slip-clean prints them, and nothing else of a line changes.
void WindowTest::controlsFromASlipAreShownEscaped() {
    QVERIFY(writeFileBytes(doneSlip, "\xE2\x96\xA1 1|Moer|1|st| \x1B]0;PWNED\x07\xE2\x80\xAE "
                                     "|0,10\n"));
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    const QStringList expected = {QStringLiteral("Not found: \\x1B]0;PWNED\\x07\\u{202E}"),
                                  QStringLiteral("Ready...")};
    QCOMPARE(pressStart(window), expected);
    QCOMPARE(shownLines(window), expected);
}
