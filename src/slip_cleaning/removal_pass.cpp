// The removal pass: cleans the new slip of the item groups that the done slip names.
#include "removal_pass.hpp"

#include "slip_file.hpp"

#include <cstdint>
#include <limits>
#include <unordered_map>

namespace slip_cleaning {

namespace {

using LineIndex = std::uint32_t;
constexpr LineIndex noLine = std::numeric_limits<LineIndex>::max();

[[noreturn]] void raiseLineError(const std::string& slipName, std::size_t lineIndex,
                                 const std::string& what) {
    throw SlipRangeError(slipName + ", line " + std::to_string(lineIndex + 1) + ": " + what);
}

[[noreturn]] void raiseMissingItemField(const std::string& slipName, std::size_t lineIndex,
                                        std::u16string_view line) {
    raiseLineError(slipName, lineIndex, missingItemFieldReason(line));
}

// The lines removed so far, as maximal runs of consecutive positions in the file. The line
// above or below any line still in the slip is then found in O(1) with one bit a line and
// memory for the runs only: no per-line list.
class RemovedLines {
  public:
    explicit RemovedLines(std::size_t count)
        : removed_(count, false), count_(static_cast<LineIndex>(count)),
          last_(count == 0 ? noLine : static_cast<LineIndex>(count - 1)) {}

    LineIndex last() const { return last_; }
    bool isRemoved(LineIndex line) const { return removed_[line]; }
    const std::vector<bool>& removedFlags() const { return removed_; }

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
        runStartByEnd_[runEnd] = runStart;
        runEndByStart_[runStart] = runEnd;
        if (runEnd + 1 == count_) {
            last_ = runStart == 0 ? noLine : runStart - 1;
        }
    }

  private:
    std::vector<bool> removed_;
    std::unordered_map<LineIndex, LineIndex> runStartByEnd_;
    std::unordered_map<LineIndex, LineIndex> runEndByStart_;
    LineIndex count_;
    LineIndex last_;
};

// The distinct entries of the processed-item list, each with a dense id, in a flat
// open-addressing table of 8-byte slots (a hash tag and the id), so that the table stays in the
// cache: most of a million lookups find nothing, and those cost one slot each.
class EntryTable {
  public:
    static constexpr std::uint32_t absent = std::numeric_limits<std::uint32_t>::max();

    explicit EntryTable(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < 2 * expected) {
            capacity *= 2;
        }
        slots_.resize(capacity);
        mask_ = capacity - 1;
        keys_.reserve(expected);
    }

    // The entry's id, a new one if it is not in the table yet.
    std::uint32_t insert(std::u16string_view key) {
        const std::uint64_t hash = hashOf(key);
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.id == absent) {
                slot = {tagOf(hash), static_cast<std::uint32_t>(keys_.size())};
                keys_.push_back(key);
                return slot.id;
            }
            if (slot.tag == tagOf(hash) && keys_[slot.id] == key) {
                return slot.id;
            }
        }
    }

    std::uint32_t find(std::u16string_view key) const {
        const std::uint64_t hash = hashOf(key);
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.id == absent || (slot.tag == tagOf(hash) && keys_[slot.id] == key)) {
                return slot.id;
            }
        }
    }

    std::size_t size() const { return keys_.size(); }

  private:
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t id = absent;
    };

    static std::uint64_t hashOf(std::u16string_view key) {
        std::uint64_t hash = 0xCBF29CE484222325ULL ^ key.size();
        for (char16_t unit : key) {
            hash = (hash ^ unit) * 0x100000001B3ULL;
        }
        hash ^= hash >> 29;
        hash *= 0xD6E8FEB86659FD93ULL;
        return hash ^ (hash >> 32);
    }
    // The slot index uses the low bits; the tag takes the high ones.
    static std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

    std::vector<Slot> slots_;
    std::vector<std::u16string_view> keys_;
    std::size_t mask_ = 0;
};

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

std::vector<std::u16string_view> processedItemsOf(const SlipLines& doneSlip,
                                                  const std::string& slipName) {
    std::vector<std::u16string_view> items;
    for (std::size_t i = 0; i < doneSlip.size(); ++i) {
        std::u16string_view line = doneSlip[i];
        if (!isMarkedLine(line)) {
            continue;
        }
        auto field = findItemField(line);
        if (!field) {
            raiseMissingItemField(slipName, i, line);
        }
        items.push_back(*field);
    }
    return items;
}

RemovalCounts removeItemGroups(std::span<const std::u16string_view> processedItems,
                               SlipLines& newSlip, const ConsolePrinter& print,
                               const std::string& slipName) {
    RemovalCounts counts;
    if (processedItems.empty()) {
        return counts; // no scan, so not even a malformed marked line can stop the pass
    }
    if (newSlip.size() >= noLine) {
        throw SlipRangeError(slipName + ": the slip has more lines than can be processed");
    }

    // Distinct entries, each with a dense id.
    EntryTable entryIds(processedItems.size());
    std::vector<std::uint32_t> entrySequence;
    entrySequence.reserve(processedItems.size());
    for (std::u16string_view item : processedItems) {
        entrySequence.push_back(entryIds.insert(item));
    }

    // One look at every marked line: which entry it carries, or that it has no item field.
    std::vector<LineIndex> malformedLines;
    std::vector<std::pair<std::uint32_t, LineIndex>> matches;
    for (std::size_t i = 0; i < newSlip.size(); ++i) {
        std::u16string_view line = newSlip[i];
        if (!isMarkedLine(line)) {
            continue;
        }
        auto field = findItemField(line);
        if (!field) {
            malformedLines.push_back(static_cast<LineIndex>(i));
        } else if (std::uint32_t id = entryIds.find(*field); id != EntryTable::absent) {
            matches.emplace_back(id, static_cast<LineIndex>(i));
        }
    }

    // Matches grouped by entry, ascending by position within each group (a counting sort).
    std::vector<std::size_t> groupBegin(entryIds.size() + 1, 0);
    for (const auto& match : matches) {
        ++groupBegin[match.first + 1];
    }
    for (std::size_t id = 0; id < entryIds.size(); ++id) {
        groupBegin[id + 1] += groupBegin[id];
    }
    std::vector<std::size_t> groupEnd(groupBegin.begin(), groupBegin.end() - 1);
    std::vector<LineIndex> matchPositions(matches.size());
    for (const auto& match : matches) {
        matchPositions[groupEnd[match.first]++] = match.second;
    }
    matches = {};

    RemovedLines removed(newSlip.size());
    std::size_t malformedEnd = malformedLines.size();
    std::size_t itemIndex = 0;
    for (std::uint32_t id : entrySequence) {
        std::u16string_view entry = processedItems[itemIndex++];
        DescendingPositions entryMatches(matchPositions, groupBegin[id], groupEnd[id]);
        DescendingPositions malformed(malformedLines, 0, malformedEnd);
        std::size_t removals = 0;
        // `position` is the line the scan looks at next; every line from there down to the
        // next match is looked at, so a malformed marked line above that match stops the pass.
        LineIndex position = removed.last();
        while (position != noLine) {
            LineIndex match = entryMatches.highestAtOrBelow(position, removed);
            LineIndex broken = malformed.highestAtOrBelow(position, removed);
            if (broken != noLine && (match == noLine || broken > match)) {
                raiseMissingItemField(slipName, broken, newSlip[broken]);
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
            line += entry;
            print(line);
        }
        // Positions of lines that are gone are dropped, so that an entry listed many times, or
        // whose lines went with other entries' groups, doesn't walk over them again.
        groupEnd[id] = dropRemoved(matchPositions, groupBegin[id], groupEnd[id], removed);
        malformedEnd = dropRemoved(malformedLines, 0, malformedEnd, removed);
    }
    newSlip.removeFlaggedLines(removed.removedFlags());
    return counts;
}

PassResult cleanPackingSlip(const SlipPaths& paths, const ConsolePrinter& print) {
    // Full paths in every message: the operator may not know which folder the program runs in.
    const SlipPaths full{std::filesystem::absolute(paths.doneSlip),
                         std::filesystem::absolute(paths.newSlip),
                         std::filesystem::absolute(paths.cleanedSlip)};
    const std::string doneName = "done slip '" + full.doneSlip.string() + "'";
    const std::string newName = "new slip '" + full.newSlip.string() + "'";
    SlipFile doneSlip = readSlipFile(full.doneSlip);
    std::vector<std::u16string_view> processedItems = processedItemsOf(doneSlip.lines, doneName);
    SlipFile newSlip = readSlipFile(full.newSlip);
    const RemovalCounts counts = removeItemGroups(processedItems, newSlip.lines, print, newName);
    const ProtectedFile inputs[] = {{doneSlip.identity, full.doneSlip},
                                    {newSlip.identity, full.newSlip}};
    writeSlipLines(full.cleanedSlip, newSlip.lines, inputs);
    print(readyLine);
    return {counts, full.cleanedSlip};
}

} // namespace slip_cleaning
