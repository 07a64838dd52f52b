// The lines that the removals took out of the new slip.
#pragma once

#include "slip_cleaning/memory/cache_prefetch.hpp"
#include "slip_cleaning/plan/line_bits.hpp"
#include "slip_cleaning/plan/line_map.hpp"

#include <cstdint>

namespace slip_cleaning {

// The lines removed so far, as maximal runs of consecutive positions in the file. The line
// above or below any line still in the slip is then found in O(1) with one bit a line and
// memory for the runs only: no per-line list.
class RemovedLines {
  public:
    // `count` lines, of which groups around at most `mostGroups` marked lines will be removed.
    explicit RemovedLines(std::size_t count, std::size_t mostGroups = 0)
        : removed_(count), last_(count == 0 ? noLine : static_cast<LineIndex>(count - 1)) {
        // Each removal adds one run at most.
        runStartByEnd_.reserve(mostGroups);
        runEndByStart_.reserve(mostGroups);
    }

    LineIndex last() const { return last_; }
    LineIndex count() const { return removed_.count(); }
    bool isRemoved(LineIndex line) const { return removed_.has(line); }
    // The removed lines, one bit a line.
    const LineBits& lines() const { return removed_; }

    // Asks the processor to fetch what removing the group around the marked line `line` will
    // most likely read and write: its bits, and where the runs that start above it and end
    // below it go.
    void prefetchGroupAround(LineIndex line) const {
        prefetchCacheLine(removed_.wordOf(line));
        runEndByStart_.prefetch(line - 1);
        runStartByEnd_.prefetch(line + 1);
    }

    // The nearest line above `line` that is still in the slip.
    LineIndex previous(LineIndex line) const {
        if (line == noLine || line == 0) {
            return noLine;
        }
        LineIndex above = line - 1;
        if (isRemoved(above)) {
            above = runStartByEnd_.at(above);
            return above == 0 ? noLine : above - 1;
        }
        return above;
    }

    // The nearest line below `line` that is still in the slip.
    LineIndex next(LineIndex line) const {
        LineIndex below = line + 1;
        if (below == count()) {
            return noLine;
        }
        if (isRemoved(below)) {
            below = runEndByStart_.at(below) + 1;
            return below == count() ? noLine : below;
        }
        return below;
    }

    // Removes the lines first, middle and last, which follow each other in the slip; any lines
    // between them are removed already.
    void removeGroup(LineIndex first, LineIndex middle, LineIndex last) {
        markRemoved(first);
        markRemoved(middle);
        markRemoved(last);
        // Runs between the three lines become part of the new run.
        if (middle > first + 1) {
            runEndByStart_.erase(first + 1);
            runStartByEnd_.erase(middle - 1);
        }
        if (last > middle + 1) {
            runEndByStart_.erase(middle + 1);
            runStartByEnd_.erase(last - 1);
        }
        LineIndex runStart = first;
        LineIndex runEnd = last;
        if (runStart > 0 && isRemoved(runStart - 1)) {
            runStart = runStartByEnd_.at(runStart - 1);
            runStartByEnd_.erase(first - 1);
        }
        if (runEnd + 1 < count() && isRemoved(runEnd + 1)) {
            runEnd = runEndByStart_.at(runEnd + 1);
            runEndByStart_.erase(last + 1);
        }
        runStartByEnd_.set(runEnd, runStart);
        runEndByStart_.set(runStart, runEnd);
        if (runEnd + 1 == count()) {
            last_ = runStart == 0 ? noLine : runStart - 1;
        }
    }

  private:
    void markRemoved(LineIndex line) { removed_.add(line); }

    LineBits removed_; // a bit a line
    LineMap runStartByEnd_;
    LineMap runEndByStart_;
    LineIndex last_;
};

} // namespace slip_cleaning
