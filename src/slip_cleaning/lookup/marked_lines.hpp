// The readers of marked lines: the done slip's item fields, which make the processed-item
// list, and the new slip's marked lines that carry one of them.
#pragma once

#include "slip_cleaning/lookup/entry_inserter.hpp"
#include "slip_cleaning/lookup/entry_table.hpp"
#include "slip_cleaning/reading/slip_stream.hpp"
#include "slip_cleaning/text/line_index.hpp"
#include "slip_cleaning/text/slip_range_error.hpp"
#include "slip_cleaning/text/slip_text.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace slip_cleaning {

// Follows the field separators through a piece of a marked line: `bars` counts those seen so
// far on the line, and the parts of the fifth field go to onFieldPiece. The separators that
// end the first four fields are counted 32 units at a time, in one search, so that those
// fields are passed over quickly; then the fifth field's end is looked for.
// `separator` is the field separator as it stands in `units`.
template <class OnFieldPiece>
void forEachFifthFieldPiece(const char16_t* units, std::size_t count, std::size_t& bars,
                            char16_t separator, OnFieldPiece&& onFieldPiece) {
    if (bars > 4) {
        return;
    }
    std::size_t from = 0;
    if (bars < 4) {
        const auto fourth = findNthUnit(units, count, 0, separator, 4 - bars);
        bars += fourth.count;
        if (fourth.position == count) {
            return; // the piece ends within the first four fields
        }
        from = fourth.position + 1;
    }
    const std::size_t bar = findUnit(units, count, from, separator);
    if (bar > from) {
        onFieldPiece(units + from, bar - from);
    }
    if (bar < count) {
        ++bars;
    }
}

// Appends units to a field, turned into machine order when they are in big-endian file order.
template <bool fileOrder>
void appendUnits(std::u16string& field, const char16_t* units, std::size_t count) {
    const std::size_t at = field.size();
    field.resize(at + count);
    for (std::size_t i = 0; i < count; ++i) {
        field[at + i] = fileOrder ? inFileOrder(units[i]) : units[i];
    }
}

// Follows the marked lines of a slip as it is read: whether each line is marked, how many
// field separators it has shown so far, and the pieces of its fifth field, which go to the
// derived class's addFieldPiece<fileOrder> (in big-endian file order when fileOrder is true).
// Lines that are not marked are passed over. Text is taken whole and cut into lines here, so
// that the derived class's lineEnd and lineEnds are called directly, not through the
// visitor's table of functions: most lines need no more than that.
template <class Derived> class MarkedLineScanner : public LineVisitor {
  public:
    void text(const char16_t* units, std::size_t count) final { scanText<false>(units, count); }
    // Lines that are not marked are passed over without turning their units around.
    void textInFileOrder(const char16_t* units, std::size_t count) final {
        scanText<true>(units, count);
    }
    void lineText(const char16_t* units, std::size_t count) final { scan<false>(units, count); }
    void lineTextInFileOrder(const char16_t* units, std::size_t count) final {
        scan<true>(units, count);
    }

  protected:
    // Forgets the line that ended; the derived lineEnd calls it.
    void startNextLine() {
        atLineStart_ = true;
        marked_ = false;
        bars_ = 0;
    }

    bool marked_ = false;
    std::size_t bars_ = 0;

  private:
    template <bool fileOrder> void scanText(const char16_t* units, std::size_t count) {
        Derived& derived = *static_cast<Derived*>(this);
        cutAtLineFeeds(
            units, count, fileOrder ? inFileOrder(lineFeed) : lineFeed,
            [&](const char16_t* line, std::size_t length) { scan<fileOrder>(line, length); },
            [&](std::size_t ends) {
                if (ends == 1) {
                    derived.Derived::lineEnd();
                } else {
                    derived.Derived::lineEnds(ends);
                }
            });
    }

    template <bool fileOrder> void scan(const char16_t* units, std::size_t count) {
        constexpr char16_t marker = fileOrder ? inFileOrder(itemMarker) : itemMarker;
        constexpr char16_t separator = fileOrder ? inFileOrder(fieldSeparator) : fieldSeparator;
        if (atLineStart_) {
            atLineStart_ = false;
            marked_ = units[0] == marker;
        }
        if (!marked_ || bars_ > 4) {
            return;
        }
        forEachFifthFieldPiece(
            units, count, bars_, separator, [&](const char16_t* piece, std::size_t length) {
                static_cast<Derived*>(this)->template addFieldPiece<fileOrder>(piece, length);
            });
    }

    bool atLineStart_ = true;
};

// The processed-item list, read from the done slip: the item fields of its marked lines, in
// file order, duplicates kept, as ids of the distinct entries in an entry table. With
// `insertOnThread`, the entries go into the table on a thread of their own (see EntryInserter).
class ProcessedItemsReader final : public MarkedLineScanner<ProcessedItemsReader> {
  public:
    ProcessedItemsReader(EntryTable& entries, std::vector<std::uint32_t>& sequence,
                         const std::string& slipName, bool insertOnThread = false)
        : inserter_(entries, sequence, insertOnThread), slipName_(slipName) {}

    template <bool fileOrder> void addFieldPiece(const char16_t* piece, std::size_t length) {
        if (fieldTooLong_) {
            return;
        }
        appendUnits<fileOrder>(field_, piece, length);
        if (field_.size() > longestItemField) {
            keepFieldShort();
        }
    }

    void lineEnd() override {
        if (marked_) {
            // Raised once the whole slip is read: text that can't be decoded further on is the
            // error that the literal steps meet first.
            if (bars_ < 4) {
                if (!firstError_) {
                    firstError_ =
                        lineErrorMessage(slipName_, line_, missingItemFieldReason(bars_ + 1));
                }
            } else if (fieldTooLong_) {
                if (!firstError_) {
                    firstError_ = lineErrorMessage(slipName_, line_, itemFieldTooLongReason());
                }
            } else {
                const std::u16string_view entry = trimSlipWhitespace(field_);
                inserter_.add(entry);
                longestEntry_ = std::max(longestEntry_, entry.size());
            }
        }
        ++line_;
        startNextLine();
        field_.clear();
        fieldTooLong_ = false;
    }

    // Adds the entries still waiting and raises the first error met, if any; call once the
    // read has ended.
    void finish() {
        inserter_.finish();
        if (firstError_) {
            throw SlipRangeError(*firstError_);
        }
    }

    std::size_t longestEntry() const { return longestEntry_; }

  private:
    // Keeps a field that grew beyond longestItemField no longer than it takes to tell its
    // trimmed length: the white space before the item number goes, and of the white space after
    // it, only enough to make the field too long should more than white space follow. A field
    // whose item number is too long already is dropped, and its line refused at its end.
    void keepFieldShort() {
        const auto isNumber = [](char16_t unit) { return !isSlipWhitespace(unit); };
        field_.erase(field_.begin(), std::find_if(field_.begin(), field_.end(), isNumber));
        const auto numberEnd = std::find_if(field_.rbegin(), field_.rend(), isNumber).base();
        if (static_cast<std::size_t>(numberEnd - field_.begin()) > longestItemField) {
            fieldTooLong_ = true;
            field_.clear();
            field_.shrink_to_fit();
        } else if (field_.size() > longestItemField) {
            field_.resize(longestItemField + 1);
        }
    }

    EntryInserter inserter_;
    const std::string& slipName_;
    std::size_t longestEntry_ = 0;
    std::u16string field_;
    bool fieldTooLong_ = false; // the current line's item field is longer than longestItemField
    std::optional<std::string> firstError_;
    std::uint64_t line_ = 0;
};

// What the first read of the new slip finds, in the whole slip or in a range of its lines: the
// marked lines that carry an entry, the marked lines without an item field, and the number of
// lines. Line numbers count from the range's first line.
struct MarkedLines {
    std::vector<std::pair<std::uint32_t, LineIndex>> matches; // entry id, line
    std::vector<LineIndex> malformedLines;
    std::vector<std::uint8_t> malformedFieldCounts;
    LineIndex lineCount = 0;

    // Adds the findings of the range of lines that follows this one.
    void append(const MarkedLines& next, const std::string& slipName) {
        if (!withinLineLimit(lineCount, next.lineCount)) {
            raiseTooManyLines(slipName);
        }
        for (const auto& [id, line] : next.matches) {
            matches.emplace_back(id, lineCount + line);
        }
        for (LineIndex line : next.malformedLines) {
            malformedLines.push_back(lineCount + line);
        }
        malformedFieldCounts.insert(malformedFieldCounts.end(), next.malformedFieldCounts.begin(),
                                    next.malformedFieldCounts.end());
        lineCount += next.lineCount;
    }
};

// The first read of the new slip, or of a range of its lines. The item field of a marked line
// is gathered only up to the longest entry's length: a longer one can't match.
class MarkedLineFinder final : public MarkedLineScanner<MarkedLineFinder> {
  public:
    MarkedLineFinder(const EntryTable& entries, std::size_t longestEntry,
                     const std::string& slipName)
        : entries_(entries), longestEntry_(longestEntry), slipName_(slipName) {}

    void lineEnd() override {
        if (!withinLineLimit(line_, 1)) {
            raiseTooManyLines(slipName_);
        }
        if (marked_) {
            if (bars_ < 4) {
                found_.malformedLines.push_back(line_);
                found_.malformedFieldCounts.push_back(static_cast<std::uint8_t>(bars_ + 1));
            } else if (!fieldTooLong_) {
                queueLookup(std::u16string_view(field_.data(), coreLength_));
            }
        }
        ++line_;
        startNextLine();
        field_.clear();
        coreLength_ = 0;
        fieldTooLong_ = false;
    }

    void lineEnds(std::size_t count) override {
        lineEnd();
        // The rest are empty lines: never marked, only counted.
        if (!withinLineLimit(line_, count - 1)) {
            raiseTooManyLines(slipName_);
        }
        line_ += static_cast<LineIndex>(count - 1);
    }

    // Looks up the item fields still waiting and hands over what the read found; call once
    // the read has ended.
    MarkedLines finish() {
        while (pendingCount_ > 0) {
            resolveOldest();
        }
        found_.lineCount = line_;
        return std::move(found_);
    }

    // Leading white space is dropped; trailing white space is kept only while it could still
    // be followed by more of the field. A piece is taken in three parts: the white space before
    // the field's first other unit, the units up to the piece's last other unit, and the white
    // space after it.
    template <bool fileOrder> void addFieldPiece(const char16_t* piece, std::size_t length) {
        if (fieldTooLong_) {
            return;
        }
        auto unitAt = [&](std::size_t i) { return fileOrder ? inFileOrder(piece[i]) : piece[i]; };
        auto append = [&](std::size_t from, std::size_t to) {
            appendUnits<fileOrder>(field_, piece + from, to - from);
        };
        std::size_t from = 0;
        if (field_.empty()) {
            while (from < length && isSlipWhitespace(unitAt(from))) {
                ++from;
            }
        }
        std::size_t coreEnd = length;
        while (coreEnd > from && isSlipWhitespace(unitAt(coreEnd - 1))) {
            --coreEnd;
        }
        if (coreEnd > from) {
            // A unit that is not white space beyond the longest entry's length (even after
            // white space that found no room) makes the field longer than any entry.
            if (field_.size() + (coreEnd - from) > longestEntry_) {
                fieldTooLong_ = true;
                return;
            }
            append(from, coreEnd);
            coreLength_ = field_.size();
            from = coreEnd;
        }
        append(from, from + std::min(length - from, longestEntry_ - field_.size()));
    }

  private:
    struct Pending {
        std::u16string field;
        std::uint64_t hash = 0;
        LineIndex line = 0;
        bool probed = false;
        bool mayHold = true;                   // false once the filter has ruled the field out
        std::size_t slot = 0;                  // once probed: where the candidate stands
        std::uint32_t id = EntryTable::absent; // once probed: the candidate entry
    };
    static constexpr std::size_t filterAge = 4;
    static constexpr std::size_t probeAge = 8;
    static constexpr std::size_t resolveAge = 16;

    // The lookup of an item field goes in steps some marked lines apart, each one once the
    // memory it reads has been asked for, so that the lookups' waits for memory overlap
    // instead of following each other:
    // 1. queued: the filter's word is fetched;
    // 2. filtered, filterAge lookups later: if the filter may hold the field, its home slot is
    //    fetched (most fields are in no entry, and the table is too large for the cache);
    // 3. probed, probeAge lookups later: the slots give a candidate entry, whose record is
    //    fetched;
    // 4. resolved, when resolveAge lookups wait: the candidate's text is compared.
    void queueLookup(std::u16string_view field) {
        if (pendingCount_ == resolveAge) {
            resolveOldest();
        }
        Pending& pending = pendingAt(pendingCount_++);
        pending.field.assign(field);
        pending.hash = EntryTable::hashOf(field);
        pending.line = line_;
        pending.probed = false;
        pending.mayHold = true;
        entries_.prefetchFilter(pending.hash);
        if (pendingCount_ > filterAge) {
            filter(pendingAt(pendingCount_ - 1 - filterAge));
        }
        if (pendingCount_ > probeAge) {
            probe(pendingAt(pendingCount_ - 1 - probeAge));
        }
    }

    void filter(Pending& pending) {
        pending.mayHold = entries_.mayHold(pending.hash);
        if (pending.mayHold) {
            entries_.prefetchSlot(pending.hash);
        }
    }

    // A lookup probed before it was filtered (at the end of the read) goes to the slots.
    void probe(Pending& pending) {
        pending.slot = entries_.homeSlot(pending.hash);
        pending.id =
            pending.mayHold ? entries_.candidate(pending.hash, pending.slot) : EntryTable::absent;
        if (pending.id != EntryTable::absent) {
            entries_.prefetchKey(pending.id);
        }
        pending.probed = true;
    }

    void resolveOldest() {
        Pending& pending = pendingAt(0);
        if (!pending.probed) {
            probe(pending);
        }
        // Another entry's tag can match too: then the search goes on along the slots.
        while (pending.id != EntryTable::absent && entries_.keyOf(pending.id) != pending.field) {
            pending.slot = entries_.nextSlot(pending.slot);
            pending.id = entries_.candidate(pending.hash, pending.slot);
        }
        if (pending.id != EntryTable::absent) {
            found_.matches.emplace_back(pending.id, pending.line);
        }
        pendingFirst_ = (pendingFirst_ + 1) % resolveAge;
        --pendingCount_;
    }

    Pending& pendingAt(std::size_t age) { return pending_[(pendingFirst_ + age) % resolveAge]; }

    const EntryTable& entries_;
    std::size_t longestEntry_;
    const std::string& slipName_;
    MarkedLines found_;
    Pending pending_[resolveAge];
    std::size_t pendingFirst_ = 0;
    std::size_t pendingCount_ = 0;
    LineIndex line_ = 0;
    std::u16string field_;
    std::size_t coreLength_ = 0;
    bool fieldTooLong_ = false;
};

} // namespace slip_cleaning
