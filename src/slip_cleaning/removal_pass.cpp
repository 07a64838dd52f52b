// The removal pass: cleans the new slip of the item groups that the done slip names.
#include "removal_pass.hpp"

#include "name_lookup.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>

namespace slip_cleaning {

namespace {

using LineIndex = std::uint32_t;
constexpr LineIndex noLine = std::numeric_limits<LineIndex>::max();

// "<slip>, line N: <what>", N counted from 1.
std::string lineErrorMessage(const std::string& slipName, std::uint64_t lineIndex,
                             const std::string& what) {
    return slipName + ", line " + std::to_string(lineIndex + 1) + ": " + what;
}

[[noreturn]] void raiseLineError(const std::string& slipName, std::uint64_t lineIndex,
                                 const std::string& what) {
    throw SlipRangeError(lineErrorMessage(slipName, lineIndex, what));
}

// A map from line to line in one flat table (linear probing, 8 bytes a slot, at most three
// quarters full): a fraction of the memory of a node-based map for the hundreds of thousands of runs of
// removed lines in a large slip.
class LineMap {
  public:
    // The value of a key that is in the map.
    LineIndex at(LineIndex key) const {
        for (std::size_t i = slotOf(key);; i = (i + 1) & mask_) {
            if (slots_[i].key == key) {
                return slots_[i].value;
            }
        }
    }

    void set(LineIndex key, LineIndex value) {
        if (4 * (size_ + 1) > 3 * slots_.size()) {
            grow();
        }
        std::size_t i = slotOf(key);
        for (; slots_[i].key != noLine && slots_[i].key != key; i = (i + 1) & mask_) {
        }
        size_ += slots_[i].key == noLine ? 1 : 0;
        slots_[i] = {key, value};
    }

    // Removes the key if it is there; the entries after it move back to keep probing exact.
    void erase(LineIndex key) {
        if (slots_.empty()) {
            return;
        }
        std::size_t i = slotOf(key);
        for (; slots_[i].key != key; i = (i + 1) & mask_) {
            if (slots_[i].key == noLine) {
                return;
            }
        }
        for (std::size_t next = (i + 1) & mask_; slots_[next].key != noLine;
             next = (next + 1) & mask_) {
            const std::size_t home = slotOf(slots_[next].key);
            // The entry at `next` may fill the hole at `i` if its home is not in (i, next].
            if (((next - home) & mask_) >= ((next - i) & mask_)) {
                slots_[i] = slots_[next];
                i = next;
            }
        }
        slots_[i] = Slot{};
        --size_;
    }

  private:
    struct Slot {
        LineIndex key = noLine;
        LineIndex value = 0;
    };

    std::size_t slotOf(LineIndex key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & mask_;
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
        mask_ = slots_.size() - 1;
        size_ = 0;
        for (const Slot& slot : old) {
            if (slot.key != noLine) {
                set(slot.key, slot.value);
            }
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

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

// The distinct entries of the processed-item list, each with a dense id, in a flat
// open-addressing table of 8-byte slots (a hash tag and the id), so that the table stays in the
// cache: most of a million lookups find nothing, and those cost one slot each.
class EntryTable {
  public:
    static constexpr std::uint32_t absent = std::numeric_limits<std::uint32_t>::max();

    EntryTable() { rebuild(16); }

    // The entry's id, a new one if it is not in the table yet. The table keeps its own copy
    // of each distinct entry's text.
    std::uint32_t insert(std::u16string_view key) {
        const std::uint64_t hash = hashOf(key);
        if (const std::uint32_t id = find(key, hash); id != absent) {
            return id;
        }
        if (4 * (keyCount_ + 1) > 3 * slots_.size()) {
            rebuild(2 * slots_.size());
        }
        const auto id = static_cast<std::uint32_t>(keyCount_);
        if (keyCount_ % keysPerChunk == 0) {
            keyChunks_.emplace_back(new Key[keysPerChunk]);
        }
        ++keyCount_;
        Key& stored = keyAt(id);
        if (key.size() <= Key::insideUnits) {
            std::copy(key.begin(), key.end(), stored.inside);
            stored.shortLength = static_cast<std::uint32_t>(key.size());
        } else {
            const Key::Outside outside{storeText(key), key.size()};
            std::memcpy(stored.inside, &outside, sizeof outside);
            stored.shortLength = Key::isLong;
        }
        place(hash, id);
        return id;
    }

    std::uint32_t find(std::u16string_view key) const { return find(key, hashOf(key)); }

    // Asks the processor to fetch what looking up a key of this hash will read, so that a
    // lookup made some lines later doesn't wait for the memory.
    void prefetch(std::uint64_t hash) const {
#if defined(__GNUC__)
        __builtin_prefetch(&filter_[filterBitOf(hash) / 64]);
        __builtin_prefetch(&slots_[hash & mask_]);
#else
        (void)hash;
#endif
    }

    std::uint32_t find(std::u16string_view key, std::uint64_t hash) const {
        if (!mayHold(hash)) {
            return absent;
        }
        for (std::size_t slot = homeSlot(hash);; slot = nextSlot(slot)) {
            const std::uint32_t id = candidate(hash, slot);
            if (id == absent || keyOf(id) == key) {
                return id;
            }
        }
    }

    // A lookup can also be made in steps, so that the waits for memory of many lookups overlap:
    // mayHold, then candidate from homeSlot, with prefetchKey of what it gives; then keyOf,
    // and on a different key, candidate again from nextSlot.

    // False if no entry has this hash. Most marked lines carry no entry: the filter, unlike
    // the table, stays in the cache.
    bool mayHold(std::uint64_t hash) const {
        const std::size_t bit = filterBitOf(hash);
        return (filter_[bit / 64] >> (bit % 64) & 1) != 0;
    }
    std::size_t homeSlot(std::uint64_t hash) const { return hash & mask_; }
    std::size_t nextSlot(std::size_t slot) const { return (slot + 1) & mask_; }
    // The first entry from `slot` on whose slot tag matches the hash's, and `slot` moved to
    // it; absent once an empty slot ends the search.
    std::uint32_t candidate(std::uint64_t hash, std::size_t& slot) const {
        for (;; slot = nextSlot(slot)) {
            if (slots_[slot].id == absent || slots_[slot].tag == tagOf(hash)) {
                return slots_[slot].id;
            }
        }
    }
    void prefetchKey(std::uint32_t id) const {
#if defined(__GNUC__)
        __builtin_prefetch(&keyAt(id));
#else
        (void)id;
#endif
    }

    std::size_t size() const { return keyCount_; }
    std::u16string_view keyOf(std::uint32_t id) const {
        const Key& key = keyAt(id);
        if (key.shortLength != Key::isLong) {
            return {key.inside, key.shortLength};
        }
        Key::Outside outside;
        std::memcpy(&outside, key.inside, sizeof outside);
        return {outside.text, outside.length};
    }

    static std::uint64_t hashOf(std::u16string_view key) {
        std::uint64_t hash = 0xCBF29CE484222325ULL ^ key.size();
        for (char16_t unit : key) {
            hash = (hash ^ unit) * 0x100000001B3ULL;
        }
        hash ^= hash >> 29;
        hash *= 0xD6E8FEB86659FD93ULL;
        return hash ^ (hash >> 32);
    }

  private:
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t id = absent;
    };
    // Half a cache line an entry: a short entry's text (an item number) is read with its
    // length, in one fetch from memory. A longer one is kept in textBlocks_, and where it
    // stands there is kept in `inside`.
    struct alignas(32) Key {
        static constexpr std::size_t insideUnits = 14;
        static constexpr std::uint32_t isLong = std::numeric_limits<std::uint32_t>::max();
        struct Outside {
            const char16_t* text;
            std::size_t length;
        };
        static_assert(sizeof(Outside) <= insideUnits * sizeof(char16_t));
        char16_t inside[insideUnits];
        std::uint32_t shortLength; // isLong for a longer entry
    };
    static constexpr std::size_t textBlockUnits = 64 * 1024;

    // A copy of a long entry's text in blocks that never move, so that adding an entry never
    // copies the others; an entry longer than a block gets a block of its own.
    const char16_t* storeText(std::u16string_view text) {
        if (text.size() > textBlockSize_ - textBlockUsed_) {
            textBlockSize_ = std::max(textBlockUnits, text.size());
            textBlocks_.emplace_back(new char16_t[textBlockSize_]);
            textBlockUsed_ = 0;
        }
        char16_t* const at = textBlocks_.back().get() + textBlockUsed_;
        std::copy(text.begin(), text.end(), at);
        textBlockUsed_ += text.size();
        return at;
    }

    // The slot index uses the low bits; the tag takes the high ones.
    static std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
    // The filter takes bits from the middle of the hash, apart from the slot's and the tag's.
    std::size_t filterBitOf(std::uint64_t hash) const { return (hash >> 20) & filterMask_; }

    void place(std::uint64_t hash, std::uint32_t id) {
        std::size_t i = hash & mask_;
        while (slots_[i].id != absent) {
            i = (i + 1) & mask_;
        }
        slots_[i] = {tagOf(hash), id};
        const std::size_t bit = filterBitOf(hash);
        filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }

    // A table of `capacity` slots, at most three quarters full, and a filter of about eight
    // bits an entry, at most 128 KiB: small enough to stay in the cache.
    void rebuild(std::size_t capacity) {
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        const std::size_t filterBits = std::clamp<std::size_t>(4 * capacity, 1024, 1 << 20);
        filter_.assign(filterBits / 64, 0);
        filterMask_ = filterBits - 1;
        for (std::uint32_t id = 0; id < keyCount_; ++id) {
            place(hashOf(keyOf(id)), id);
        }
    }

    std::vector<Slot> slots_;
    // The entries' records in chunks that never move: growing copies none of them.
    static constexpr std::size_t keysPerChunk = 512;
    Key& keyAt(std::uint32_t id) const { return keyChunks_[id / keysPerChunk][id % keysPerChunk]; }
    std::vector<std::unique_ptr<Key[]>> keyChunks_;
    std::size_t keyCount_ = 0;
    std::vector<std::unique_ptr<char16_t[]>> textBlocks_;
    std::size_t textBlockSize_ = 0; // units in the last block
    std::size_t textBlockUsed_ = 0; // of which taken
    std::size_t mask_ = 0;
    std::vector<std::uint64_t> filter_;
    std::size_t filterMask_ = 0;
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

// Follows the field separators through a piece of a marked line: `bars` counts those seen so
// far on the line, and the parts of the fifth field go to onFieldPiece. The separators are
// found 8 units at a time, so that the first four fields are passed over quickly.
// `separator` is the field separator as it stands in `units`.
template <class OnFieldPiece>
void forEachFifthFieldPiece(const char16_t* units, std::size_t count, std::size_t& bars,
                            char16_t separator, OnFieldPiece&& onFieldPiece) {
    std::size_t i = 0;
    while (i <= count && bars <= 4) {
        const std::size_t bar = findUnit(units, count, i, separator);
        if (bars == 4 && bar > i) {
            onFieldPiece(units + i, bar - i);
        }
        if (bar == count) {
            return;
        }
        ++bars;
        i = bar + 1;
    }
}

// Follows the marked lines of a slip as it is read: whether each line is marked, how many
// field separators it has shown so far, and the units of its fifth field, which go to the
// derived class's addFieldUnit. Lines that are not marked are passed over.
template <class Derived>
class MarkedLineScanner : public LineVisitor {
  public:
    void lineText(const char16_t* units, std::size_t count) final { scan<false>(units, count); }
    // Lines that are not marked are passed over without turning their units around.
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
    template <bool fileOrder>
    void scan(const char16_t* units, std::size_t count) {
        constexpr char16_t marker = fileOrder ? inFileOrder(itemMarker) : itemMarker;
        constexpr char16_t separator = fileOrder ? inFileOrder(fieldSeparator) : fieldSeparator;
        if (atLineStart_) {
            atLineStart_ = false;
            marked_ = units[0] == marker;
        }
        if (!marked_ || bars_ > 4) {
            return;
        }
        forEachFifthFieldPiece(units, count, bars_, separator,
                               [&](const char16_t* piece, std::size_t length) {
                                   for (std::size_t i = 0; i < length; ++i) {
                                       static_cast<Derived*>(this)->addFieldUnit(
                                           fileOrder ? inFileOrder(piece[i]) : piece[i]);
                                   }
                               });
    }

    bool atLineStart_ = true;
};

// The processed-item list, read from the done slip: the item fields of its marked lines, in
// file order, duplicates kept, as ids of the distinct entries in an entry table.
class ProcessedItemsReader : public MarkedLineScanner<ProcessedItemsReader> {
  public:
    ProcessedItemsReader(EntryTable& entries, std::vector<std::uint32_t>& sequence,
                         const std::string& slipName)
        : entries_(entries), sequence_(sequence), slipName_(slipName) {}

    void addFieldUnit(char16_t unit) { field_.push_back(unit); }

    void lineEnd() override {
        if (marked_) {
            if (bars_ < 4) {
                // Raised once the whole slip is read: text that can't be decoded further on
                // is the error that the literal steps meet first.
                if (!firstError_) {
                    firstError_ =
                        lineErrorMessage(slipName_, line_, missingItemFieldReason(bars_ + 1));
                }
            } else {
                const std::u16string_view trimmed = trimSlipWhitespace(field_);
                sequence_.push_back(entries_.insert(trimmed));
                longestEntry_ = std::max(longestEntry_, trimmed.size());
            }
        }
        ++line_;
        startNextLine();
        field_.clear();
    }

    // Raises the first error met, if any; call once the read has ended.
    void finish() const {
        if (firstError_) {
            throw SlipRangeError(*firstError_);
        }
    }

    std::size_t longestEntry() const { return longestEntry_; }

  private:
    EntryTable& entries_;
    std::vector<std::uint32_t>& sequence_;
    const std::string& slipName_;
    std::size_t longestEntry_ = 0;
    std::u16string field_;
    std::optional<std::string> firstError_;
    std::uint64_t line_ = 0;
};

[[noreturn]] void raiseTooManyLines(const std::string& slipName) {
    throw SlipRangeError(slipName + ": the slip has more lines than can be processed");
}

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
        if (next.lineCount >= noLine - lineCount) {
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
class MarkedLineFinder : public MarkedLineScanner<MarkedLineFinder> {
  public:
    MarkedLineFinder(const EntryTable& entries, std::size_t longestEntry,
                     const std::string& slipName)
        : entries_(entries), longestEntry_(longestEntry), slipName_(slipName) {}

    void lineEnd() override {
        if (line_ == noLine) {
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
        spaceBeyondRoom_ = false;
    }

    void lineEnds(std::size_t count) override {
        lineEnd();
        // The rest are empty lines: never marked, only counted.
        if (count - 1 >= std::size_t{noLine} - line_) {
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

  private:
    struct Pending {
        std::u16string field;
        std::uint64_t hash = 0;
        LineIndex line = 0;
        bool probed = false;
        std::size_t slot = 0;                   // once probed: where the candidate stands
        std::uint32_t id = EntryTable::absent; // once probed: the candidate entry
    };
    static constexpr std::size_t probeAge = 8;
    static constexpr std::size_t resolveAge = 16;

    // The lookup of an item field goes in steps some marked lines apart, each one once the
    // memory it reads has been asked for, so that the lookups' waits for memory overlap
    // instead of following each other:
    // 1. queued: the filter's word and the home slot are fetched;
    // 2. probed, probeAge lookups later: they give a candidate entry, whose record is fetched;
    // 3. resolved, when resolveAge lookups wait: the candidate's text is compared.
    void queueLookup(std::u16string_view field) {
        if (pendingCount_ == resolveAge) {
            resolveOldest();
        }
        Pending& pending = pendingAt(pendingCount_++);
        pending.field.assign(field);
        pending.hash = EntryTable::hashOf(field);
        pending.line = line_;
        pending.probed = false;
        entries_.prefetch(pending.hash);
        if (pendingCount_ > probeAge) {
            probe(pendingAt(pendingCount_ - 1 - probeAge));
        }
    }

    void probe(Pending& pending) {
        pending.slot = entries_.homeSlot(pending.hash);
        pending.id = entries_.mayHold(pending.hash) ? entries_.candidate(pending.hash, pending.slot)
                                                    : EntryTable::absent;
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

  public:
    // Leading white space is dropped; trailing white space is kept only while it could still
    // be followed by more of the field.
    void addFieldUnit(char16_t unit) {
        if (fieldTooLong_) {
            return;
        }
        if (isSlipWhitespace(unit)) {
            if (field_.empty()) {
                return;
            }
            if (field_.size() < longestEntry_) {
                field_.push_back(unit);
            } else {
                spaceBeyondRoom_ = true;
            }
            return;
        }
        if (spaceBeyondRoom_ || field_.size() + 1 > longestEntry_) {
            fieldTooLong_ = true;
            return;
        }
        field_.push_back(unit);
        coreLength_ = field_.size();
    }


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
    bool spaceBeyondRoom_ = false;
};

// The second read of the new slip: the lines that stay, encoded as the cleaned slip.
class SurvivingLineWriter : public LineVisitor {
  public:
    SurvivingLineWriter(const RemovedLines& removed, SlipEncoder& encoder)
        : removed_(removed), encoder_(encoder) {}

    void lineText(const char16_t* units, std::size_t count) override {
        copyIfKept(units, count, &SlipEncoder::put);
    }

    // Big-endian units from the file are copied to the big-endian cleaned slip as they stand.
    void lineTextInFileOrder(const char16_t* units, std::size_t count) override {
        copyIfKept(units, count, &SlipEncoder::putInFileOrder);
    }

    void lineEnd() override {
        if (!started_ && !isRemoved()) {
            encoder_.startLine();
        }
        started_ = false;
        ++line_;
    }

    void lineEnds(std::size_t count) override {
        lineEnd();
        // The rest are empty lines: the ones that stay are written as runs of line feeds.
        std::size_t kept = 0;
        for (std::size_t i = 1; i < count; ++i) {
            if (isRemoved()) {
                encoder_.startLines(kept);
                kept = 0;
            } else {
                ++kept;
            }
            ++line_;
        }
        encoder_.startLines(kept);
    }

  private:
    void copyIfKept(const char16_t* units, std::size_t count,
                    void (SlipEncoder::*put)(const char16_t*, std::size_t)) {
        if (isRemoved()) {
            return;
        }
        if (!started_) {
            encoder_.startLine();
            started_ = true;
        }
        (encoder_.*put)(units, count);
    }

    // Lines past the first read's count can only come from a slip that grew; the checksum
    // refuses it once the read ends.
    bool isRemoved() const { return line_ < removed_.count() && removed_.isRemoved(line_); }

    const RemovedLines& removed_;
    SlipEncoder& encoder_;
    LineIndex line_ = 0;
    bool started_ = false;
};

// Decides the removals, entry after entry, on the marked lines that the first read found.
// `entrySequence` is the processed-item list as ids of `entries`.
RemovedLines decideRemovals(const EntryTable& entries, std::span<const std::uint32_t> entrySequence,
                            MarkedLines& found, const ConsolePrinter& print,
                            const std::string& slipName, RemovalCounts& counts) {
    const std::size_t entryCount = entries.size();
    // Matches grouped by entry, ascending by position within each group (a counting sort).
    std::vector<std::size_t> groupBegin(entryCount + 1, 0);
    for (const auto& match : found.matches) {
        ++groupBegin[match.first + 1];
    }
    for (std::size_t id = 0; id < entryCount; ++id) {
        groupBegin[id + 1] += groupBegin[id];
    }
    std::vector<std::size_t> groupEnd(groupBegin.begin(), groupBegin.end() - 1);
    std::vector<LineIndex> matchPositions(found.matches.size());
    for (const auto& match : found.matches) {
        matchPositions[groupEnd[match.first]++] = match.second;
    }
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

    RemovedLines removed(found.lineCount);
    std::size_t malformedEnd = liveMalformed.size();
    for (std::uint32_t id : entrySequence) {
        DescendingPositions entryMatches(matchPositions, groupBegin[id], groupEnd[id]);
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
        groupEnd[id] = dropRemoved(matchPositions, groupBegin[id], groupEnd[id], removed);
        malformedEnd = dropRemoved(liveMalformed, 0, malformedEnd, removed);
    }
    return removed;
}

// The first read of the new slip: its ranges of whole lines, each read on a thread of its own,
// and what each range's read saw, for the second read to compare with.
struct FirstRead {
    MarkedLines found;
    std::vector<ByteRange> ranges;
    std::vector<StreamDigest> digests;
};

[[noreturn]] void raiseChangedWhileReading(const std::string& slipName) {
    throw std::system_error(FileProblem::changedWhileReading, "cannot read " + slipName);
}

std::size_t firstReadThreads(const ByteSource& newSlip, const ParallelReading& parallel) {
    const std::uint64_t size = newSlip.sizeHint();
    if (size == std::uint64_t(-1)) {
        return 1;
    }
    const std::size_t wanted = parallel.threads != 0
                                   ? parallel.threads
                                   : std::max(1U, std::thread::hardware_concurrency());
    const std::uint64_t byBytes = size / std::max<std::uint64_t>(1, parallel.leastBytesPerThread);
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(byBytes, 1, wanted));
}

// A slip read by one thread has the next pieces read ahead on another, once it is large
// enough for that to pay.
ReadAhead readAheadFor(const ByteSource& slip, const ParallelReading& parallel) {
    const std::uint64_t size = slip.sizeHint();
    return size != std::uint64_t(-1) && size >= parallel.leastBytesPerThread ? ReadAhead::onThread
                                                                             : ReadAhead::no;
}

FirstRead findMarkedLines(const ByteSource& newSlip, DetectedEncoding encoding,
                          const EntryTable& entries, std::size_t longestEntry,
                          const std::string& slipName, const ParallelReading& parallel) {
    FirstRead read;
    read.ranges = rangesOfWholeLines(newSlip, encoding, firstReadThreads(newSlip, parallel));
    const std::size_t count = read.ranges.size();
    std::vector<MarkedLines> found(count);
    std::vector<std::exception_ptr> errors(count);
    read.digests.resize(count);
    auto readRange = [&](std::size_t k) {
        try {
            MarkedLineFinder finder(entries, longestEntry, slipName);
            read.digests[k] = decodeSlipStream(newSlip, encoding, finder, read.ranges[k]);
            found[k] = finder.finish();
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t k = 1; k < count; ++k) {
            try {
                helpers.emplace_back(readRange, k);
            } catch (const std::system_error&) {
                readRange(k); // no thread to be had: read it here
            }
        }
        readRange(0);
    } // the helpers are joined here
    // The error that reading the slip from its start meets first.
    for (std::size_t k = 0; k < count; ++k) {
        if (errors[k]) {
            std::rethrow_exception(errors[k]);
        }
        if (k + 1 < count && !read.digests[k].endsAtLineEnd) {
            raiseChangedWhileReading(slipName);
        }
    }
    read.found = std::move(found[0]);
    for (std::size_t k = 1; k < count; ++k) {
        read.found.append(found[k], slipName);
    }
    return read;
}

// A link on the way to a slip that is not followed ends the pass before anything is read; any
// other failure of the name is reported where the pass meets it, in the order of its steps.
void refuseUntrustedLinks(const FileName& file, const std::string& action) {
    try {
        resolveName(file, action, action);
    } catch (const std::system_error& error) {
        if (error.code() == FileProblem::untrustedLink) {
            throw;
        }
    }
}

} // namespace

RemovalCounts runRemovalPass(const ByteSource& doneSlip,
                             const std::function<const ByteSource&()>& openNewSlip,
                             const CleanedSlipWriter& writeCleaned, const ConsolePrinter& print,
                             const std::string& doneSlipName, const std::string& newSlipName,
                             const ParallelReading& parallel) {
    // The processed-item list, as ids of its distinct entries.
    EntryTable entryIds;
    std::vector<std::uint32_t> entrySequence;
    ProcessedItemsReader doneReader(entryIds, entrySequence, doneSlipName);
    decodeSlipStream(doneSlip, detectStreamEncoding(doneSlip), doneReader, {},
                     readAheadFor(doneSlip, parallel));
    doneReader.finish();

    const ByteSource& newSlip = openNewSlip();
    const DetectedEncoding encoding = detectStreamEncoding(newSlip);
    FirstRead firstRead = findMarkedLines(newSlip, encoding, entryIds, doneReader.longestEntry(),
                                          newSlipName, parallel);

    RemovalCounts counts;
    counts.entries = entrySequence.size();
    // With no entries there is no scan, so not even a malformed marked line can stop the pass.
    const RemovedLines removed =
        entrySequence.empty()
            ? RemovedLines(firstRead.found.lineCount)
            : decideRemovals(entryIds, entrySequence, firstRead.found, print, newSlipName, counts);

    writeCleaned([&](const ByteWriter& write) {
        SlipEncoder encoder(write);
        SurvivingLineWriter survivors(removed, encoder);
        for (std::size_t k = 0; k < firstRead.ranges.size(); ++k) {
            if (decodeSlipStream(newSlip, encoding, survivors, firstRead.ranges[k],
                                 readAheadFor(newSlip, parallel)) != firstRead.digests[k]) {
                raiseChangedWhileReading(newSlipName);
            }
        }
        encoder.finish();
    });
    return counts;
}

PassResult cleanPackingSlip(const SlipPaths& paths, const ConsolePrinter& print) {
    // The slips are opened by their names, relative to the working folder; messages show full
    // paths, since the operator may not know which folder the program runs in.
    const auto named = [](const std::filesystem::path& name) {
        return FileName(name, fullPathForMessages(name));
    };
    const FileName done = named(paths.doneSlip);
    const FileName fresh = named(paths.newSlip);
    const FileName cleaned = named(paths.cleanedSlip);
    const std::string doneSlipName = "done slip '" + done.shown.string() + "'";
    const std::string newSlipName = "new slip '" + fresh.shown.string() + "'";

    FileByteSource doneSlip(done);
    refuseUntrustedLinks(fresh, "open file");
    refuseUntrustedLinks(cleaned, "write file");
    std::optional<FileByteSource> newSlip;
    const RemovalCounts counts = runRemovalPass(
        doneSlip, [&]() -> const ByteSource& { return newSlip.emplace(fresh); },
        [&](const std::function<void(const ByteWriter&)>& produce) {
            const ProtectedFile inputs[] = {doneSlip.asProtected(), newSlip->asProtected()};
            replaceFileAtomically(cleaned, produce, inputs, [&] {
                // The cleaned slip must follow from the slips as they stand now: a slip that
                // an editor saved meanwhile, in place or by rename, may have been read half
                // saved.
                if (!doneSlip.unchangedSinceOpened()) {
                    raiseChangedWhileReading(doneSlipName);
                }
                if (!newSlip->unchangedSinceOpened()) {
                    raiseChangedWhileReading(newSlipName);
                }
            });
        },
        print, doneSlipName, newSlipName);
    print(readyLine);
    return {counts, cleaned.shown};
}

} // namespace slip_cleaning
