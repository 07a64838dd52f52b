// Window tests: the home window's texts and button, and presses that run the removal pass in a
// temporary working folder holding the example slips.
#include "window/home_window.hpp"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <unistd.h>

namespace {

const QString doneSlip = QStringLiteral("assets/Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN.txt");
const QString newSlip = QStringLiteral("assets/Quorel EDI Week 42 2021-EDI-Pakbon_NIEUW.txt");
const QString cleanedSlip = QStringLiteral("assets/Quorel EDI Week 42 2021-EDI-Pakbon.txt");

// The console lines the window shows, from its list.
QStringList shownLines(QWidget& window) {
    const QAbstractItemModel* model = window.findChild<QListView*>("messages")->model();
    QStringList lines;
    for (int row = 0; row < model->rowCount(); ++row) {
        lines << model->index(row, 0).data().toString();
    }
    return lines;
}

QString summaryOf(QWidget& window) { return window.findChild<QLabel*>("summary")->text(); }

// Which badge the summary shows: 1 success, 2 warning, 3 failure.
int outcomeOf(QWidget& window) {
    return window.findChild<QLabel*>("summary")->property("outcome").toInt();
}

QToolButton* startButtonOf(QWidget& window) {
    return window.findChild<QToolButton*>("startButton");
}

// A click as the window system delivers it: queued, not handled on the spot.
void postClick(QWidget* button) {
    const QPointF centre = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(centre);
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, centre, global,
                                                        Qt::LeftButton, Qt::LeftButton,
                                                        Qt::NoModifier));
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, centre, global,
                                                        Qt::LeftButton, Qt::NoButton,
                                                        Qt::NoModifier));
}

const QString pressTime = QStringLiteral("\\d\\d:\\d\\d:\\d\\d, press \\d+");

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFileBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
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

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        QVERIFY(folder_.isValid());
        QVERIFY(QDir::setCurrent(folder_.path()));
        QDir().mkpath(QStringLiteral("assets"));
        QFile::remove(doneSlip);
        QFile::remove(newSlip);
        QFile::remove(cleanedSlip);
        QVERIFY(QFile::copy(QStringLiteral(EXAMPLE_ASSETS_DIR "/") + QFileInfo(doneSlip).fileName(),
                            doneSlip));
        QVERIFY(QFile::copy(QStringLiteral(EXAMPLE_ASSETS_DIR "/") + QFileInfo(newSlip).fileName(),
                            newSlip));
    }

    void showsTitleAndTheThreeFiles() {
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
        QCOMPARE(texts,
                 QStringList({"GTIN entries source : assets/Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN.txt",
                              "Remove entries from: assets/Quorel EDI Week 42 2021-EDI-Pakbon_NIEUW.txt",
                              "Write as: assets/Quorel EDI Week 42 2021-EDI-Pakbon.txt"}));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!window.findChild<QWidget*>("outcomePanel")->isVisible());
        QCOMPARE(window.focusWidget(), startButtonOf(window));
    }

    void buttonStaysInTheLowerRightCorner() {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        auto* button = window.findChild<QToolButton*>("startButton");
        QVERIFY(button);
        QCOMPARE(button->toolTip(), QStringLiteral("Increment"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Start"));
        // The program's own icon, built in, for the window and the task bar.
        QCOMPARE(QApplication::windowIcon().availableSizes().size(), 8);
        QVERIFY(!QApplication::windowIcon().pixmap(48).isNull());
        QVERIFY(!button->icon().isNull());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (QSize size : {QSize(900, 600), QSize(560, 360)}) {
            window.resize(size);
            QTRY_COMPARE(button->parentWidget()->size(), size);
            const QPoint corner = button->mapTo(&window, button->rect().bottomRight());
            QCOMPARE(corner, QPoint(size.width() - 1 - 16, size.height() - 1 - 16));
            QVERIFY(button->isVisible());
        }
    }

    void pressWritesCleanedSlipAndReports() {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* lineAbove = window.findChildren<QLabel*>("fileLine").first();
        const QPoint before = lineAbove->mapTo(&window, QPoint(0, 0));
        StandardErrorCapture console;
        QTest::mouseClick(startButtonOf(window), Qt::LeftButton);
        const QStringList expected{"Not found: 8712345000998", "Ready..."};
        QCOMPARE(console.lines(), expected);
        QVERIFY(window.findChild<QListView*>("messages")->isVisible());
        QCOMPARE(shownLines(window), expected);
        QCOMPARE(fileBytes(cleanedSlip), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
        const QRegularExpression summary(
            "^" + pressTime + " · Removed 3 item groups · 1 not found · written to " +
            QRegularExpression::escape(QDir::current().absoluteFilePath(cleanedSlip)) + "$");
        QVERIFY2(summary.match(summaryOf(window)).hasMatch(), qPrintable(summaryOf(window)));
        QCOMPARE(outcomeOf(window), 1);
        // The file lines stay where they were when the outcome first appears.
        QCOMPARE(lineAbove->mapTo(&window, QPoint(0, 0)), before);
    }

    // The wrong week's done slip: the cleaned slip is written, but nothing was found in it.
    void nothingFoundIsMarkedForASecondLook() {
        QVERIFY(writeFileBytes(doneSlip,
                               QByteArray::fromHex("feff25a1007c0061007c0062007c0063007c0039")));
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        StandardErrorCapture console;
        QTest::mouseClick(startButtonOf(window), Qt::LeftButton);
        QCOMPARE(console.lines(), QStringList({"Not found: 9", "Ready..."}));
        QVERIFY2(summaryOf(window).contains(" · Removed 0 item groups · 1 not found · written to "),
                 qPrintable(summaryOf(window)));
        QCOMPARE(outcomeOf(window), 2);
    }

    void eachPressAnswersVisibly() {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        StandardErrorCapture console;
        QTest::mouseClick(startButtonOf(window), Qt::LeftButton);
        const QString first = summaryOf(window);
        QTest::mouseClick(startButtonOf(window), Qt::LeftButton);
        QVERIFY(summaryOf(window) != first);
        QVERIFY2(summaryOf(window).contains(", press 2 · "), qPrintable(summaryOf(window)));
        QCOMPARE(console.lines().count("Ready..."), 2);
    }

    void failedPressReportsAndWindowStaysUsable() {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* button = startButtonOf(window);
        const QByteArray slip = fileBytes(newSlip);
        QVERIFY(QFile::remove(newSlip));

        StandardErrorCapture failedRun;
        QTest::mouseClick(button, Qt::LeftButton);
        const QString reason = "cannot open file '" + QDir::current().absoluteFilePath(newSlip) +
                               "': No such file or directory";
        QCOMPARE(failedRun.lines(), QStringList{"Error: " + reason});
        QCOMPARE(shownLines(window), QStringList{"Error: " + reason});
        QVERIFY(!QFile::exists(cleanedSlip));
        QCOMPARE(outcomeOf(window), 3);
        QVERIFY2(QRegularExpression("^" + pressTime + " · Nothing was written: " +
                                    QRegularExpression::escape(reason) +
                                    ". There is no cleaned slip from an earlier press.$")
                     .match(summaryOf(window))
                     .hasMatch(),
                 qPrintable(summaryOf(window)));
        QVERIFY(window.isVisible());
        QVERIFY(button->isEnabled());
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

        QVERIFY(writeFileBytes(newSlip, slip));
        StandardErrorCapture secondRun;
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(secondRun.lines(), QStringList({"Not found: 8712345000998", "Ready..."}));
        QCOMPARE(shownLines(window), QStringList({"Not found: 8712345000998", "Ready..."}));
        QCOMPARE(fileBytes(cleanedSlip), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
        QCOMPARE(outcomeOf(window), 1);

        // A failure after a good press says that the earlier cleaned slip is still there.
        QVERIFY(QFile::remove(doneSlip));
        StandardErrorCapture thirdRun;
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY2(summaryOf(window).endsWith(
                     "The earlier cleaned slip " + QDir::current().absoluteFilePath(cleanedSlip) +
                     " is still there, unchanged."),
                 qPrintable(summaryOf(window)));
        QCOMPARE(fileBytes(cleanedSlip), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    // Impatient clicks while a pass runs are queued by the window system; they must not run
    // the pass again afterwards.
    void clicksQueuedDuringAPassAreDropped() {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        StandardErrorCapture console;
        for (int click = 0; click < 3; ++click) {
            postClick(startButtonOf(window));
        }
        QCoreApplication::processEvents(); // the first click runs the pass, the others wait
        QCoreApplication::processEvents();
        QCOMPARE(console.lines().count("Ready..."), 1);
        QVERIFY(summaryOf(window).contains(", press 1 · "));
        QVERIFY(startButtonOf(window)->isEnabled());
        // Once the pass is over, a click runs it again.
        StandardErrorCapture later;
        postClick(startButtonOf(window));
        QCoreApplication::processEvents();
        QCOMPARE(later.lines().count("Ready..."), 1);
    }

    void enterAndSpacePressTheButton_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void enterAndSpacePressTheButton() {
        QFETCH(int, key);
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        StandardErrorCapture console;
        QTest::keyClick(startButtonOf(window), Qt::Key(key));
        QCOMPARE(console.lines(), QStringList({"Not found: 8712345000998", "Ready..."}));
        QCOMPARE(window.focusWidget(), startButtonOf(window));
    }

    void missingAssetsFolderIsExplainedBeforeThePress() {
        QTemporaryDir elsewhere;
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.findChild<QWidget*>("outcomePanel")->isVisible());
        const QString working = QDir::current().absolutePath();
        QVERIFY2(summaryOf(window).startsWith("There is no assets folder in " + working + ","),
                 qPrintable(summaryOf(window)));
        QVERIFY(summaryOf(window).contains(working + "/assets"));
        QVERIFY(summaryOf(window).contains("Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN.txt"));
        QCOMPARE(outcomeOf(window), 2);
        QVERIFY(QDir::setCurrent(folder_.path()));
    }

    // At its smallest the window still shows every file line whole, clear of the button and
    // of the outcome panel.
    void minimumSizeKeepsEverythingApart() {
        QTemporaryDir elsewhere; // the hint for a missing assets folder fills the panel
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(1, 1);
        QTRY_COMPARE(window.size(), window.minimumSize());
        QVERIFY(window.minimumWidth() > 300 && window.minimumHeight() > 150);
        auto rectIn = [&](QWidget* w) { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); };
        const QRect button = rectIn(startButtonOf(window));
        const QRect panel = rectIn(window.findChild<QWidget*>("summaryFrame"));
        const QRect title = rectIn(window.findChild<QLabel*>("titleBar"));
        // The summary shows all its wrapped lines.
        auto* summary = window.findChild<QLabel*>("summary");
        QVERIFY2(summary->height() >= summary->heightForWidth(summary->width()),
                 qPrintable(QString("%1 < %2").arg(summary->height())
                                .arg(summary->heightForWidth(summary->width()))));
        QVERIFY(window.rect().contains(button));
        QVERIFY(!button.intersects(panel));
        for (QLabel* line : window.findChildren<QLabel*>("fileLine")) {
            const QRect r = rectIn(line);
            QVERIFY(window.rect().contains(r));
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
        QVERIFY(window.size().expandedTo(window.minimumSizeHint()) == window.size());
    }

  private:
    QTemporaryDir folder_;
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
