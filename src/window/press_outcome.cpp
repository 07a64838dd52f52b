// What the summary says after a press.
#include "press_outcome.hpp"

#include "slip_selection.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLocale>

#include <QStringList>

#include <algorithm>
#include <optional>
#include <string>

using window_colours::Outcome;

namespace {

// These functions belong to no QObject, so every text is looked up under the fixed context
// "PressOutcome". Existing translations are filed under that name and would no longer be found if
// it changed; a text without a translation comes back as written.
QString tr(const char* text) {
    return QCoreApplication::translate("PressOutcome", text);
}

// Only exactly 1 takes the singular, so 0 gives "0 item groups". The number goes through
// grouped(), so 1234 reads "1,234 item groups" in an English locale.
QString itemGroups(std::size_t count) {
    return count == 1 ? tr("1 item group") : tr("%1 item groups").arg(grouped(count));
}

// Slips cleaned already, none of the three files changed since: where next week's are.
ShownOutcome cleanedAlreadyGuidance(const Selection& shown) {
    // std::all_of is true for an empty range, so without the first test a selection with no pairs
    // would count as a folder that is all cleaned.
    const bool allCleaned =
        !shown.pairs.empty() && std::all_of(shown.pairs.begin(), shown.pairs.end(),
                                            [](const PairChoice& each) { return each.cleanedAt; });
    // Next week's slips: in a folder of their own (one folder a week), or saved beside
    // these (every week in one folder).
    QString nextWeek;
    // A known folder with an uncleaned pair wins over the general advice. Where there is none and
    // some pair here is still uncleaned, nextWeek stays empty and the text below simply ends after
    // its first sentence.
    if (!shown.nextWeekFolder.isEmpty()) {
        nextWeek = tr(" Next week's slips may be in %1, which holds a pair not cleaned yet: "
                      "press \"Choose folder…\" and pick it.")
                       .arg(shown.nextWeekFolder);
    } else if (allCleaned && shown.pairs.size() == 1) {
        // A single pair is taken as a sign of one folder a week, so the advice is to choose
        // another folder; with two or more, the next pair is expected in this one.
        nextWeek = tr(" Every pair in this folder is cleaned: for next week's slips, press "
                      "\"Choose folder…\" and pick next week's folder.");
    } else if (allCleaned) {
        nextWeek = tr(" Every pair in this folder is cleaned: next week's pair shows here "
                      "once its slips are saved in this folder.");
    }
    // cleanedAt is dereferenced without a test: guidanceFor calls this only once it has seen that
    // it is set.
    return {Outcome::warning,
            tr("These slips were cleaned already, %1, and none of the three files changed "
               "since: the cleaned slip is up to date, and a press cleans them once more.%2")
                .arg(shownTime(*shown.cleanedAt), nextWeek),
            {},
            false};
}

// What to check before a press where something about the slips shown calls for it: one that
// may still be arriving, two weeks, refused pairs beside them, copies of their slips.
std::optional<ShownOutcome> checkBeforePress(const Selection& shown) {
    // The first check that applies is the only one shown. A slip that may still be changing comes
    // first, since what the later checks find may change with it.
    if (shown.arriving) {
        const QString at = QDateTime::fromSecsSinceEpoch(
                               std::chrono::system_clock::to_time_t(shown.arriving->changedAt))
                               .toString(QStringLiteral("HH:mm:ss"));
        return ShownOutcome{
            Outcome::warning,
            tr("Check the slips before you press: %1 changed at %2, moments ago, and may "
               "still be being copied in or saved. Press once it is whole: a press now "
               "cleans it as it stands.")
                .arg(shownName(shown.arriving->slip), at),
            {},
            false};
    }
    // An empty string means the weeks do not clash. This only warns: the text says how to clean
    // them all the same, and nothing here holds a press back.
    if (const std::string weeks =
            slip_cleaning::weekMismatch(shown.slips.doneSlip, shown.slips.newSlip);
        !weeks.empty()) {
        return ShownOutcome{
            Outcome::warning,
            tr("Check the slips before you press: %1. Press the round + button, or Enter, to "
               "clean them all the same.")
                .arg(QString::fromStdString(weeks)),
            {},
            false};
    }
    if (!shown.refused.isEmpty()) {
        return ShownOutcome{
            Outcome::warning,
            tr("Check the slips before you press: %1. The press cleans the pair shown.")
                .arg(shown.refused.join(QStringLiteral("; "))),
            {},
            false};
    }
    if (!shown.copies.empty()) {
        QStringList copies;
        // File names alone, without their folders, keep the sentence short when several copies are
        // listed.
        for (const std::filesystem::path& copy : shown.copies) {
            copies << QString::fromStdString(copy.filename().string());
        }
        return ShownOutcome{
            Outcome::warning,
            tr("Check the slips before you press: %1 looks like a copy of a slip of this "
               "pair, and is not read; the press cleans the new slip %2. Rename the files if "
               "the copy is the one to clean.")
                .arg(copies.join(QStringLiteral(", ")), shownName(shown.slips.newSlip)),
            {},
            false};
    }
    // Nothing to check: guidanceFor goes on to its ready text.
    return std::nullopt;
}

} // namespace

// The order of the tests is the priority, and the first that holds gives the whole text: a hint
// hides everything about the slips, and slips cleaned already are reported without the checks of
// checkBeforePress, so a clash of weeks goes unmentioned for them. Only a selection that passes
// every test gets Outcome::ready.
ShownOutcome guidanceFor(const Selection& shown, const QString& hint) {
    if (!hint.isEmpty()) {
        return {Outcome::warning, hint, {}, false};
    }
    // The two fields only choose this branch; the reason in the text comes from noPair. It stands
    // before the hasSlips test so that these words win where both apply.
    if (!shown.vanishedPair.empty() || !shown.blockedByCopy.isEmpty()) {
        return {Outcome::warning, tr("Nothing is chosen now: %1.").arg(shown.noPair), {}, false};
    }
    if (!shown.hasSlips) {
        return {Outcome::warning,
                tr("There are no slips to clean: %1. Choose the folder that holds this week's "
                   "slips, or the two slips.")
                    .arg(shown.noPair),
                {},
                false};
    }
    if (!shown.wrongPair.isEmpty()) {
        return {Outcome::failure,
                tr("These slips are not a done slip and a new slip of one pair: %1. A press is "
                   "refused; choose the two slips again.")
                    .arg(shown.wrongPair),
                {},
                false};
    }
    if (shown.cleanedAt) {
        return cleanedAlreadyGuidance(shown);
    }
    if (std::optional<ShownOutcome> check = checkBeforePress(shown)) {
        return *check;
    }
    return {Outcome::ready,
            tr("Press the round + button, or Enter, to clean the new slip: the item groups that "
               "the done slip names are removed from it, and the result is written as the "
               "cleaned slip."),
            {},
            false};
}

// Uses the application's default locale. The cast picks the same toString overload whichever
// integer type std::size_t is on the platform.
QString grouped(std::size_t count) {
    return QLocale().toString(static_cast<qulonglong>(count));
}

// Needs report.result to be set, as it is dereferenced at once; Press::showReport comes here only
// for PressEnding::cleaned. One of three main texts is chosen, then a note on undo may be added to
// it.
ShownOutcome writtenOutcome(const QString& pressedAt, const slip_cleaning::PressReport& report) {
    const slip_cleaning::PassResult& result = *report.result;
    const slip_cleaning::RemovalCounts& counts = result.counts;
    const QString written =
        QDir::toNativeSeparators(QString::fromStdString(result.cleanedSlip.string()));
    ShownOutcome shown;
    shown.folder =
        QDir::toNativeSeparators(QString::fromStdString(result.cleanedSlip.parent_path().string()));
    shown.offerUndo = report.canUndo;
    const slip_cleaning::PassVerdict verdict = report.verdict;
    // The verdict is tested too, so that a repeated press that removed nothing falls to the next
    // branch: that nothing was removed matters more than that it was done before.
    if (report.cleanedAlreadyAt && verdict == slip_cleaning::PassVerdict::removed) {
        shown.outcome = Outcome::warning;
        shown.text =
            tr("%1 · Cleaned again: these very slips were cleaned already, %2, and had not "
               "changed since, so the cleaned slip %3 is written as it was (%4 removed). Is "
               "there a newer pair to clean?")
                .arg(pressedAt, shownTime(*report.cleanedAlreadyAt), written,
                     itemGroups(counts.removedGroups));
    } else if (verdict == slip_cleaning::PassVerdict::namesNoItems ||
               verdict == slip_cleaning::PassVerdict::noneFound) {
        // The core words the reason and the advice; the callback lets it write its counts with
        // this locale's separators, like the other numbers in the summary.
        const slip_cleaning::NothingRemoved nothing = slip_cleaning::nothingRemoved(
            counts, [](std::size_t count) { return grouped(count).toStdString(); });
        shown.outcome = Outcome::warning;
        shown.text = tr("%1 · Warning: %2, so nothing was removed: the cleaned slip, written to "
                        "%3, holds the new slip unchanged. %4")
                         .arg(pressedAt, QString::fromStdString(nothing.why), written,
                              QString::fromStdString(nothing.check));
    } else {
        // All four values go into one arg() call, which fills the places in a single pass: a path
        // that itself contains "%2" stays as it is, where chained calls could replace it. With 1
        // group removed and 2 not found it reads "Removed 1 item group · 2 not found".
        shown.text = tr("%1 · Removed %2 · %3 not found · written to %4")
                         .arg(pressedAt, itemGroups(counts.removedGroups), grouped(counts.notFound),
                              written);
        shown.outcome = Outcome::success;
        // Items were removed, but the names say the slips are of different weeks, or most
        // of the done slip's items are not in the new slip.
        if (!report.weeksDiffer.empty()) {
            // Either finding turns the success into a warning but keeps the counts before it. Both
            // end in the same question, so only one is added, and the difference in weeks goes
            // first.
            shown.outcome = Outcome::warning;
            shown.text += tr(" · Warning: %1. Is the done slip of the same week as the new slip?")
                              .arg(QString::fromStdString(report.weeksDiffer));
        } else if (report.mostItemsNotFound) {
            shown.outcome = Outcome::warning;
            shown.text += tr(" · Warning: %1 of the done slip's %2 items are not in the new slip. "
                             "Is the done slip of the same week as the new slip?")
                              .arg(grouped(counts.notFound), grouped(counts.entries));
        }
    }
    // Whether it can be undone, said where it can't be.
    if (!report.canUndo && !report.earlierNotKept.empty()) {
        // Added after whichever text was chosen above. Where undo is impossible but no reason is
        // given, nothing is said and only the missing offer shows it.
        shown.text += QLatin1Char(' ') + tr("(%1, so this press can't be undone.)")
                                             .arg(QString::fromStdString(report.earlierNotKept));
    }
    return shown;
}

// A relative path is resolved against the current folder, so that the operator sees the full
// place; an absolute one stays as it is. Whether the file exists is not looked at.
ShownOutcome keptOutcome(const std::filesystem::path& cleanedSlip) {
    const QString cleaned = QDir::toNativeSeparators(
        QDir::current().absoluteFilePath(QString::fromStdString(cleanedSlip.string())));
    return {Outcome::warning,
            tr("Nothing was cleaned: the cleaned slip %1 was kept as it is.").arg(cleaned),
            {},
            false};
}

// The path is made absolute and "." and ".." are folded by text alone: "week/../out.txt" under
// /data becomes "/data/out.txt". There is no full stop at the end, because errorLine continues the
// sentence.
std::string folderBusyReason(const std::filesystem::path& cleanedSlip) {
    return "another run (slip-clean, or a window of another user's) is cleaning into the "
           "folder of '" +
           std::filesystem::absolute(cleanedSlip).lexically_normal().string() + "' right now";
}

// Press::start runs this on the pass's thread and keeps the result, which failedOutcome later sets
// in the middle of a sentence and closes with a full stop. The lines therefore end without one.
std::string errorLine(const slip_cleaning::PressReport& report,
                      const slip_cleaning::SlipPaths& slips) {
    if (!report.failure) {
        return {};
    }
    // For a busy folder the failure's own message is dropped and the reason is built from the
    // cleaned slip's path; a wrong pair keeps its message and adds that nothing was read. Other
    // kinds pass through unchanged.
    switch (report.failure->kind) {
    case slip_cleaning::PassFailure::anotherRunBusy:
        return folderBusyReason(slips.cleanedSlip) +
               "; nothing was read or written. Press again once it is done";
    case slip_cleaning::PassFailure::notAPair:
        return report.failure->message + "; nothing was read";
    default:
        return report.failure->message;
    }
}

// An empty earlierCleaned chooses the second text. Press::earlierCleanedSlip gives a path only if
// the file exists at that moment, so the first text names a file that was just found.
ShownOutcome cancelledOutcome(const QString& pressedAt, const QString& earlierCleaned) {
    return {Outcome::warning,
            !earlierCleaned.isEmpty()
                ? tr("%1 · Cancelled: nothing was written; the earlier cleaned slip %2 is "
                     "unchanged.")
                      .arg(pressedAt, earlierCleaned)
                : tr("%1 · Cancelled: nothing was written; there is no cleaned slip from an "
                     "earlier press.")
                      .arg(pressedAt),
            {},
            false};
}

ShownOutcome failedOutcome(const QString& pressedAt, const QString& what,
                           const QString& earlierCleaned, const QString& hint) {
    const QString earlier =
        !earlierCleaned.isEmpty()
            ? tr("The earlier cleaned slip %1 is still there, unchanged.").arg(earlierCleaned)
            : tr("There is no cleaned slip from an earlier press.");
    // One arg() call again, because both the failure's words and the earlier sentence may carry
    // paths with a percent sign and a digit.
    QString text = tr("%1 · Nothing was written: %2. %3").arg(pressedAt, what, earlier);
    // The hint gets a line of its own, apart from what happened; an empty one leaves no blank line
    // behind.
    if (!hint.isEmpty()) {
        text += QLatin1Char('\n') + hint;
    }
    return {Outcome::failure, text, {}, false};
}
