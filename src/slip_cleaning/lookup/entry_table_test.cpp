// The entry table and the first read's marked-line finder: ids and texts, the staged lookups
// against the plain lookup, item fields cut into pieces anywhere, and the most lines a slip
// may have.
#include "slip_cleaning/lookup/entry_table.hpp"
#include "slip_cleaning/lookup/marked_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace slip_cleaning;

namespace {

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
