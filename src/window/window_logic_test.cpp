// Window tests without widgets: which pair a folder offers, what is kept for the next start,
// and what the summary says before and after a press, as plain functions.
#include "window_test.hpp"
#include "window_test_support.hpp"

#include "press_outcome.hpp"
#include "slip_selection.hpp"

#include <QDateTime>

namespace {

// Takes the lines a pass prints and drops them: the tests below check the files' effect on the
// selection, not the console text.
const slip_cleaning::ConsolePrinter ignoreLines = [](std::u16string_view) {};

// The sign is checked before the cast: an index of -1 turned into std::size_t would be a huge
// number, far past the end of `pairs`. No choice gives a null QString, so a test compares with
// QString() to say that nothing is chosen.
QString chosenName(const Selection& selection) {
    return selection.chosen < 0
               ? QString()
               : QString::fromStdString(
                     selection.pairs[static_cast<std::size_t>(selection.chosen)].pair.name);
}

} // namespace

// The newest pair not cleaned yet, unless the one in view is still there (and none where it
// is gone); the newest where every pair is cleaned.
void WindowTest::folderOffersTheNewestPairNotCleaned() {
    QTemporaryDir folder;
    for (const char* week : {"W50", "W51", "W52"}) {
        QVERIFY(copyExampleSlipsAs(folder.filePath(week)));
    }
    // The new slips' times are set apart by hand, 30, 20 and 10 minutes back, because copies made
    // in one loop could carry nearly the same time. W52 is then plainly the newest and W50 the
    // oldest.
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(savedAt(folder.filePath("W50_NIEUW.txt"), now.addSecs(-1800)));
    QVERIFY(savedAt(folder.filePath("W51_NIEUW.txt"), now.addSecs(-1200)));
    QVERIFY(savedAt(folder.filePath("W52_NIEUW.txt"), now.addSecs(-600)));
    // Runs a real pass over one pair, writing "<week>.txt" beside its two slips. `slipsNamed` is
    // called afresh after it, as a Selection taken earlier is a plain value in this test and keeps
    // what it found then.
    const auto clean = [&](const char* week) {
        const QString name = folder.filePath(week);
        slip_cleaning::cleanPackingSlip({(name + "_GEDAAN.txt").toStdString(),
                                         (name + "_NIEUW.txt").toStdString(),
                                         (name + ".txt").toStdString()},
                                        ignoreLines);
    };
    const QStringList named{folder.path()};
    QCOMPARE(chosenName(slipsNamed(named)), QStringLiteral("W52"));
    clean("W52");
    const Selection afterOne = slipsNamed(named);
    // With W52 cleaned, the choice moves to the next newest, W51, though W52 stays in the list.
    QCOMPARE(chosenName(afterOne), QStringLiteral("W51"));
    QCOMPARE(afterOne.pairs.size(), std::size_t{3});
    // Being cleaned does not move a pair: W52 is still at index 0 with a cleaning time, and W51 at
    // index 1 has none.
    QVERIFY(afterOne.pairs[0].cleanedAt && !afterOne.pairs[1].cleanedAt);
    // The second argument names the pair in view, and it outranks the rule of the newest not
    // cleaned: W52 stays chosen although W51 still waits.
    QCOMPARE(chosenName(slipsNamed(named, "W52")), QStringLiteral("W52")); // the one in view
    // The one in view gone: no other pair takes its place unseen, and the list stays to pick.
    const Selection gone = slipsNamed(named, "W49");
    QCOMPARE(chosenName(gone), QString());
    // Without a chosen pair there is nothing to press on, even with three pairs listed.
    QVERIFY(!gone.hasSlips);
    QCOMPARE(gone.pairs.size(), std::size_t{3});
    QVERIFY2(guidanceFor(gone, {}).text.startsWith(
                 "Nothing is chosen now: the pair \"W49\" that was shown is gone from "),
             qPrintable(guidanceFor(gone, {}).text));
    // W50 is cleaned last on purpose of the check below: W52 is chosen again, so "newest" goes by
    // the slips' times and not by the latest cleaning.
    clean("W51");
    clean("W50");
    const Selection allCleaned = slipsNamed(named);
    QCOMPARE(chosenName(allCleaned), QStringLiteral("W52"));
    QVERIFY(allCleaned.cleanedAt);
    QVERIFY(guidanceFor(allCleaned, {}).text.contains("Every pair in this folder is cleaned"));
    QCOMPARE(guidanceFor(allCleaned, {}).outcome, Outcome::warning);
}

// One folder a week: the folder above lists the weeks' pairs, the newest not cleaned chosen;
// a week's folder whose pair is cleaned points at the folder beside it with next week's
// pair; a folder of all weeks says next week's pair will show in it.
void WindowTest::weekFoldersAreListedAndNextWeekIsPointedAt() {
    QTemporaryDir pakbonnen;
    QDir(pakbonnen.path()).mkpath("Week 41");
    QDir(pakbonnen.path()).mkpath("Week 42");
    const QString week41 = pakbonnen.filePath("Week 41/Quorel EDI Week 41 2026-EDI-Pakbon");
    const QString week42 = pakbonnen.filePath("Week 42/Quorel EDI Week 42 2026-EDI-Pakbon");
    QVERIFY(copyExampleSlipsAs(week41));
    QVERIFY(copyExampleSlipsAs(week42));

    // The folder itself holds no slips, just the two week folders, so the pairs come from one
    // level down and `pairsInSubfolders` says so.
    const Selection above = slipsNamed({pakbonnen.path()});
    QVERIFY(above.pairsInSubfolders);
    QCOMPARE(above.pairs.size(), std::size_t{2});
    // A pair found in a subfolder carries that subfolder in its name, while the path to write,
    // checked next, is the full one.
    QCOMPARE(chosenName(above), QStringLiteral("Week 42/Quorel EDI Week 42 2026-EDI-Pakbon"));
    QCOMPARE(QString::fromStdString(above.slips.cleanedSlip.string()), week42 + ".txt");

    // Cleans week 41 and leaves week 42 waiting, the state in which week 41's own folder has
    // nothing new to offer and the folder beside it has.
    slip_cleaning::cleanPackingSlip({(week41 + "_GEDAAN.txt").toStdString(),
                                     (week41 + "_NIEUW.txt").toStdString(),
                                     (week41 + ".txt").toStdString()},
                                    ignoreLines);
    const Selection lastWeek = slipsNamed({pakbonnen.filePath("Week 41")});
    QCOMPARE(lastWeek.nextWeekFolder, pakbonnen.filePath("Week 42"));
    QVERIFY2(guidanceFor(lastWeek, {})
                 .text.contains("Next week's slips may be in " + pakbonnen.filePath("Week 42")),
             qPrintable(guidanceFor(lastWeek, {}).text));

    // Every week in one folder, all cleaned: next week's pair will show there.
    QTemporaryDir oneFolder;
    for (const char* week : {"W41", "W42"}) {
        const QString name = oneFolder.filePath(week);
        QVERIFY(copyExampleSlipsAs(name));
        slip_cleaning::cleanPackingSlip({(name + "_GEDAAN.txt").toStdString(),
                                         (name + "_NIEUW.txt").toStdString(),
                                         (name + ".txt").toStdString()},
                                        ignoreLines);
    }
    const Selection allWeeks = slipsNamed({oneFolder.path()});
    // With no folder to point at, the guidance names this same folder as the place where the next
    // pair will appear.
    QVERIFY(allWeeks.nextWeekFolder.isEmpty());
    QVERIFY2(
        guidanceFor(allWeeks, {})
            .text.contains("next week's pair shows here once its slips are saved in this folder"),
        qPrintable(guidanceFor(allWeeks, {}).text));
}

// The test creates none of these paths, so the expected results rest on the names alone. A folder
// is kept for two slips that share both folder and name up to the ending; otherwise the two paths
// are kept as given.
void WindowTest::rememberedChoiceIsTheFolderOfAPair_data() {
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("a pair") << QStringList{"/w/X_GEDAAN.txt", "/w/X_NIEUW.txt"}
                            << QStringList{"/w"};
    // The order of the two slips makes no difference to a pair: both ways round give "/w".
    QTest::newRow("a pair, new first")
        << QStringList{"/w/X_NIEUW.txt", "/w/X_GEDAAN.txt"} << QStringList{"/w"};
    // Same folder, but X and Y are not one pair: keeping just "/w" would lose which two slips were
    // picked.
    QTest::newRow("two weeks") << QStringList{"/w/X_GEDAAN.txt", "/w/Y_NIEUW.txt"}
                               << QStringList{"/w/X_GEDAAN.txt", "/w/Y_NIEUW.txt"};
    // The same name X in two folders is no pair either, as no single folder holds both slips.
    QTest::newRow("two folders") << QStringList{"/a/X_GEDAAN.txt", "/b/X_NIEUW.txt"}
                                 << QStringList{"/a/X_GEDAAN.txt", "/b/X_NIEUW.txt"};
    QTest::newRow("other names") << QStringList{"/w/done.txt", "/w/new.txt"}
                                 << QStringList{"/w/done.txt", "/w/new.txt"};
    QTest::newRow("a folder") << QStringList{"/w"} << QStringList{"/w"};
}

void WindowTest::rememberedChoiceIsTheFolderOfAPair() {
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, kept);
    QCOMPARE(rememberedChoice(chosen), kept);
}

// What a written cleaned slip says, by what the pass found.
void WindowTest::writtenOutcomeSaysWhatThePassDid_data() {
    QTest::addColumn<slip_cleaning::PassResult>("result");
    // The outcome is held as an int: each row casts the enum going in, and the test casts the
    // shown one before it compares.
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("says");
    QTest::addColumn<bool>("undo");
    slip_cleaning::PassResult removed;
    // In order: the done slip's items, the groups removed, the items not found. Here 4 = 3 + 1,
    // and one item missing out of four is still a success.
    removed.counts = {4, 3, 1};
    removed.cleanedSlip = "/w/X.txt";
    removed.earlierKept = true;
    QTest::newRow("removed") << removed << int(Outcome::success)
                             << "12:00:00, press 1 · Removed 3 item groups · 1 not found · "
                                "written to /w/X.txt"
                             << true;
    // The later rows start as copies of `removed` and change just what they are about. Here the
    // counts stay the same, so the earlier cleaning alone turns the success into a warning.
    slip_cleaning::PassResult again = removed;
    again.alreadyCleanedAt = std::chrono::system_clock::now();
    QTest::newRow("cleaned already") << again << int(Outcome::warning)
                                     << "12:00:00, press 1 · Cleaned again: these very slips were "
                                        "cleaned already"
                                     << true;
    // Nothing removed is a warning, yet the slip was written and the earlier version kept, so undo
    // is still offered.
    slip_cleaning::PassResult nothing = removed;
    nothing.counts = {2, 0, 2};
    QTest::newRow("none found") << nothing << int(Outcome::warning)
                                << "12:00:00, press 1 · Warning: none of the done slip's 2 items "
                                   "are in the new slip"
                                << true;
    // 100,010 items = 10 removed + 100,000 not found. The expected text goes through `grouped` as
    // well, so the row does not fix how thousands are separated; %1 stands twice and one argument
    // fills both places.
    slip_cleaning::PassResult mostNotFound = removed;
    mostNotFound.counts = {100'010, 10, 100'000};
    QTest::newRow("most not found")
        << mostNotFound << int(Outcome::warning)
        << QString("12:00:00, press 1 · Removed 10 item groups · %1 not found · written to "
                   "/w/X.txt · Warning: %1 of the done slip's %2 items are not in the new slip")
               .arg(grouped(100'000), grouped(100'010))
        << true;
    // A missing earlier version leaves the outcome a success; it withdraws the undo and adds the
    // reason in brackets. The reason carries no full stop of its own, since the sentence goes on
    // after it.
    slip_cleaning::PassResult notKept = removed;
    notKept.earlierKept = false;
    notKept.earlierNotKept = "no earlier version of '/w/X.txt' is kept: its file system can't "
                             "link files";
    QTest::newRow("not kept") << notKept << int(Outcome::success)
                              << "12:00:00, press 1 · Removed 3 item groups · 1 not found · "
                                 "written to /w/X.txt (no earlier version of '/w/X.txt' is kept: "
                                 "its file system can't link files, so this press can't be "
                                 "undone.)"
                              << false;
}

// Each row's result passes through `reportOfPass` and then `writtenOutcome`, so both steps are
// tested together. The type given to each QFETCH must be the one its column was added with, or the
// fetch fails at run time.
void WindowTest::writtenOutcomeSaysWhatThePassDid() {
    QFETCH(slip_cleaning::PassResult, result);
    QFETCH(int, outcome);
    QFETCH(QString, says);
    QFETCH(bool, undo);
    const ShownOutcome shown = writtenOutcome(
        QStringLiteral("12:00:00, press 1"),
        slip_cleaning::reportOfPass(result, {"/w/X_GEDAAN.txt", "/w/X_NIEUW.txt", "/w/X.txt"}));
    QCOMPARE(int(shown.outcome), outcome);
    // The expected text is a beginning, not the whole: what follows it, such as further advice, is
    // not checked here.
    QVERIFY2(shown.text.startsWith(says), qPrintable(shown.text));
    QCOMPARE(shown.offerUndo, undo);
    // The folder shown is the one holding the cleaned slip: "/w" for "/w/X.txt", in warnings as in
    // successes.
    QCOMPARE(shown.folder, QStringLiteral("/w"));
}
