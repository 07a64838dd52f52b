// A map from line to line in one flat table, for the runs of removed lines.
#pragma once

#include "slip_cleaning/memory/cache_prefetch.hpp"
#include "slip_cleaning/platform/large_memory.hpp"
#include "slip_cleaning/text/line_index.hpp"

#include <cstddef>
#include <vector>

namespace slip_cleaning {

// A map from line to line in one flat table (linear probing, 8 bytes a slot, at most three
// quarters full): a fraction of the memory of a node-based map for the hundreds of thousands of
// runs of removed lines in a large slip.
class LineMap {
  public:
    // The value of `key`, or noLine if the map doesn't hold it. The table always has a free
    // slot, which ends the probe.
    LineIndex at(LineIndex key) const {
        if (slots_.empty()) {
            return noLine;
        }
        for (std::size_t i = slotOf(key);; i = (i + 1) & mask_) {
            if (slots_[i].key == key) {
                return slots_[i].value;
            }
            if (slots_[i].key == noLine) {
                return noLine;
            }
        }
    }

    // Asks the processor to fetch the slot where looking up or setting `key` starts.
    void prefetch(LineIndex key) const {
        if (!slots_.empty()) {
            prefetchCacheLine(&slots_[slotOf(key)]);
        }
    }

    // Makes room for `count` keys at once, so that the map doesn't grow step by step.
    void reserve(std::size_t count) {
        if (count == 0) {
            return;
        }
        std::size_t capacity = 64;
        while (4 * count > 3 * capacity) {
            capacity *= 2;
        }
        if (capacity > slots_.size()) {
            grow(capacity);
        }
    }

    void set(LineIndex key, LineIndex value) {
        if (4 * (size_ + 1) > 3 * slots_.size()) {
            grow(slots_.empty() ? 64 : 2 * slots_.size());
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

    void grow(std::size_t capacity) {
        auto old = std::move(slots_);
        slots_.assign(capacity, Slot{});
        mask_ = slots_.size() - 1;
        size_ = 0;
        for (const Slot& slot : old) {
            if (slot.key != noLine) {
                set(slot.key, slot.value);
            }
        }
    }

    std::vector<Slot, LargeAllocator<Slot>> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

} // namespace slip_cleaning
