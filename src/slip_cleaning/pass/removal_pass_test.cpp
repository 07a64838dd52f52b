// The removal pass on small slips, in memory: what it removes, what it prints and where it
// stops, case by case, with the plain model agreeing on every case.
#include "reference/reference_model.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using test_support::item;
using test_support::Lines;
using test_support::slip;

namespace {

// Runs small slips through the real pass and compares what it wrote, printed and raised with a row
// of a table. Two tables feed the one parameterised test: the first builds a whole case from a
// single done-slip line through passOfField, the second spells out both slips. The test checks the
// outcome against the row, then holds that same outcome against the plain model and against a
// second run with tiny pieces. Rows are filled by position, so the order of the fields here
// matters to both tables.
struct PassCase {
    // Also the last part of the test's name in gtest, so it must be unique within its table and
    // hold only letters, digits and underscores.
    const char* name;
    Lines done;
    Lines fresh;
    // A slip cleaned down to nothing is not the same as no slip. When a, item 7 and c lose their
    // only group, the row expects Lines{u""}, and that empty slip must still be written.
    std::optional<Lines> cleaned; // nothing when the pass ends in an error
    // In the order of printing. It can be filled next to an error: with entries 8 and 1, and item
    // 1 on the first line, "Not found: 8" is out before entry 1 fails.
    Lines console;
    // The whole message, compared exactly. Rows that succeed leave it out, and the test then
    // demands an empty error.
    std::string error = {};
};

// gtest finds this function through the namespace of its argument, so it must stay in the
// namespace of PassCase. Without it a failing row would be shown as a dump of bytes instead of by
// name.
void PrintTo(const PassCase& c, std::ostream* os) {
    *os << c.name;
}

// Both tables instantiate this fixture; their prefixes, ItemFields and Slips, keep the test names
// apart, so a row name may occur in both.
class RemovalPass : public testing::TestWithParam<PassCase> {};

TEST_P(RemovalPass, CleansPrintsAndFailsAsExpected) {
    const PassCase& c = GetParam();
    // The done slip goes first, here and in the calls below. Both arguments have the same type, so
    // swapping them would still compile.
    slip_reference::PassOutcome outcome = slip_reference::realPass(slip(c.done), slip(c.fresh));
    // EXPECT rather than ASSERT, so that a difference in the printed lines doesn't hide one in the
    // error or the cleaned bytes.
    EXPECT_EQ(outcome.consoleLines, c.console);
    EXPECT_EQ(outcome.error, c.error);
    if (c.cleaned) {
        // ASSERT leaves the test here if nothing was written, before the next line dereferences
        // the optional. The comparisons with the model and with the short pieces are then skipped
        // too.
        ASSERT_TRUE(outcome.cleanedBytes.has_value());
        EXPECT_EQ(*outcome.cleanedBytes, slip(*c.cleaned));
    } else {
        EXPECT_FALSE(outcome.cleanedBytes.has_value());
    }
    // The plain model agrees on every case, so the table also pins the model down; and so
    // does the pass reading pieces of a few bytes.
    EXPECT_EQ(slip_reference::referencePass(slip(c.done), slip(c.fresh)), outcome);
    // A marked line such as "□|a|b|c|0042|" doesn't fit in 7 bytes, so its bars and its item field
    // must be followed from one piece into the next.
    EXPECT_EQ(slip_reference::realPass(slip(c.done), slip(c.fresh), 7), outcome);
}

// The item field as the pass finds it in the done slip: the fifth field, trimmed of the slip's
// white space, and only on a line whose very first unit is the marker. Each done slip's line
// either names the item of the new slip's middle group (removed) or is no entry at all, so
// that nothing is removed and nothing is reported.
struct FieldCase {
    const char* name;
    // Written out in full rather than through item(), because the bars and the white space around
    // the field are what is being tried.
    std::u16string doneLine;
    // Nothing and an empty string differ: nothing means that the line is no entry, while an empty
    // string is an entry that matches an empty item field.
    std::optional<std::u16string> field; // the item it names, if any
};

// Turns one field case into a full pass, so that the trimming is tested through what gets removed:
// the new slip holds the expected text already trimmed, and matches only if the done line trims to
// the same.
PassCase passOfField(const FieldCase& c) {
    // The fallback is the number that stands in the done lines without an entry. If the pass took
    // such a line for an entry after all, it would find this group and remove it, and the row
    // would fail.
    const Lines fresh{u"kop", u"a", item(c.field.value_or(u"8712345678906")), u"c", u"voet"};
    return {c.name, {c.doneLine}, fresh, c.field ? Lines{u"kop", u"voet"} : fresh, {}};
}

// The lambda is called on the spot, because ValuesIn needs one finished range and the field cases
// must first become PassCase rows.
INSTANTIATE_TEST_SUITE_P(
    ItemFields, RemovalPass, testing::ValuesIn([] {
        const FieldCase cases[] = {
            {"Plain", u"\u25A1 1|Desc|10|st|8712345678906|x", u"8712345678906"},
            {"SpacesAndTabsTrimmed", u"\u25A1|a|b|c| \t 871 \t|x", u"871"},
            {"InnerSpacesKept", u"\u25A1|a|b|c| 87 12 |x", u"87 12"},
            {"FourBarsNothingAfter", u"\u25A1|a|b|c|", u""},
            {"OnlyWhitespace", u"\u25A1|a|b|c| \t |", u""},
            {"FourBarsTextAfter", u"\u25A1|a|b|c|  0871", u"0871"},
            {"EmptyFieldsCount", u"\u25A1||||42||", u"42"},
            {"LeadingZeroKept", u"\u25A1|a|b|c|0042|", u"0042"},
            {"UnicodeSpacesTrimmed",
             u"\u25A1|a|b|c|\u00A0\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000"
             u"\uFEFF\v\f7\u3000|",
             u"7"},
            {"UnitSeparatorNotTrimmed", u"\u25A1|a|b|c|\u001F7\u001F|", u"\u001F7\u001F"},
            {"ZeroWidthSpaceNotTrimmed", u"\u25A1|a|b|c|\u200B7|", u"\u200B7"},
            {"MarkerNotFirstIsNoEntry", u" \u25A1|a|b|c|8712345678906|", std::nullopt},
            {"BlackSquareIsNoMarker", u"\u25A0|a|b|c|8712345678906|", std::nullopt},
        };
        std::vector<PassCase> passes;
        for (const FieldCase& c : cases) {
            // The row copies the texts but keeps only the pointer to the name. That pointer
            // outlives the local array because the names are string literals.
            passes.push_back(passOfField(c));
        }
        return passes;
    }()),
    [](const testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

// Completed by a line number, counted from 1 in the slip as it was read, and the reason. Earlier
// removals don't shift that number.
const std::string newAt = slip_reference::newSlipName + ", line ";
// Errors with this prefix come from reading the done slip, before any entry is looked for, so
// their rows expect an empty console.
const std::string doneAt = slip_reference::doneSlipName + ", line ";

INSTANTIATE_TEST_SUITE_P(
    Slips, RemovalPass,
    testing::Values(
        PassCase{"NoMarkedLinesInDoneSlipCopiesNewSlip",
                 {u"kop", u"geen items"},
                 {u"kop", u"a", item(u"1"), u"b", u""},
                 Lines{u"kop", u"a", item(u"1"), u"b", u""},
                 {}},
        PassCase{"RemovesTheGroupAroundTheMatch",
                 {u"x", item(u"2"), u"y"},
                 {u"kop", u"a1", item(u"1"), u"c1", u"a2", item(u"2"), u"c2", u"voet"},
                 Lines{u"kop", u"a1", item(u"1"), u"c1", u"voet"},
                 {}},
        PassCase{"PaddedFieldInDoneSlipMatchesPlainField",
                 {u"\u25A1|a|b|c|  \t2\u00A0 |"},
                 {u"a", item(u"2"), u"c"},
                 Lines{u""},
                 {}},
        // The new slip's fields are gathered only up to the longest entry's length.
        PassCase{"LongTrailingWhiteSpaceStillMatches",
                 {item(u"12")},
                 {u"a", u"\u25A1|a|b|c|12" + std::u16string(60, u' ') + u"|x", u"c", u"d"},
                 Lines{u"d"},
                 {}},
        PassCase{"FieldLongerThanEveryEntryDoesNotMatch",
                 {item(u"12")},
                 {u"a", u"\u25A1|a|b|c|12" + std::u16string(60, u' ') + u"3|", u"c",
                  u"\u25A1|a|b|c|123|", u"e"},
                 Lines{u"a", u"\u25A1|a|b|c|12" + std::u16string(60, u' ') + u"3|", u"c",
                       u"\u25A1|a|b|c|123|", u"e"},
                 {u"Not found: 12"}},
        // Item fields longer than an item number are kept apart by their whole text, the end
        // as much as the start.
        PassCase{"LongEntriesMatchOnlyTheirWholeText",
                 {item(std::u16string(30, u'8') + u"A"), item(std::u16string(100, u'8') + u"B")},
                 {u"a", item(std::u16string(30, u'8') + u"B"), u"c", u"a",
                  item(std::u16string(100, u'8') + u"B"), u"c", u"a",
                  item(std::u16string(30, u'8')), u"c", u"d"},
                 Lines{u"a", item(std::u16string(30, u'8') + u"B"), u"c", u"a",
                       item(std::u16string(30, u'8')), u"c", u"d"},
                 {u"Not found: " + std::u16string(30, u'8') + u"A"}},
        // A done slip's item field is at most 4096 units once trimmed, so that a field of
        // gigabytes costs no memory: white space around it doesn't count, inside it does.
        PassCase{"ItemFieldOfTheMostUnitsIsAnEntry",
                 {item(std::u16string(4096, u'8'))},
                 {u"a", item(std::u16string(4096, u'8')), u"c", u"d"},
                 Lines{u"d"},
                 {}},
        PassCase{"WhiteSpaceAroundALongItemFieldDoesNotCount",
                 {u"\u25A1|a|b|c|" + std::u16string(5000, u' ') + std::u16string(4096, u'8') +
                  std::u16string(5000, u'\u3000') + u"|x"},
                 {u"a", item(std::u16string(4096, u'8')), u"c", u"d"},
                 Lines{u"d"},
                 {}},
        PassCase{"ItemFieldOfMoreUnitsEndsThePass",
                 {u"kop", item(u"1"), item(std::u16string(4097, u'8')), item(u"")},
                 {u"a", item(u"1"), u"c"},
                 std::nullopt,
                 {},
                 doneAt + "3: the item number has more than 4096 characters, more than any item "
                          "number"},
        PassCase{"WhiteSpaceInsideALongItemFieldCounts",
                 {item(std::u16string(3000, u'8') + std::u16string(2000, u' ') + u"9")},
                 {u"a", item(u"1"), u"c"},
                 std::nullopt,
                 {},
                 doneAt + "1: the item number has more than 4096 characters, more than any item "
                          "number"},
        PassCase{"FirstRefusedLineIsNamed",
                 {item(std::u16string(5000, u'8')), u"\u25A1|a|b"},
                 {u"a", item(u"1"), u"c"},
                 std::nullopt,
                 {},
                 doneAt + "1: the item number has more than 4096 characters, more than any item "
                          "number"},
        PassCase{"MatchIsExactAndCaseSensitive",
                 {item(u"abc"), item(u"02")},
                 {u"a", item(u"ABC"), u"c", u"a", item(u"2"), u"c"},
                 Lines{u"a", item(u"ABC"), u"c", u"a", item(u"2"), u"c"},
                 {u"Not found: abc", u"Not found: 02"}},
        PassCase{"TwoGroupsApartAreBothRemoved",
                 {item(u"7")},
                 {u"a", item(u"7"), u"c", u"d", item(u"7"), u"f", u"g"},
                 Lines{u"g"},
                 {}},
        PassCase{"EntryListedTwiceIsNotFoundTheSecondTime",
                 {item(u"7"), u"-", item(u"7")},
                 {u"a", item(u"7"), u"c"},
                 Lines{u""},
                 {u"Not found: 7"}},
        PassCase{"MarkedLinesTwoApartKeepTheUpperOne",
                 {item(u"7")},
                 {u"a", u"b", item(u"7"), u"d", item(u"7"), u"f"},
                 Lines{u"a", u"b", item(u"7")},
                 {}},
        PassCase{"ConsecutiveGroupsAreAllRemoved",
                 {item(u"7")},
                 // the skipped line above the lower group is the upper group's last line
                 {u"kop", u"a1", item(u"7"), u"c1", u"a2", item(u"7"), u"c2"},
                 Lines{u"kop"},
                 {}},
        PassCase{"AdjacentMarkedLinesGoTogether",
                 {item(u"7"), item(u"8")},
                 {u"a", item(u"8"), item(u"7"), u"d", u"e"},
                 Lines{u"a", u"e"},
                 {u"Not found: 8"}},
        PassCase{"MatchAboveFinalEmptyLineTakesItAlong",
                 {item(u"7")},
                 {u"a", u"b", item(u"7"), u""},
                 Lines{u"a"},
                 {}},
        PassCase{"CrLinesComeThroughUnchanged",
                 {item(u"7")},
                 {u"kop\r", u"a\r", item(u"7") + u"\r", u"c\r", u"voet\r", u""},
                 Lines{u"kop\r", u"voet\r", u""},
                 {}},
        PassCase{"EmptyEntryMatchesEmptyItemFields",
                 {u"\u25A1|a|b|c|   "},
                 {u"a", u"\u25A1|x|y|z|", u"c", u"d", item(u"5"), u"f"},
                 Lines{u"d", item(u"5"), u"f"},
                 {}},
        PassCase{"NotFoundLinesFollowListOrder",
                 {item(u"3"), item(u"1"), item(u"2")},
                 {u"a", item(u"1"), u"c"},
                 Lines{u""},
                 {u"Not found: 3", u"Not found: 2"}},
        PassCase{"MalformedLineInDoneSlipStopsBeforeAnything",
                 {item(u"1"), u"\u25A1|a|b|1"},
                 {u"a", item(u"1"), u"c"},
                 std::nullopt,
                 {},
                 doneAt + "2: the marked line has 4 fields; the item number is the 5th"},
        PassCase{"MalformedLineInNewSlipStopsWhenReached",
                 {item(u"9"), item(u"1")},
                 {u"a", u"\u25A1|kapot", u"c", u"d", item(u"1"), u"f"},
                 std::nullopt,
                 {},
                 newAt + "2: the marked line has 2 fields; the item number is the 5th"},
        PassCase{"MalformedLineRemovedWithAGroupIsNeverReached",
                 {item(u"1"), item(u"2")},
                 {u"\u25A1|kapot", item(u"1"), u"c", u"d", item(u"2"), u"f"},
                 Lines{u""},
                 {}},
        PassCase{"MalformedLineSkippedAboveAGroupIsReachedByTheNextEntry",
                 {item(u"1"), item(u"2")},
                 {u"a", u"\u25A1|kapot", u"b", item(u"1"), u"c"},
                 std::nullopt,
                 {},
                 newAt + "2: the marked line has 2 fields; the item number is the 5th"},
        PassCase{"MalformedLinesDoNotMatterWithoutEntries",
                 {u"niets"},
                 {u"\u25A1|kapot"},
                 Lines{u"\u25A1|kapot"},
                 {}},
        PassCase{"NotFoundLinesBeforeAnErrorStayPrinted",
                 {item(u"8"), item(u"1")},
                 {item(u"1"), u"b", u"c"},
                 std::nullopt,
                 {u"Not found: 8"},
                 newAt + "1: the item's marked line is the first line, so its group has no line "
                         "before it"},
        PassCase{"MatchOnLastLineFails",
                 {item(u"1")},
                 {u"a", u"b", item(u"1")},
                 std::nullopt,
                 {},
                 newAt + "3: the item's marked line is the last line, so its group has no line "
                         "after it"},
        PassCase{"LineNumbersAreThoseOfTheFile",
                 {item(u"1"), item(u"2")},
                 {u"a", item(u"1"), u"c", item(u"2"), u"e"},
                 std::nullopt,
                 {},
                 newAt + "4: the item's marked line is the first line, so its group has no line "
                         "before it"}),
    [](const testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

} // namespace
