// What the summary says before and after a press, in words and as an outcome: decided here,
// without widgets, and only shown by the window.
#pragma once

#include "slip_selection.hpp"
#include "window_colours.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

#include <QString>

#include <cstddef>
#include <filesystem>
#include <string>

struct ShownOutcome {
    window_colours::Outcome outcome = window_colours::Outcome::ready;
    QString text;
    QString folder;         // a folder the summary offers to open, or ""
    bool offerUndo = false; // the press kept the cleaned slip it replaced
};

// Before a press: what the button does for the slips `shown`, or what to check first (slips
// cleaned already, two weeks, a copy beside them), or why there is nothing to press on; `hint`
// (a problem of the command line, a missing assets folder) where there is one.
ShownOutcome guidanceFor(const Selection& shown, const QString& hint);

// A count as the operator's language writes numbers: "430,407" or "430.407".
QString grouped(std::size_t count);

// A press that wrote its cleaned slip: removed (the tick), nothing removed, slips of two weeks,
// or slips cleaned already (warnings); whether it can be undone, or why not.
ShownOutcome writtenOutcome(const QString& pressedAt, const slip_cleaning::PressReport& report);
// A press that left the cleaned slip `cleanedSlip` as it is, since replacing it was not agreed.
ShownOutcome keptOutcome(const std::filesystem::path& cleanedSlip);

// Why a press or an undo left the slips alone: another run holds the lock of the folder of
// `cleanedSlip`.
std::string folderBusyReason(const std::filesystem::path& cleanedSlip);
// The words of the "Error: " line of a press over `slips` that failed, or that wrote the
// cleaned slip but could not flush its folder; "" for any other.
std::string errorLine(const slip_cleaning::PressReport& report,
                      const slip_cleaning::SlipPaths& slips);
// A pass stopped on request. `earlierCleaned`: the full path of the cleaned slip from an
// earlier press, or "" where there is none.
ShownOutcome cancelledOutcome(const QString& pressedAt, const QString& earlierCleaned);
// A pass that failed with `what`; `hint` (what is missing, and what to do) follows, if any.
ShownOutcome failedOutcome(const QString& pressedAt, const QString& what,
                           const QString& earlierCleaned, const QString& hint);
