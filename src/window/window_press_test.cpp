// Window tests: presses and their outcomes: the cleaned slip and the summary, warnings, errors
// that leave the window usable, and the keys that press the button.
#include "window_test.hpp"
#include "window_test_support.hpp"

#include <QSignalSpy>

// Counts as the operator's language writes numbers.
void WindowTest::countsAreGroupedInTheLocalesWay() {
    QByteArray done = QByteArray::fromHex("feff");
    QByteArray fresh = QByteArray::fromHex("feff");
    const auto utf16 = [](const QString& text) {
        QByteArray bytes;
        for (QChar c : text) {
            bytes.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
        }
        return bytes;
    };
    for (int item = 0; item < 1234; ++item) {
        const QString line = QStringLiteral("\u25A1|a|b|c|%1|\n").arg(1000000 + item);
        done += utf16(line);
        fresh += utf16(QStringLiteral("kop\n") + line + QStringLiteral("voet\n"));
    }
    fresh += utf16(QStringLiteral("einde"));
    QVERIFY(writeFileBytes(doneSlip, done));
    QVERIFY(writeFileBytes(newSlip, fresh));
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Netherlands));
    {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        pressStart(window);
        QVERIFY2(summaryOf(window).contains("Removed 1.234 item groups · 0 not found"),
                 qPrintable(summaryOf(window)));
    }
    QLocale::setDefault(saved);
}

// The cleaned slip's folder can't be written (here: the disk is read-only): the outcome
// offers to write it elsewhere, which writes it there with the same atomic write.
void WindowTest::unwritableFolderOffersToSaveElsewhere() {
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    auto* saveAs = window.findChild<QPushButton*>("saveAs");
    QVERIFY(saveAs && !saveAs->isVisible());
    {
        const PassWithCalls readOnly(
            window, test_support::withCall(&slip_cleaning::SystemCalls::openUnnamed,
                                           test_support::failing<int, EROFS, int>));
        pressStart(window);
    }
    QCOMPARE(outcomeOf(window), Outcome::failure);
    QVERIFY2(summaryOf(window).contains("Read-only file system"), qPrintable(summaryOf(window)));
    QVERIFY(saveAs->isVisible());
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("week 42 cleaned.txt"));
    const SlipChooser saved = slipChooser();
    QString offered;
    slipChooser().saveAs = [&](QWidget*, const QString&, const QString& start) {
        offered = start;
        return target;
    };
    StandardErrorCapture console;
    QTest::mouseClick(saveAs, Qt::LeftButton);
    QVERIFY(passEnded(window));
    slipChooser() = saved;
    QVERIFY(offered.endsWith("Quorel EDI Week 42 2021-EDI-Pakbon.txt"));
    QCOMPARE(console.lines(), exampleLines);
    QCOMPARE(outcomeOf(window), Outcome::success);
    QCOMPARE(fileBytes(target), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
    QVERIFY(!QFile::exists(cleanedSlip));
    QVERIFY(!saveAs->isVisible());
    // The summary names where it went; the lines say where the next press writes: where the
    // slips are again.
    QVERIFY2(summaryOf(window).contains(target), qPrintable(summaryOf(window)));
    QCOMPARE(fileLinesOf(window).last(), "Write as: " + cleanedSlip);
    pressStart(window);
    QCOMPARE(fileLinesOf(window).last(), "Write as: " + cleanedSlip);
    QVERIFY(QFile::exists(cleanedSlip));
}

void WindowTest::pressWritesCleanedSlipAndReports() {
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    auto* lineAbove = window.findChildren<QLabel*>("fileLine").first();
    const QPoint before = lineAbove->mapTo(&window, QPoint(0, 0));
    const QStringList console = pressStart(window);
    const QStringList& expected = exampleLines;
    QCOMPARE(console, expected);
    QVERIFY(window.findChild<QListView*>("messages")->isVisible());
    QCOMPARE(shownLines(window), expected);
    QCOMPARE(fileBytes(cleanedSlip), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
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
void WindowTest::doneSlipThatRemovesNothingIsAWarning_data() {
    QTest::addColumn<QByteArray>("done");
    QTest::addColumn<QStringList>("console");
    QTest::addColumn<QString>("says");
    QTest::newRow("empty") << QByteArray::fromHex("feff") << QStringList{"Ready..."}
                           << QString("Warning: the done slip names no items");
    // A line that starts with a question mark but has no item field: nothing is marked.
    // (Saved as "ANSI", a marked line's square becomes one, and the pass is refused.)
    QTest::newRow("no marked line") << QByteArray("?|a|b\r\n") << QStringList{"Ready..."}
                                    << QString("Warning: the done slip names no items");
    QTest::newRow("another week's")
        << QByteArray::fromHex("feff25a1007c0061007c0062007c0063007c0039")
        << QStringList{"Not found: 9", "Ready..."}
        << QString("Warning: the done slip's one item is not in the new slip, so nothing "
                   "was removed");
    QTest::newRow("another week's, two items")
        << QByteArray::fromHex("feff25a1007c0061007c0062007c0063007c0039000a"
                               "25a1007c0061007c0062007c0063007c0038")
        << QStringList{"Not found: 9", "Not found: 8", "Ready..."}
        << QString("Warning: none of the done slip's 2 items are in the new slip, so "
                   "nothing was removed");
}

void WindowTest::doneSlipThatRemovesNothingIsAWarning() {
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
    QCOMPARE(outcomeOf(window), Outcome::warning);
    QCOMPARE(badgeNameOf(window), QStringLiteral("Warning"));
    QVERIFY(QFile::exists(cleanedSlip));
}

void WindowTest::eachPressAnswersVisibly() {
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    StandardErrorCapture console;
    QTest::mouseClick(startButtonOf(window), Qt::LeftButton);
    QVERIFY(passEnded(window));
    const QString first = summaryOf(window);
    QTest::mouseClick(startButtonOf(window), Qt::LeftButton);
    QVERIFY(passEnded(window));
    QVERIFY(summaryOf(window) != first);
    QVERIFY2(summaryOf(window).contains(", press 2 · "), qPrintable(summaryOf(window)));
    QCOMPARE(console.lines().count("Ready..."), 2);
}

void WindowTest::failedPressReportsAndWindowStaysUsable() {
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    auto* button = startButtonOf(window);
    const QByteArray slip = fileBytes(newSlip);
    QVERIFY(QFile::remove(newSlip));
    // The lines follow the folder as it changes: no names of files that are not there.
    QTRY_COMPARE(fileLinesOf(window).first(), QStringLiteral("No slips to clean"));

    const QStringList failedRun = pressStart(window);
    const QString reason = "no slip pairs in the folder '" +
                           QDir::current().absoluteFilePath("assets") +
                           "': a pair is a '<name>_GEDAAN.txt' with a '<name>_NIEUW.txt' beside "
                           "it; slips without their other half, or named otherwise: "
                           "'Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN.txt'";
    QCOMPARE(failedRun, QStringList{"Error: " + reason});
    QCOMPARE(shownLines(window), QStringList{"Error: " + reason});
    QVERIFY(!QFile::exists(cleanedSlip));
    QCOMPARE(outcomeOf(window), Outcome::failure);
    QCOMPARE(badgeNameOf(window), QStringLiteral("Error"));
    QVERIFY2(QRegularExpression("^" + pressTime +
                                " · Nothing was written: " + QRegularExpression::escape(reason) +
                                ". There is no cleaned slip from an earlier press.$")
                 .match(summaryOf(window))
                 .hasMatch(),
             qPrintable(summaryOf(window)));
    QVERIFY(window.isVisible());
    QVERIFY(button->isEnabled());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

    QVERIFY(writeFileBytes(newSlip, slip));
    QTRY_COMPARE(fileLinesOf(window), fileLines(doneSlip, newSlip, cleanedSlip));
    const QStringList secondRun = pressStart(window);
    QCOMPARE(secondRun, exampleLines);
    QCOMPARE(shownLines(window), exampleLines);
    QCOMPARE(fileBytes(cleanedSlip), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
    QCOMPARE(outcomeOf(window), Outcome::success);

    // A failure after a good press says that the earlier cleaned slip is still there. The done
    // slip saved anew makes the pair one to clean again, which the window says at once.
    QVERIFY(writeFileBytes(doneSlip, "\xC3\x28\n"));
    QTRY_VERIFY2(summaryOf(window).startsWith("Press the round + button"),
                 qPrintable(summaryOf(window)));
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
void WindowTest::replacedWithoutFolderFlushIsAWarning() {
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    const PassWithCalls folderFlushFails(
        window, test_support::withCall(&slip_cleaning::SystemCalls::syncToDevice,
                                       test_support::syncFailingOn<true>));
    QVERIFY(shown(window));
    const QStringList console = pressStart(window);
    const QString error = "replaced '" + QDir::current().absoluteFilePath(cleanedSlip) +
                          "', but could not flush its folder to the disk: Input/output error";
    QCOMPARE(console, QStringList({exampleNotFound, "Error: " + error}));
    QCOMPARE(outcomeOf(window), Outcome::warning);
    QVERIFY2(summaryOf(window).contains("Warning: the cleaned slip was written, but may not "
                                        "be safe on the disk yet: " +
                                        error + ". Press again to write it once more."),
             qPrintable(summaryOf(window)));
    QCOMPARE(fileBytes(cleanedSlip), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
}

// Impatient clicks while a pass runs are queued by the window system; they must not run
// the pass again afterwards.
void WindowTest::clicksQueuedDuringAPassAreDropped() {
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    StandardErrorCapture console;
    for (int click = 0; click < 3; ++click) {
        postClick(startButtonOf(window));
    }
    QCoreApplication::processEvents(); // the first click starts the pass, the others wait
    QVERIFY(passEnded(window));
    QCoreApplication::processEvents();
    QVERIFY(passEnded(window));
    QCOMPARE(console.lines().count("Ready..."), 1);
    QVERIFY(summaryOf(window).contains(", press 1 · "));
    QVERIFY(startButtonOf(window)->isEnabled());
    // Once the pass is over, a click runs it again.
    StandardErrorCapture later;
    postClick(startButtonOf(window));
    QCoreApplication::processEvents();
    QVERIFY(passEnded(window));
    QCOMPARE(later.lines().count("Ready..."), 1);
}

void WindowTest::enterAndSpacePressTheButton_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

void WindowTest::enterAndSpacePressTheButton() {
    QFETCH(int, key);
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    StandardErrorCapture console;
    startButtonOf(window)->setFocus();
    // A short press leaves the focus where it was: a screen reader hears the outcome alone,
    // not the buttons the focus would pass through.
    QSignalSpy focusMoves(qApp, &QApplication::focusChanged);
    QTest::keyClick(startButtonOf(window), Qt::Key(key));
    QVERIFY(passEnded(window));
    QCOMPARE(console.lines(), exampleLines);
    QCOMPARE(window.focusWidget(), startButtonOf(window));
    QCOMPARE(focusMoves.count(), 0);
}

// A slip saved in a legacy code page: the summary names the line and the way out.
void WindowTest::encodingErrorNamesTheLineAndTheWayOut() {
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
