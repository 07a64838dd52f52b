// Window tests: the window's look and reach: help and closing keys, sizes and places, colours
// that stay readable, the user's style, names for screen readers, and the keyboard.
#include "window_test.hpp"
#include "window_test_support.hpp"

#include <QRegularExpression>
#include <QTextDocument>

// F1 shows a short help, and from it the About box; Ctrl+W closes the window.
void WindowTest::helpAboutAndClosingKeys() {
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    QTest::keyClick(&window, Qt::Key_F1);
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
    if (auto* stillOpen = window.findChild<QMessageBox*>("helpBox")) {
        stillOpen->close();
    }
    QApplication::setActiveWindow(&window);
    QTRY_VERIFY(window.isActiveWindow());
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    QTRY_VERIFY(!window.isVisible());
}

// A failed press in a deep folder without slips says a lot: the window still fits its
// screen (as it must at 2x on a small one), and the summary scrolls instead.
void WindowTest::longOutcomeNeverMakesTheWindowTallerThanTheScreen() {
    QTemporaryDir deep;
    QString path = deep.path();
    for (int level = 0; level < 20; ++level) {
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
    QVERIFY2(window.minimumSizeHint().height() <= available,
             qPrintable(
                 QStringLiteral("%1 > %2").arg(window.minimumSizeHint().height()).arg(available)));
    // At its least size the window shows the text's start, and scrolls to the rest.
    window.resize(window.minimumSizeHint());
    auto* summary = window.findChild<QTextEdit*>("summary");
    QTRY_COMPARE(summary->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QVERIFY(window.height() <= available);
    QVERIFY(summary->toPlainText().contains("Choose folder…"));
    QVERIFY(QDir::setCurrent(folder_.path()));
}

void WindowTest::buttonStaysInTheLowerRightCorner() {
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    auto* button = startButtonOf(window);
    QVERIFY(button);
    QCOMPARE(button->accessibleName(), QStringLiteral("Clean the slips (+)"));
    // What it does, for screen readers: not the tooltip's word.
    QVERIFY(button->accessibleDescription().startsWith("Cleans the new slip"));
    // The program's own icon, built in, for the window and the task bar.
    QCOMPARE(QApplication::windowIcon().availableSizes().size(), 8);
    QVERIFY(!QApplication::windowIcon().pixmap(48).isNull());
    QVERIFY(shown(window));
    for (QSize size : {QSize(900, 600), QSize(560, 360)}) {
        window.resize(size);
        QTRY_COMPARE(button->parentWidget()->size(), size);
        const QPoint corner = button->mapTo(&window, button->rect().bottomRight());
        QCOMPARE(corner, QPoint(size.width() - 1 - 16, size.height() - 1 - 16));
        QVERIFY(button->isVisible());
    }
}

// At its smallest the window still shows every file line, clear of the button and of the
// outcome panel: whole where it is of a usual length, elided in the middle where it is longer
// (the whole of it in its tooltip and to a screen reader), never wider than the screen.
void WindowTest::minimumSizeKeepsEverythingApart() {
    // The hint for a missing assets folder fills the panel, the more so under a long path.
    QTemporaryDir elsewhere;
    const QString deep = elsewhere.path() + "/" + QString(120, 'a') + "/" + QString(120, 'b');
    QVERIFY(QDir().mkpath(deep));
    QVERIFY(QDir::setCurrent(deep));
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    window.resize(1, 1);
    QTRY_COMPARE(window.size(), window.minimumSize());
    QVERIFY(window.minimumWidth() > 300 && window.minimumHeight() > 150);
    auto rectIn = [&](QWidget* w) { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); };
    const QRect button = rectIn(startButtonOf(window));
    const QRect panel = rectIn(window.findChild<QWidget*>("summaryFrame"));
    const QRect title = rectIn(window.findChild<QLabel*>("titleBar"));
    // The summary shows all its wrapped lines.
    auto* summary = window.findChild<QTextEdit*>("summary");
    QVERIFY2(summary->height() >= summary->heightForWidth(summary->width()),
             qPrintable(QString("%1 < %2")
                            .arg(summary->height())
                            .arg(summary->heightForWidth(summary->width()))));
    QVERIFY(window.rect().contains(button));
    QVERIFY(!button.intersects(panel));
    for (QLabel* line : window.findChildren<QLabel*>("fileLine")) {
        const QRect r = rectIn(line);
        QVERIFY(window.rect().contains(r));
        QVERIFY(line->width() >= line->minimumSizeHint().width());
        QVERIFY(line->width() >= line->sizeHint().width() ||
                line->text().size() > 100); // only an unusually long line gives way
        QTextDocument shownTip;
        shownTip.setHtml(line->toolTip());
        QCOMPARE(shownTip.toPlainText().section('\n', 0, 0), line->text());
        // A file's line is heard in plain words, with what it is for, never as markup; the
        // lines that say there are no slips, as they read.
        if (line->text().contains(": ")) {
            const QString name = line->text().mid(line->text().indexOf(": ") + 2);
            QVERIFY2(QRegularExpression("^(Done|New|Cleaned) slip: ")
                             .match(line->accessibleName())
                             .hasMatch() &&
                         line->accessibleName().endsWith(name),
                     qPrintable(line->accessibleName()));
            QVERIFY(!line->accessibleDescription().isEmpty() &&
                    !line->accessibleDescription().contains('<'));
        } else {
            QCOMPARE(line->accessibleName(), line->text());
        }
        QVERIFY(!r.intersects(button));
        QVERIFY(!r.intersects(panel));
        QVERIFY(!r.intersects(title));
    }
    QVERIFY(window.minimumWidth() <= window.screen()->availableGeometry().width());
    QVERIFY(QDir::setCurrent(folder_.path()));
}

void WindowTest::opensWithinTheScreensFreeArea() {
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    const QSize free = window.screen()->availableGeometry().size();
    QVERIFY(window.width() <= free.width() && window.height() <= free.height());
    QVERIFY(window.size().expandedTo(window.minimumSizeHint()) == window.size());
}

// Every colour the window draws, measured where the widgets take it from, against the
// surface it stands on: text at 4.5:1, badges and edges at 3:1.
void WindowTest::everyColourIsReadable_data() {
    QTest::addColumn<QPalette>("palette");
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    QTest::newRow("default light look") << fusion->standardPalette();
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

void WindowTest::everyColourIsReadable() {
    QFETCH(QPalette, palette);
    const QPalette before = QApplication::palette();
    QApplication::setPalette(palette);
    {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        QVERIFY(shown(window));
        using window_colours::contrastRatio;
        auto* title = window.findChild<QLabel*>("titleBar");
        QVERIFY(title->autoFillBackground());
        QVERIFY(contrastRatio(title->palette().color(QPalette::WindowText),
                              title->palette().color(QPalette::Window)) >= 4.5);
        for (QLabel* line : window.findChildren<QLabel*>("fileLine")) {
            QVERIFY(contrastRatio(line->palette().color(QPalette::WindowText),
                                  line->palette().color(QPalette::Window)) >= 4.5);
        }
        const auto button = window_colours::startButtonColours(startButtonOf(window)->palette());
        const QColor windowColour = window.palette().color(QPalette::Window);
        QVERIFY(contrastRatio(button.fill, windowColour) >= 3.0);
        QVERIFY(contrastRatio(button.glyph, button.fill) >= 3.0);
        QCOMPARE(button.glyph, QColor(Qt::white)); // the same "+" on every look
        QVERIFY(contrastRatio(button.focusRing, windowColour) >= 3.0);

        SummaryPanel* panel = summaryPanelOf(window);
        auto* text = window.findChild<QTextEdit*>("summary");
        for (Outcome outcome : {Outcome::ready, Outcome::running, Outcome::success,
                                Outcome::warning, Outcome::failure}) {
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
        QTRY_COMPARE(fileLinesOf(window).first(), QStringLiteral("No slips to clean"));
        pressStart(window);
        QListView* list = messagesOf(window);
        const QColor error = list->model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>();
        QVERIFY(error.isValid());
        QVERIFY2(contrastRatio(error, list->palette().color(QPalette::Base)) >= 4.5,
                 qPrintable(error.name() + " on " + list->palette().color(QPalette::Base).name()));
    }
    QApplication::setPalette(before);
}

// A style the user asked for is kept; otherwise the window draws in Fusion.
void WindowTest::styleChosenByTheUserIsKept() {
    char program[] = "slip_cleaner";
    char style[] = "-style";
    char windows[] = "windows";
    char styleWithValue[] = "-style=windows";
    char other[] = "-platform";
    char* plain[] = {program, other};
    char* named[] = {program, style, windows};
    char* joined[] = {program, styleWithValue};
    QVERIFY(!MyApp::styleChosenByUser(2, plain));
    QVERIFY(MyApp::styleChosenByUser(3, named));
    QVERIFY(MyApp::styleChosenByUser(2, joined));
    const QString before = QApplication::style()->name();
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
void WindowTest::outcomeIsNamedForScreenReaders() {
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    QCOMPARE(badgeNameOf(window), QStringLiteral("Ready to start"));
    pressStart(window);
    QCOMPARE(badgeNameOf(window), QStringLiteral("Cleaned"));
    QCOMPARE(summaryPanelOf(window)->accessibleDescription(), "Cleaned: " + summaryOf(window));
}

// Tab and Shift+Tab go round the start button, the two choice buttons, the summary, its
// folder button and the list; Enter runs a press from anywhere but another button.
void WindowTest::keyboardReachesEveryPart() {
    MyApp app(*qApp);
    QWidget& window = app.homeWindow();
    QVERIFY(shown(window));
    StandardErrorCapture console;
    QTest::keyClick(&window, Qt::Key_Return);
    QVERIFY(passEnded(window));
    auto* summary = window.findChild<QTextEdit*>("summary");
    auto* openFolder = window.findChild<QPushButton*>("openFolder");
    auto* saveMessages = window.findChild<QPushButton*>("saveMessages");
    auto* chooseFolder = window.findChild<QPushButton*>("chooseFolder");
    auto* chooseSlips = window.findChild<QPushButton*>("chooseSlips");
    QListView* list = messagesOf(window);
    const QList<QWidget*> lines = window.findChildren<QWidget*>("fileLine");
    QCOMPARE(lines.size(), 3);
    const QList<QWidget*> order{
        startButtonOf(window), chooseFolder, chooseSlips, summary,  openFolder,
        saveMessages,          list,         lines[0],    lines[1], lines[2]};
    QCOMPARE(QApplication::focusWidget(), order[0]);
    for (int step = 1; step <= order.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), order[step % order.size()]);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), lines[2]);
    list->setFocus();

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
    slipChooser().slips = [&](QWidget*, const QString&, const QString&) {
        ++dialogs;
        return QStringList();
    };
    chooseSlips->setFocus();
    QTest::keyClick(chooseSlips, Qt::Key_Return);
    slipChooser() = saved;
    QCOMPARE(dialogs, 1);
    QCOMPARE(console.lines().count("Ready..."), 3);
    QVERIFY(summaryOf(window).contains(", press 3 · "));
}
