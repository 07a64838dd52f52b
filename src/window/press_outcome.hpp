// What the summary says before and after a press, in words and as an outcome: decided here,
// without widgets, and only shown by the window.
#pragma once

#include "slip_selection.hpp"
#include "window_colours.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

#include <QString>

#include <cstddef>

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

// A pass over `slips` that wrote its cleaned slip: removed (the tick), nothing removed, slips
// of two weeks, or slips cleaned already (warnings); whether it can be undone, or why not.
ShownOutcome writtenOutcome(const QString& pressedAt, const slip_cleaning::PassResult& result,
                            const slip_cleaning::SlipPaths& slips);
// A pass stopped on request. `earlierCleaned`: the full path of the cleaned slip from an
// earlier press, or "" where there is none.
ShownOutcome cancelledOutcome(const QString& pressedAt, const QString& earlierCleaned);
// A pass that failed with `what`; `hint` (what is missing, and what to do) follows, if any.
ShownOutcome failedOutcome(const QString& pressedAt, const QString& what,
                           const QString& earlierCleaned, const QString& hint);
