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

} // namespace

RemovedLines decideRemovals(const EntryTable& entries, std::span<const std::uint32_t> entrySequence,
                            MarkedLines found, const ConsolePrinter& print,
                            const std::string& slipName, RemovalCounts& counts,
                            const std::function<void()>& checkpoint) {
    // Matches grouped by entry, ascending by position within each group (a counting sort):
    // an entry's are matchPositions[begin, end). There are fewer matches than lines, so their
    // indexes fit a line's type.
    struct Group {
        LineIndex begin = 0;
        LineIndex end = 0;
    };
    std::vector<Group> groups(entries.size());
    for (const auto& match : found.matches) {
        ++groups[match.first].end;
    }
    LineIndex groupStart = 0;
    for (Group& group : groups) {
        const LineIndex size = group.end;
        group.begin = group.end = groupStart;
        groupStart += size;
    }
    std::vector<LineIndex> matchPositions(found.matches.size());
    for (const auto& match : found.matches) {
        matchPositions[groups[match.first].end++] = match.second;
    }
    const std::size_t mostGroups = found.matches.size();
    found.matches = {};

    std::vector<LineIndex>& malformedLines = found.malformedLines;
    auto raiseMalformed = [&](LineIndex line) {
        const auto at = std::lower_bound(malformedLines.begin(), malformedLines.end(), line);
        const std::size_t fields =
            found.malformedFieldCounts[static_cast<std::size_t>(at - malformedLines.begin())];
        raiseLineError(slipName, line, missingItemFieldReason(fields));
    };
    // The field counts are looked up by position, so the list of live malformed lines is a
    // copy that shrinks; the original stays whole.
    std::vector<LineIndex> liveMalformed = malformedLines;

    RemovedLines removed(found.lineCount, mostGroups);
    std::size_t malformedEnd = liveMalformed.size();
    // What deciding an entry reads is asked for some entries ahead, in steps, each once the
    // step before has fetched what it needs: the entry's group, then its highest match (or
    // its text, for an entry without one, which is printed), then the lines around that
    // match. Most entries have one match, at a line anywhere in the slip.
    constexpr std::size_t groupAhead = 12;
    constexpr std::size_t matchAhead = 6;
    constexpr std::size_t linesAhead = 2;
    auto highestMatch = [&](std::size_t entry) -> const LineIndex* {
        const Group& group = groups[entrySequence[entry]];
        return group.end > group.begin ? &matchPositions[group.end - 1] : nullptr;
    };
    constexpr std::size_t entriesPerCheckpoint = 1 << 14;
    for (std::size_t entry = 0; entry < entrySequence.size(); ++entry) {
        if (checkpoint && entry % entriesPerCheckpoint == 0) {
            checkpoint();
        }
        if (entry + groupAhead < entrySequence.size()) {
            prefetchCacheLine(&groups[entrySequence[entry + groupAhead]]);
        }
        if (entry + matchAhead < entrySequence.size()) {
            if (const LineIndex* match = highestMatch(entry + matchAhead)) {
                prefetchCacheLine(match);
            } else {
                entries.prefetchKey(entrySequence[entry + matchAhead]);
            }
        }
        if (entry + linesAhead < entrySequence.size()) {
            if (const LineIndex* match = highestMatch(entry + linesAhead)) {
                removed.prefetchGroupAround(*match);
            }
        }
        const std::uint32_t id = entrySequence[entry];
        Group& group = groups[id];
        DescendingPositions entryMatches(matchPositions, group.begin, group.end);
        DescendingPositions malformed(liveMalformed, 0, malformedEnd);
        std::size_t removals = 0;
        // `position` is the line the scan looks at next; every line from there down to the
        // next match is looked at, so a malformed marked line above that match stops the pass.
        LineIndex position = removed.last();
        while (position != noLine) {
            LineIndex match = entryMatches.highestAtOrBelow(position, removed);
            LineIndex broken = malformed.highestAtOrBelow(position, removed);
            if (broken != noLine && (match == noLine || broken > match)) {
                raiseMalformed(broken);
            }
            if (match == noLine) {
                break;
            }
            LineIndex before = removed.previous(match);
            if (before == noLine) {
                raiseLineError(slipName, match,
                               "the item's marked line is the first line, so its group has no "
                               "line before it");
            }
            LineIndex after = removed.next(match);
            if (after == noLine) {
                raiseLineError(slipName, match,
                               "the item's marked line is the last line, so its group has no "
                               "line after it");
            }
            // The line directly above the removed group is skipped.
            position = removed.previous(removed.previous(before));
            removed.removeGroup(before, match, after);
            ++removals;
        }
        counts.removedGroups += removals;
        if (removals == 0) {
            ++counts.notFound;
            std::u16string line(notFoundPrefix);
            line += entries.keyOf(id);
            print(line);
        }
        // Positions of lines that are gone are dropped, so that an entry listed many times, or
        // whose lines went with other entries' groups, doesn't walk over them again.
        group.end =
            static_cast<LineIndex>(dropRemoved(matchPositions, group.begin, group.end, removed));
        malformedEnd = dropRemoved(liveMalformed, 0, malformedEnd, removed);
    }
    return removed;
}

} // namespace slip_cleaning
