// Window tests: the one test object's set-up, and the program that runs it. The tests
// themselves are in window_*_test.cpp, by what they try.
#include "window_test.hpp"
#include "window_test_support.hpp"

#include "slip_choice_area.hpp"
#include "slip_chooser.hpp"

// The settings store in a folder of the test's own, not the user's.
void WindowTest::initTestCase() {
    QVERIFY(settings_.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_.path());
}

void WindowTest::init() {
    rememberSlips({});
    // Presses in a test follow each other at once; the tests of the moment set it themselves.
    MyHomePage::pressMoment() = 0;
    // The tests' slips are always just written: no "may still be arriving" unless a test asks.
    SlipChoiceArea::arrivalAge() = std::chrono::milliseconds(0);
    // A cleaned slip the tests wrote by hand is replaced as if the operator said so.
    slipChooser().confirmReplace = [](QWidget*, const QString&, const QString&) { return true; };
    QVERIFY(folder_.isValid());
    QVERIFY(QDir::setCurrent(folder_.path()));
    // Each test starts from the two fixed slips alone.
    for (const QString& folder : {QStringLiteral("assets"), QStringLiteral("week51")}) {
        QDir(folder).removeRecursively();
    }
    QDir().mkpath(QStringLiteral("assets"));
    QVERIFY(QFile::copy(QStringLiteral(EXAMPLE_ASSETS_DIR "/") + QFileInfo(doneSlip).fileName(),
                        doneSlip));
    QVERIFY(QFile::copy(QStringLiteral(EXAMPLE_ASSETS_DIR "/") + QFileInfo(newSlip).fileName(),
                        newSlip));
}

QTEST_MAIN(WindowTest)
