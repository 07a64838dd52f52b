// The pass's parts on their own: the unit-scanning kernels against their plain twins, the
// line map and the removed lines against plain models, and the entry table's staged lookups
// (as the first read of the new slip makes them) against its plain lookup.
#include "slip_cleaning/lookup/entry_table.hpp"
#include "slip_cleaning/lookup/marked_lines.hpp"
#include "slip_cleaning/plan/line_map.hpp"
#include "slip_cleaning/plan/removed_lines.hpp"
#include "slip_cleaning/reading/piece_reader.hpp"
#include "slip_cleaning/text/unit_scanning.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

using namespace slip_cleaning;

namespace {

// ---- unit scanning: the fast kernels give what the plain ones give ----

TEST(UnitScanning, FastAndPlainKernelsAgreeAtEveryOffset) {
    std::mt19937 random(17);
    const char16_t alphabet[] = {u'a', u'|', u'\n', u'\u25A1', 0xD800, 0xDC00, 0x0A00, 0xFFFF};
    for (int round = 0; round < 300; ++round) {
        std::u16string text(random() % 70, u'x');
        for (char16_t& unit : text) {
            if (random() % 5 == 0) {
                unit = alphabet[random() % std::size(alphabet)];
            }
        }
        for (char16_t wanted : alphabet) {
            for (std::size_t from = 0; from <= text.size(); ++from) {
                ASSERT_EQ(unit_scanning::findUnitFast(text.data(), text.size(), from, wanted),
                          unit_scanning::findUnitPlain(text.data(), text.size(), from, wanted))
                    << "round " << round << " from " << from;
            }
        }
        for (std::size_t from = 0; from <= text.size(); from += 1 + from / 8) {
            for (std::size_t nth : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                    std::size_t{40}, std::size_t(-1)}) {
                const unit_scanning::NthUnit fast =
                    unit_scanning::findNthUnitFast(text.data(), text.size(), from, u'\n', nth);
                const unit_scanning::NthUnit plain =
                    unit_scanning::findNthUnitPlain(text.data(), text.size(), from, u'\n', nth);
                ASSERT_EQ(fast.position, plain.position) << "round " << round << " from " << from;
                ASSERT_EQ(fast.count, plain.count) << "round " << round << " from " << from;
            }
        }
        for (const auto& [mask, pattern] : {std::pair<std::uint16_t, std::uint16_t>{0xF800, 0xD800},
                                            {0x00F8, 0x00D8},
                                            {0xFFFF, u'|'}}) {
            for (std::size_t start = 0; start <= text.size(); ++start) {
                ASSERT_EQ(unit_scanning::anyUnitMatchingFast(text.data() + start,
                                                             text.size() - start, mask, pattern),
                          unit_scanning::anyUnitMatchingPlain(text.data() + start,
                                                              text.size() - start, mask, pattern));
            }
        }
    }
}

// ---- the checksum that tells the two reads of a slip apart ----

TEST(Checksum, DependsOnTheBytesNotOnHowTheyWereCut) {
    std::mt19937 random(5);
    std::vector<std::uint8_t> bytes(1000);
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    auto digestOf = [](const std::vector<std::uint8_t>& data, std::size_t cut, std::size_t step) {
        Checksum checksum;
        checksum.add(data.data(), cut);
        for (std::size_t at = cut; at < data.size(); at += step) {
            checksum.add(data.data() + at, std::min(step, data.size() - at));
        }
        return checksum.digest();
    };
    const StreamDigest whole = digestOf(bytes, bytes.size(), 1);
    for (std::size_t cut = 0; cut <= 130; ++cut) {
        for (std::size_t step : {1, 7, 64, 65, 300}) {
            ASSERT_EQ(digestOf(bytes, cut, step), whole) << "cut " << cut << " step " << step;
        }
    }
    // Any one byte changed, or one byte less, changes it.
    for (std::size_t at = 0; at < bytes.size(); at += 37) {
        std::vector<std::uint8_t> changed = bytes;
        changed[at] ^= 0x40;
        EXPECT_NE(digestOf(changed, at, 64).checksum, whole.checksum) << "byte " << at;
    }
    std::vector<std::uint8_t> shorter(bytes.begin(), bytes.end() - 1);
    EXPECT_NE(digestOf(shorter, 0, 64), whole);
}

// ---- the line map and the removed lines ----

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

// The most lines a slip may have is the same whether one thread counts them or the counts of
// several ranges are joined, and no line number reaches the value that names no line.
TEST(LineLimit, OneReadAndJoinedRangesStopAtTheSameCount) {
    EntryTable entries;
    const std::string slipName = "new slip 'n.txt'"; // the finder keeps a reference to it
    MarkedLineFinder whole(entries, 0, slipName);
    whole.lineEnds(mostLines - 1);
    whole.lineEnd(); // line number mostLines - 1: the last there may be
    EXPECT_THROW(whole.lineEnd(), SlipRangeError);
    EXPECT_LT(mostLines, std::uint64_t{noLine});

    MarkedLines first;
    first.lineCount = static_cast<LineIndex>(mostLines - 3);
    MarkedLines last;
    last.lineCount = 3;
    MarkedLines joined = first;
    EXPECT_NO_THROW(joined.append(last, slipName));
    EXPECT_EQ(joined.lineCount, mostLines);
    last.lineCount = 4;
    EXPECT_THROW(first.append(last, slipName), SlipRangeError);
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
                ASSERT_EQ(removed.firstKeptFrom(line), kept == plain.lines.end() ? count : *kept)
                    << "line " << line;
                LineIndex gone = line;
                while (gone < count &&
                       std::binary_search(plain.lines.begin(), plain.lines.end(), gone)) {
                    ++gone;
                }
                ASSERT_EQ(removed.firstRemovedFrom(line), gone) << "line " << line;
            }
        }
    }
}

// ---- the entry table: ids, texts, and the staged lookups of the first read ----

TEST(EntryTable, KeepsOneIdForEachDistinctTextOfAnyLength) {
    EntryTable table;
    std::map<std::u16string, std::uint32_t> ids;
    std::vector<std::u16string> texts;
    for (int i = 0; i < 20000; ++i) {
        // Short item numbers, longer texts that don't fit the record, and an empty entry.
        std::u16string text =
            i % 5 == 4 ? std::u16string(20 + i % 50, u'L') : u"87" + std::u16string(i % 12, u'0');
        text += std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
        text += std::u16string(1, static_cast<char16_t>(u'a' + i / 10 % 26));
        texts.push_back(i == 0 ? std::u16string() : text);
    }
    texts.push_back(std::u16string(70000, u'x')); // longer than a block of long texts
    for (const std::u16string& text : texts) {
        const std::uint32_t id = table.insert(text);
        const auto [known, isNew] = ids.emplace(text, id);
        EXPECT_EQ(known->second, id);
        if (isNew) {
            EXPECT_EQ(id, ids.size() - 1); // dense, in order of first insertion
        }
    }
    EXPECT_EQ(table.size(), ids.size());
    for (const auto& [text, id] : ids) {
        EXPECT_EQ(table.keyOf(id), text);
        EXPECT_EQ(table.find(text), id);
    }
    EXPECT_EQ(table.find(u"not in the table"), EntryTable::absent);
}

// The first read looks its item fields up in steps, many lookups overlapping; what it finds
// must be what the plain lookup finds, line by line.
TEST(EntryTable, StagedLookupsOfTheFirstReadFindWhatThePlainLookupFinds) {
    std::mt19937 random(3);
    EntryTable table;
    std::size_t longest = 0;
    for (int i = 0; i < 5000; ++i) {
        const std::u16string entry = u"871" +
                                     std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
                                     std::u16string(i / 10 % 9 + 1, u'5') +
                                     std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
        table.insert(entry);
        longest = std::max(longest, entry.size());
    }
    const std::string slipName = "new slip";
    MarkedLineFinder finder(table, longest, slipName);
    std::vector<std::pair<std::uint32_t, LineIndex>> plain;
    for (LineIndex line = 0; line < 20000; ++line) {
        std::u16string field;
        if (random() % 2 == 0) {
            field = table.keyOf(static_cast<std::uint32_t>(random() % table.size()));
        } else {
            field = u"871" + std::u16string(random() % 8, u'9');
        }
        const std::u16string text = u"\u25A1|a|b|c|  " + field + u" |rest";
        finder.lineText(text.data(), text.size());
        finder.lineEnd();
        if (const std::uint32_t id = table.find(field); id != EntryTable::absent) {
            plain.emplace_back(id, line);
        }
    }
    EXPECT_EQ(finder.finish().matches, plain);
}

// The first read takes an item field in whatever pieces the decoder hands over: cut anywhere,
// in either byte order, it must find the entry that the whole trimmed field names, and
// nothing for a field longer than every entry, even when white space stands between.
TEST(MarkedLineFinder, FindsAnItemFieldCutIntoPiecesAnywhere) {
    EntryTable table;
    const std::u16string entries[] = {u"8710", u"87 10", u"12345678"};
    for (const std::u16string& entry : entries) {
        table.insert(entry);
    }
    const std::size_t longest = 8;
    const std::u16string fields[] = {
        u"8710",
        u" 8710 ",
        u"\t\u00A08710\u3000 ",
        u"87 10",
        u"  87 10  ",
        u"87  10",
        u"12345678",
        u" 12345678          ",
        u"123456789",
        u"12345678 9",
        u"1234567 8",
        u"8710\u00A0x",
        u"        8710",
        u"8710            ",
        u"",
        u"   ",
    };
    // Short first fields, and long ones whose separators stand beyond the first 32 units.
    const std::u16string lineHeads[] = {
        u"\u25A1|a|b|c|",
        u"\u25A1 12|Artikel 86848 omschrijving van dit artikel|10|st|",
    };
    const std::string slipName = "new slip";
    for (const std::u16string& head : lineHeads) {
        for (const std::u16string& field : fields) {
            const std::u16string line = head + field + u"|rest";
            const std::uint32_t expected = table.find(trimSlipWhitespace(field));
            std::u16string turned = line;
            for (char16_t& unit : turned) {
                unit = inFileOrder(unit);
            }
            // Every cut into two pieces, then every unit a piece of its own.
            for (std::size_t cut = 0; cut <= line.size() + 1; ++cut) {
                for (bool fileOrder : {false, true}) {
                    const std::u16string& text = fileOrder ? turned : line;
                    MarkedLineFinder finder(table, longest, slipName);
                    auto feed = [&](std::size_t from, std::size_t to) {
                        if (to > from) {
                            fileOrder ? finder.lineTextInFileOrder(text.data() + from, to - from)
                                      : finder.lineText(text.data() + from, to - from);
                        }
                    };
                    if (cut <= line.size()) {
                        feed(0, cut);
                        feed(cut, line.size());
                    } else {
                        for (std::size_t i = 0; i < line.size(); ++i) {
                            feed(i, i + 1);
                        }
                    }
                    finder.lineEnd();
                    const MarkedLines found = finder.finish();
                    const std::vector<std::pair<std::uint32_t, LineIndex>> want =
                        expected == EntryTable::absent
                            ? std::vector<std::pair<std::uint32_t, LineIndex>>{}
                            : std::vector<std::pair<std::uint32_t, LineIndex>>{{expected, 0}};
                    EXPECT_EQ(found.matches, want)
                        << "field \"" << std::string(field.begin(), field.end()) << "\" cut at "
                        << cut << (fileOrder ? ", file order" : "");
                }
            }
        }
    }
}

} // namespace
