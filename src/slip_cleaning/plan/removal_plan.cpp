// The removals, decided on line numbers.
#include "slip_cleaning/plan/removal_plan.hpp"

#include "slip_cleaning/memory/cache_prefetch.hpp"

#include <algorithm>

namespace slip_cleaning {

namespace {

[[noreturn]] void raiseLineError(const std::string& slipName, std::uint64_t lineIndex,
                                 const std::string& what) {
    throw SlipRangeError(lineErrorMessage(slipName, lineIndex, what));
}

// Positions of marked lines, in ascending order, read from the highest position down as the
// scan goes towards the start of the slip.
class DescendingPositions {
  public:
    DescendingPositions(std::vector<LineIndex>& positions, std::size_t begin, std::size_t end)
        : positions_(positions), begin_(begin), cursor_(end) {}

    // The highest position at or below `limit` whose line is still in the slip.
    LineIndex highestAtOrBelow(LineIndex limit, const RemovedLines& removed) {
        while (cursor_ > begin_ &&
               (positions_[cursor_ - 1] > limit || removed.isRemoved(positions_[cursor_ - 1]))) {
            --cursor_;
        }
        return cursor_ > begin_ ? positions_[cursor_ - 1] : noLine;
    }

  private:
    std::vector<LineIndex>& positions_;
    std::size_t begin_;
    std::size_t cursor_;
};

// Drops the positions of removed lines from positions[begin, end); returns the new end.
std::size_t dropRemoved(std::vector<LineIndex>& positions, std::size_t begin, std::size_t end,
                        const RemovedLines& removed) {
    std::size_t kept = begin;
    for (std::size_t i = begin; i < end; ++i) {
        if (!removed.isRemoved(positions[i])) {
            positions[kept++] = positions[i];
        }
    }
    return kept;
}

// The removals of a pass, decided entry by entry in the done slip's order, on the line
// numbers of the new slip's marked lines.
class RemovalDecider {
  public:
    RemovalDecider(const EntryTable& entries, std::span<const std::uint32_t> entrySequence,
                   MarkedLines& found, const std::string& slipName)
        : entries_(entries), entrySequence_(entrySequence), found_(found), slipName_(slipName),
          groups_(entries.size()), matchPositions_(groupMatches()),
          // The field counts are looked up by position, so the list of live malformed lines
          // is a copy that shrinks; the original stays whole.
          liveMalformed_(found.malformedLines), malformedEnd_(liveMalformed_.size()),
          removed_(found.lineCount, matchPositions_.size()) {}

    // Decides each entry in turn, printing "Not found: " for those that remove nothing.
    RemovedLines decideAll(const ConsolePrinter& print, RemovalCounts& counts,
                           const std::function<void()>& checkpoint) {
        constexpr std::size_t entriesPerCheckpoint = 1 << 14;
        for (std::size_t entry = 0; entry < entrySequence_.size(); ++entry) {
            if (checkpoint && entry % entriesPerCheckpoint == 0) {
                checkpoint();
            }
            prefetchFor(entry);
            const std::uint32_t id = entrySequence_[entry];
            const std::size_t removals = removeGroupsOf(id);
            counts.removedGroups += removals;
            if (removals == 0) {
                ++counts.notFound;
                std::u16string line(notFoundPrefix);
                line += entries_.keyOf(id);
                print(line);
            }
        }
        return std::move(removed_);
    }

  private:
    // An entry's matches are matchPositions_[begin, end), ascending by position.
    struct Group {
        LineIndex begin = 0;
        LineIndex end = 0;
    };

    // Matches grouped by entry, ascending by position within each group (a counting sort).
    // There are fewer matches than lines, so their indexes fit a line's type.
    std::vector<LineIndex> groupMatches() {
        for (const auto& match : found_.matches) {
            ++groups_[match.first].end;
        }
        LineIndex groupStart = 0;
        for (Group& group : groups_) {
            const LineIndex size = group.end;
            group.begin = group.end = groupStart;
            groupStart += size;
        }
        std::vector<LineIndex> positions(found_.matches.size());
        for (const auto& match : found_.matches) {
            positions[groups_[match.first].end++] = match.second;
        }
        found_.matches = {};
        return positions;
    }

    const LineIndex* highestMatch(std::size_t entry) const {
        const Group& group = groups_[entrySequence_[entry]];
        return group.end > group.begin ? &matchPositions_[group.end - 1] : nullptr;
    }

    // What deciding an entry reads is asked for some entries ahead, in steps, each once the
    // step before has fetched what it needs: the entry's group, then its highest match (or
    // its text, for an entry without one, which is printed), then the lines around that
    // match. Most entries have one match, at a line anywhere in the slip.
    void prefetchFor(std::size_t entry) const {
        constexpr std::size_t groupAhead = 12;
        constexpr std::size_t matchAhead = 6;
        constexpr std::size_t linesAhead = 2;
        const std::size_t count = entrySequence_.size();
        if (entry + groupAhead < count) {
            prefetchCacheLine(&groups_[entrySequence_[entry + groupAhead]]);
        }
        if (entry + matchAhead < count) {
            if (const LineIndex* match = highestMatch(entry + matchAhead)) {
                prefetchCacheLine(match);
            } else {
                entries_.prefetchKey(entrySequence_[entry + matchAhead]);
            }
        }
        if (entry + linesAhead < count) {
            if (const LineIndex* match = highestMatch(entry + linesAhead)) {
                removed_.prefetchGroupAround(*match);
            }
        }
    }

    // Scans the slip from its last line for the entry `id`, removing the group of each match
    // it meets; returns how many it removed.
    std::size_t removeGroupsOf(std::uint32_t id) {
        Group& group = groups_[id];
        DescendingPositions entryMatches(matchPositions_, group.begin, group.end);
        DescendingPositions malformed(liveMalformed_, 0, malformedEnd_);
        std::size_t removals = 0;
        // `position` is the line the scan looks at next; every line from there down to the
        // next match is looked at, so a malformed marked line above that match stops the pass.
        LineIndex position = removed_.last();
        while (position != noLine) {
            const LineIndex match = entryMatches.highestAtOrBelow(position, removed_);
            const LineIndex broken = malformed.highestAtOrBelow(position, removed_);
            if (broken != noLine && (match == noLine || broken > match)) {
                raiseMalformed(broken);
            }
            if (match == noLine) {
                break;
            }
            const LineIndex before = removed_.previous(match);
            if (before == noLine) {
                raiseLineError(slipName_, match,
                               "the item's marked line is the first line, so its group has no "
                               "line before it");
            }
            const LineIndex after = removed_.next(match);
            if (after == noLine) {
                raiseLineError(slipName_, match,
                               "the item's marked line is the last line, so its group has no "
                               "line after it");
            }
            // The line directly above the removed group is skipped.
            position = removed_.previous(removed_.previous(before));
            removed_.removeGroup(before, match, after);
            ++removals;
        }
        // Positions of lines that are gone are dropped, so that an entry listed many times, or
        // whose lines went with other entries' groups, doesn't walk over them again.
        group.end =
            static_cast<LineIndex>(dropRemoved(matchPositions_, group.begin, group.end, removed_));
        malformedEnd_ = dropRemoved(liveMalformed_, 0, malformedEnd_, removed_);
        return removals;
    }

    [[noreturn]] void raiseMalformed(LineIndex line) const {
        const std::vector<LineIndex>& malformedLines = found_.malformedLines;
        const auto at = std::lower_bound(malformedLines.begin(), malformedLines.end(), line);
        const std::size_t fields =
            found_.malformedFieldCounts[static_cast<std::size_t>(at - malformedLines.begin())];
        raiseLineError(slipName_, line, missingItemFieldReason(fields));
    }

    const EntryTable& entries_;
    const std::span<const std::uint32_t> entrySequence_;
    MarkedLines& found_;
    const std::string& slipName_;
    std::vector<Group> groups_;
    std::vector<LineIndex> matchPositions_;
    std::vector<LineIndex> liveMalformed_;
    std::size_t malformedEnd_;
    RemovedLines removed_;
};

} // namespace

RemovedLines decideRemovals(const EntryTable& entries, std::span<const std::uint32_t> entrySequence,
                            MarkedLines found, const ConsolePrinter& print,
                            const std::string& slipName, RemovalCounts& counts,
                            const std::function<void()>& checkpoint) {
    return RemovalDecider(entries, entrySequence, found, slipName)
        .decideAll(print, counts, checkpoint);
}

} // namespace slip_cleaning
