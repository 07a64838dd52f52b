// The line map and the removed lines against plain models, and both large tables across the
// huge-page size.
#include "slip_cleaning/lookup/entry_table.hpp"
#include "slip_cleaning/plan/line_map.hpp"
#include "slip_cleaning/plan/removed_lines.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace slip_cleaning;

namespace {

TEST(LineMap, AgreesWithAPlainMapThroughGrowthAndErasure) {
    std::mt19937 random(42);
    LineMap map;
    std::unordered_map<LineIndex, LineIndex> model;
    for (int step = 0; step < 40000; ++step) {
        // Few distinct keys, so that sets, overwrites and erasures of present keys all happen.
        const LineIndex key = static_cast<LineIndex>(random() % 3000) * 7;
        if (random() % 3 == 0) {
            map.erase(key);
            model.erase(key);
        } else {
            const LineIndex value = static_cast<LineIndex>(random());
            map.set(key, value);
            model[key] = value;
        }
        if (step % 997 == 0) {
            for (const auto& [present, value] : model) {
                ASSERT_EQ(map.at(present), value) << "step " << step;
            }
        }
    }
    for (const auto& [present, value] : model) {
        EXPECT_EQ(map.at(present), value);
    }
    // A key it never held, or no longer holds, is no line: the lookup ends.
    EXPECT_EQ(map.at(5), noLine);
    EXPECT_EQ(LineMap().at(0), noLine);
    for (const auto& [present, value] : model) {
        map.erase(present);
        EXPECT_EQ(map.at(present), noLine);
    }
}

// Tables of a few megabytes live in 2 MiB pages: both tables grow across that size (their
// blocks move from operator new to huge pages, and are released the same way) and keep
// every entry.
TEST(LargeTables, KeepEveryEntryAcrossTheLargePageSize) {
    constexpr LineIndex count = 300000; // 4 MiB of slots in the final tables
    LineMap map;
    EntryTable table;
    for (LineIndex key = 0; key < count; ++key) {
        map.set(key * 3, key);
        ASSERT_EQ(table.insert(u"87" + std::u16string(1, char16_t(0x100 + key % 40000)) +
                               std::u16string(1, char16_t(0x100 + key / 40000))),
                  key);
    }
    for (LineIndex key = 0; key < count; key += 7) {
        EXPECT_EQ(map.at(key * 3), key);
        EXPECT_EQ(table.find(u"87" + std::u16string(1, char16_t(0x100 + key % 40000)) +
                             std::u16string(1, char16_t(0x100 + key / 40000))),
                  key);
    }
}

// The lines still in the slip, as a plain list, for comparing neighbours.
struct PlainSlip {
    std::vector<LineIndex> lines;

    LineIndex previous(LineIndex line) const {
        LineIndex found = noLine;
        for (LineIndex kept : lines) {
            if (kept < line) {
                found = kept;
            }
        }
        return found;
    }
    LineIndex next(LineIndex line) const {
        for (LineIndex kept : lines) {
            if (kept > line) {
                return kept;
            }
        }
        return noLine;
    }
};

TEST(RemovedLines, NeighboursAndTheLastLineAgreeWithAPlainList) {
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        const LineIndex count = 10 + random() % 200;
        RemovedLines removed(count);
        PlainSlip plain;
        for (LineIndex line = 0; line < count; ++line) {
            plain.lines.push_back(line);
        }
        while (plain.lines.size() >= 3) {
            // Any three neighbours still in the slip, as a removal takes them.
            const std::size_t at = random() % (plain.lines.size() - 2);
            const LineIndex first = plain.lines[at];
            const LineIndex middle = plain.lines[at + 1];
            const LineIndex last = plain.lines[at + 2];
            removed.removeGroup(first, middle, last);
            plain.lines.erase(plain.lines.begin() + static_cast<std::ptrdiff_t>(at),
                              plain.lines.begin() + static_cast<std::ptrdiff_t>(at + 3));
            EXPECT_EQ(removed.last(), plain.lines.empty() ? noLine : plain.lines.back());
            for (LineIndex kept : plain.lines) {
                ASSERT_FALSE(removed.isRemoved(kept));
                ASSERT_EQ(removed.previous(kept), plain.previous(kept)) << "line " << kept;
                ASSERT_EQ(removed.next(kept), plain.next(kept)) << "line " << kept;
            }
            // The next line that stays, and the next that went, from every line.
            for (LineIndex line = 0; line <= count; ++line) {
                const auto kept = std::lower_bound(plain.lines.begin(), plain.lines.end(), line);
                ASSERT_EQ(removed.lines().firstOutFrom(line),
                          kept == plain.lines.end() ? count : *kept)
                    << "line " << line;
                LineIndex gone = line;
                while (gone < count &&
                       std::binary_search(plain.lines.begin(), plain.lines.end(), gone)) {
                    ++gone;
                }
                ASSERT_EQ(removed.lines().firstInFrom(line), gone) << "line " << line;
            }
        }
    }
}

} // namespace
