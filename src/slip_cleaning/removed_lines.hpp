// The lines that the removals took out of the new slip.
#pragma once

#include "line_map.hpp"

#include <vector>

namespace slip_cleaning {

// The lines removed so far, as maximal runs of consecutive positions in the file. The line
// above or below any line still in the slip is then found in O(1) with one bit a line and
// memory for the runs only: no per-line list.
class RemovedLines {
  public:
    explicit RemovedLines(std::size_t count)
        : removed_(count, false), count_(static_cast<LineIndex>(count)),
          last_(count == 0 ? noLine : static_cast<LineIndex>(count - 1)) {}

    LineIndex last() const { return last_; }
    LineIndex count() const { return count_; }
    bool isRemoved(LineIndex line) const { return removed_[line]; }

    // The nearest line above `line` that is still in the slip.
    LineIndex previous(LineIndex line) const {
        if (line == noLine || line == 0) {
            return noLine;
        }
        LineIndex above = line - 1;
        if (removed_[above]) {
            above = runStartByEnd_.at(above);
            return above == 0 ? noLine : above - 1;
        }
        return above;
    }

    // The nearest line below `line` that is still in the slip.
    LineIndex next(LineIndex line) const {
        LineIndex below = line + 1;
        if (below == count_) {
            return noLine;
        }
        if (removed_[below]) {
            below = runEndByStart_.at(below) + 1;
            return below == count_ ? noLine : below;
        }
        return below;
    }

    // Removes the lines first, middle and last, which follow each other in the slip; any lines
    // between them are removed already.
    void removeGroup(LineIndex first, LineIndex middle, LineIndex last) {
        removed_[first] = removed_[middle] = removed_[last] = true;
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
        if (runStart > 0 && removed_[runStart - 1]) {
            runStart = runStartByEnd_.at(runStart - 1);
            runStartByEnd_.erase(first - 1);
        }
        if (runEnd + 1 < count_ && removed_[runEnd + 1]) {
            runEnd = runEndByStart_.at(runEnd + 1);
            runEndByStart_.erase(last + 1);
        }
        runStartByEnd_.set(runEnd, runStart);
        runEndByStart_.set(runStart, runEnd);
        if (runEnd + 1 == count_) {
            last_ = runStart == 0 ? noLine : runStart - 1;
        }
    }

  private:
    std::vector<bool> removed_;
    LineMap runStartByEnd_;
    LineMap runEndByStart_;
    LineIndex count_;
    LineIndex last_;
};

} // namespace slip_cleaning
