// Window tests: the home window's texts and button, and presses that run the removal pass in a
// temporary working folder holding the example slips.
#include "window/home_window.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <unistd.h>

namespace {

const QString doneSlip = QStringLiteral("assets/Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN.txt");
const QString newSlip = QStringLiteral("assets/Quorel EDI Week 42 2021-EDI-Pakbon_NIEUW.txt");
const QString cleanedSlip = QStringLiteral("assets/Quorel EDI Week 42 2021-EDI-Pakbon.txt");

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
        QVERIFY(!window.findChild<QPlainTextEdit*>("messages")->isVisible());
    }

    void buttonStaysInTheLowerRightCorner() {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        auto* button = window.findChild<QToolButton*>("startButton");
        QVERIFY(button);
        QCOMPARE(button->toolTip(), QStringLiteral("Increment"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Start"));
        QVERIFY(!button->icon().isNull());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (QSize size : {QSize(900, 600), QSize(480, 360)}) {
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
        StandardErrorCapture console;
        QTest::mouseClick(window.findChild<QToolButton*>("startButton"), Qt::LeftButton);
        const QStringList expected{"Not found: 8712345000998", "Ready..."};
        QCOMPARE(console.lines(), expected);
        auto* messages = window.findChild<QPlainTextEdit*>("messages");
        QVERIFY(messages->isVisible());
        QCOMPARE(messages->toPlainText(), expected.join('\n'));
        QCOMPARE(fileBytes(cleanedSlip), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
    }

    void failedPressReportsAndWindowStaysUsable() {
        MyApp app(*qApp);
        QWidget& window = app.homeWindow();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* button = window.findChild<QToolButton*>("startButton");
        auto* messages = window.findChild<QPlainTextEdit*>("messages");
        const QByteArray slip = fileBytes(newSlip);
        QVERIFY(QFile::remove(newSlip));

        StandardErrorCapture failedRun;
        QTest::mouseClick(button, Qt::LeftButton);
        const QString error = "Error: cannot open file '" + QDir::current().absoluteFilePath(newSlip) +
                              "': No such file or directory";
        QCOMPARE(failedRun.lines(), QStringList{error});
        QCOMPARE(messages->toPlainText(), error);
        QVERIFY(!QFile::exists(cleanedSlip));
        QVERIFY(window.isVisible());
        QVERIFY(button->isEnabled());

        QFile restored(newSlip);
        QVERIFY(restored.open(QIODevice::WriteOnly));
        restored.write(slip);
        restored.close();
        StandardErrorCapture secondRun;
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(secondRun.lines(), QStringList({"Not found: 8712345000998", "Ready..."}));
        QCOMPARE(messages->toPlainText(), QStringLiteral("Not found: 8712345000998\nReady..."));
        QCOMPARE(fileBytes(cleanedSlip), fileBytes(QStringLiteral(EXPECTED_CLEANED_FILE)));
    }

  private:
    QTemporaryDir folder_;
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
