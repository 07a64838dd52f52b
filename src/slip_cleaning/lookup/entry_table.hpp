// The distinct entries of the processed-item list.
#pragma once

#include "slip_cleaning/memory/cache_prefetch.hpp"
#include "slip_cleaning/platform/large_memory.hpp"

// xxHash inlined from its header: no library to link or ship.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace slip_cleaning {

// The distinct entries of the processed-item list, each with a dense id, in a flat
// open-addressing table of 8-byte slots (a hash tag and the id): a slot is small, so a lookup
// reads few cache lines (most of a million lookups find nothing, and those cost one slot
// each), though a large table is far bigger than the cache; the lookups ask for their slots
// ahead (prefetch) so that the waits overlap.
class EntryTable {
  public:
    static constexpr std::uint32_t absent = std::numeric_limits<std::uint32_t>::max();
    // Ids run from 0 up to below `absent`, which names no entry.
    static constexpr std::size_t mostEntries = absent;

    EntryTable() { rebuild(16); }

    // The entry's id, a new one if it is not in the table yet. The table keeps its own copy
    // of each distinct entry's text.
    std::uint32_t insert(std::u16string_view key) { return insert(key, hashOf(key)); }

    // As insert(key), with the key's hashOf already worked out.
    std::uint32_t insert(std::u16string_view key, std::uint64_t hash) {
        if (const std::uint32_t id = find(key, hash); id != absent) {
            return id;
        }
        if (keyCount_ >= mostEntries) {
            throw std::length_error("more distinct entries than the pass can tell apart");
        }
        if (4 * (keyCount_ + 1) > 3 * slots_.size()) {
            rebuild(2 * slots_.size());
        }
        const auto id = static_cast<std::uint32_t>(keyCount_);
        if (keyCount_ % keysPerChunk == 0) {
            // Owned before the vector grows: a failed growth must not leak it.
            std::unique_ptr<Key[]> chunk(new Key[keysPerChunk]);
            keyChunks_.push_back(std::move(chunk));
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
    // lookup made some lines later doesn't wait for the memory: the filter's word and the home
    // slot, or each on its own.
    void prefetch(std::uint64_t hash) const {
        prefetchFilter(hash);
        prefetchSlot(hash);
    }
    void prefetchFilter(std::uint64_t hash) const {
        prefetchCacheLine(&filter_[filterWordOf(hash)]);
    }
    void prefetchSlot(std::uint64_t hash) const { prefetchCacheLine(&slots_[hash & mask_]); }

    // Calls use(i, hashAt(i)) for each i in [0, count), in order, with the filter word and home
    // slot of each hash asked for 16 calls before its own: for inserting or placing many
    // entries at random slots, so that their waits for memory overlap.
    template <class HashAt, class Use>
    void withSlotsFetchedAhead(std::size_t count, HashAt&& hashAt, Use&& use) const {
        constexpr std::size_t ahead = 16;
        std::uint64_t hashes[ahead];
        for (std::size_t i = 0; i < std::min(ahead, count); ++i) {
            hashes[i] = hashAt(i);
            prefetch(hashes[i]);
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t hash = hashes[i % ahead];
            if (i + ahead < count) {
                hashes[i % ahead] = hashAt(i + ahead);
                prefetch(hashes[i % ahead]);
            }
            use(i, hash);
        }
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
    // the table, can stay in the cache.
    bool mayHold(std::uint64_t hash) const {
        const std::uint64_t bits = filterBitsOf(hash);
        return (filter_[filterWordOf(hash)] & bits) == bits;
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
    void prefetchKey(std::uint32_t id) const { prefetchCacheLine(&keyAt(id)); }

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

    // XXH3 of the key's units as they stand in memory: on item numbers about 2.5 times as fast
    // as the unit-by-unit FNV-1a it replaced.
    static std::uint64_t hashOf(std::u16string_view key) {
        return XXH3_64bits(key.data(), key.size() * sizeof(char16_t));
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
            std::unique_ptr<char16_t[]> block(new char16_t[textBlockSize_]);
            textBlocks_.push_back(std::move(block));
            textBlockUsed_ = 0;
        }
        char16_t* const at = textBlocks_.back().get() + textBlockUsed_;
        std::copy(text.begin(), text.end(), at);
        textBlockUsed_ += text.size();
        return at;
    }

    // The slot index uses the low bits; the tag takes the high ones.
    static std::uint32_t tagOf(std::uint64_t hash) {
        return static_cast<std::uint32_t>(hash >> 32);
    }
    // The filter sets two bits a hash, both in one word, so that a lookup reads one word; the
    // word's index and the two bits' places come from different bits of the hash.
    std::size_t filterWordOf(std::uint64_t hash) const { return (hash >> 26) & filterWordMask_; }
    static std::uint64_t filterBitsOf(std::uint64_t hash) {
        return std::uint64_t{1} << ((hash >> 20) & 63) | std::uint64_t{1} << ((hash >> 50) & 63);
    }

    void place(std::uint64_t hash, std::uint32_t id) {
        std::size_t i = hash & mask_;
        while (slots_[i].id != absent) {
            i = (i + 1) & mask_;
        }
        slots_[i] = {tagOf(hash), id};
        filter_[filterWordOf(hash)] |= filterBitsOf(hash);
    }

    // A table of `capacity` slots, at most three quarters full, and a filter of four bits a
    // slot (5 to 10 an entry, enough to rule out most texts no entry has), at most 1 MiB: small
    // enough to stay in a core's cache while the slip streams through it, which a table of a
    // million entries is not. A larger filter, or one bit a hash, costs more cache misses than
    // it saves probes (slip_bench's pass over 1,000,000 items shows it).
    void rebuild(std::size_t capacity) {
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        const std::size_t filterBits = std::clamp<std::size_t>(4 * capacity, 1024, 1 << 23);
        filter_.assign(filterBits / 64, 0);
        filterWordMask_ = filterBits / 64 - 1;
        // The entries go back in id order, their slots asked for ahead: the table of a large
        // done slip grows several times while it is read, and each growth places every entry
        // again, at random.
        withSlotsFetchedAhead(
            keyCount_,
            [&](std::size_t id) { return hashOf(keyOf(static_cast<std::uint32_t>(id))); },
            [&](std::size_t id, std::uint64_t hash) {
                place(hash, static_cast<std::uint32_t>(id));
            });
    }

    std::vector<Slot, LargeAllocator<Slot>> slots_;
    // The entries' records in chunks that never move: growing copies none of them.
    static constexpr std::size_t keysPerChunk = 512;
    Key& keyAt(std::uint32_t id) const { return keyChunks_[id / keysPerChunk][id % keysPerChunk]; }
    std::vector<std::unique_ptr<Key[]>> keyChunks_;
    std::size_t keyCount_ = 0;
    std::vector<std::unique_ptr<char16_t[]>> textBlocks_;
    std::size_t textBlockSize_ = 0; // units in the last block
    std::size_t textBlockUsed_ = 0; // of which taken
    std::size_t mask_ = 0;
    std::vector<std::uint64_t, LargeAllocator<std::uint64_t>> filter_;
    std::size_t filterWordMask_ = 0;
};

} // namespace slip_cleaning
