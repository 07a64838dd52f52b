// The removal pass on small slips: what it removes, what it prints, where it stops, and that a
// failed pass leaves an earlier cleaned slip alone.
#include "slip_cleaning/removal_pass.hpp"

#include "slip_cleaning/text/console.hpp"

#include "reference/reference_model.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>

using namespace slip_cleaning;
using test_support::readFileBytes;
using test_support::TemporaryFolder;
using test_support::withMark;
using test_support::writeFileBytes;

namespace {

using Lines = std::vector<std::u16string>;

// Builds an entry line whose first field is the bare marker and whose fifth field is the given
// text: item(u"2") gives the marker, then "|1|Omschrijving|4|2|". The text goes in untrimmed and
// the other fields are fixed, so two such lines differ in their fifth field alone.
std::u16string item(std::u16string_view gtin) {
    return u"\u25A1|1|Omschrijving|4|" + std::u16string(gtin) + u"|";
}

// A line feed goes between lines and none after the last, so a final empty string in the list is
// what ends the text with a line feed: {u"kop", u""} becomes "kop\n". Lines{u""} gives no text at
// all behind the mark, which is how the cases write a slip that lost every line.
std::string slip(const Lines& lines) {
    std::u16string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i == 0 ? u"" : u"\n") + lines[i];
    }
    return withMark(text);
}

// One row of the tables: the done slip, the new slip, and everything the pass may show for them.
// The last member has a default, so rows for passes that succeed leave it out and thereby expect
// an empty error.
struct PassCase {
    const char* name;
    Lines done;
    Lines fresh;
    std::optional<Lines> cleaned; // nothing when the pass ends in an error
    // Compared for failing passes too, where it holds the lines printed before the error. An empty
    // list therefore asserts that nothing was printed; it does not skip the check.
    Lines console;
    std::string error = {};
};

// GoogleTest finds this overload through the parameter's namespace, so it has to stay beside the
// type. Without it, a failure would show the parameter as raw bytes instead of the case's name.
void PrintTo(const PassCase& c, std::ostream* os) {
    *os << c.name;
}

class RemovalPass : public testing::TestWithParam<PassCase> {};

// Runs each row through the library's pass with the default piece size and one reader, checks it
// against the row, and then asks the model for the same outcome. A row with a wrong expectation
// fails on the first checks, and a model that drifts from the library fails on the last one.
TEST_P(RemovalPass, CleansPrintsAndFailsAsExpected) {
    const PassCase& c = GetParam();
    slip_reference::PassOutcome outcome = slip_reference::realPass(slip(c.done), slip(c.fresh));
    EXPECT_EQ(outcome.consoleLines, c.console);
    EXPECT_EQ(outcome.error, c.error);
    if (c.cleaned) {
        // An assertion that ends the test here, because the next line dereferences the optional.
        ASSERT_TRUE(outcome.cleanedBytes.has_value());
        EXPECT_EQ(*outcome.cleanedBytes, slip(*c.cleaned));
    } else {
        EXPECT_FALSE(outcome.cleanedBytes.has_value());
    }
    // The plain model agrees on every case, so the table also pins the model down.
    EXPECT_EQ(slip_reference::referencePass(slip(c.done), slip(c.fresh)), outcome);
}

// The item field as the pass finds it in the done slip: the fifth field, trimmed of the slip's
// white space, and only on a line whose very first unit is the marker. Each done slip's line
// either names the item of the new slip's middle group (removed) or is no entry at all, so
// that nothing is removed and nothing is reported.
struct FieldCase {
    const char* name;
    std::u16string doneLine;
    std::optional<std::u16string> field; // the item it names, if any
};

// Turns a field case into a full pass. When the line names an item, the new slip holds exactly
// that item between a and c, and kop and voet remain. When it is no entry, the new slip holds
// 8712345678906, the very number written in those done lines, so a line wrongly taken for an entry
// would remove the group and fail the case. The empty console list also rules out a "Not found"
// line.
PassCase passOfField(const FieldCase& c) {
    const Lines fresh{u"kop", u"a", item(c.field.value_or(u"8712345678906")), u"c", u"voet"};
    return {c.name, {c.doneLine}, fresh, c.field ? Lines{u"kop", u"voet"} : fresh, {}};
}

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
        // The names are pointers to string literals, so they stay valid after the local array is
        // gone; the lines are copied into the new cases.
        std::vector<PassCase> passes;
        for (const FieldCase& c : cases) {
            passes.push_back(passOfField(c));
        }
        return passes;
    }()),
    [](const testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

const std::string newAt = slip_reference::newSlipName + ", line ";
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

// The whole pass through the files, in a folder laid out like the program's own.
class CleanPackingSlip : public testing::Test {
  protected:
    // Declared before the paths, because members are initialised in order of declaration and the
    // paths are built from it. GoogleTest makes a new fixture object for each test, so each one
    // starts with its own folder and an empty list of printed lines.
    TemporaryFolder folder;
    SlipPaths paths{folder / "done.txt", folder / "new.txt", folder / "cleaned.txt"};
    Lines printed;
    // Copies each line into a string of its own, since the view is not known to outlive the call.
    // The lambda holds this fixture's address, so it must not be used after the fixture is gone.
    ConsolePrinter print = [this](std::u16string_view line) { printed.emplace_back(line); };
};

// Item 4 is absent from the new slip, so the test sees both kinds of console line and their order.
// The carriage returns belong to the lines: the new slip reads as "kop\r", "a\r", the item, "c\r"
// and a final empty line. The group takes the middle three, and joining "kop\r" with the empty
// line gives the expected "kop\r\n".
TEST_F(CleanPackingSlip, WritesCleanedSlipThenPrintsReady) {
    writeFileBytes(paths.doneSlip, slip({u"kop", u"x", item(u"1"), u"y", u"z", item(u"4"), u""}));
    // Written by a Windows editor: little-endian with its mark, CR LF.
    std::u16string text = u"kop\r\na\r\n" + item(u"1") + u"\r\nc\r\n";
    std::string littleEndian = "\xFF\xFE";
    // The low byte goes first, so the marker U+25A1 is written as A1 25. The mark FF FE put in
    // front announces that order.
    for (char16_t unit : text) {
        littleEndian += static_cast<char>(unit & 0xFF);
        littleEndian += static_cast<char>(unit >> 8);
    }
    writeFileBytes(paths.newSlip, littleEndian);
    cleanPackingSlip(paths, print);
    EXPECT_EQ(readFileBytes(paths.cleanedSlip), withMark(u"kop\r\n"));
    EXPECT_EQ(printed, (Lines{u"Not found: 4", u"Ready..."}));
}

TEST_F(CleanPackingSlip, SecondRunWritesTheSameAndLeavesInputsAlone) {
    const std::string done = slip({item(u"1")});
    const std::string fresh = slip({u"a", item(u"1"), u"c", u"d"});
    writeFileBytes(paths.doneSlip, done);
    writeFileBytes(paths.newSlip, fresh);
    cleanPackingSlip(paths, print);
    // Kept in memory because the second run writes to the same path. That run starts with a
    // cleaned slip already in place, which it must replace and not add to.
    const std::string first = readFileBytes(paths.cleanedSlip);
    cleanPackingSlip(paths, print);
    EXPECT_EQ(readFileBytes(paths.cleanedSlip), first);
    EXPECT_EQ(first, slip({u"d"}));
    EXPECT_EQ(readFileBytes(paths.doneSlip), done);
    EXPECT_EQ(readFileBytes(paths.newSlip), fresh);
    // The list is not cleared between the runs, so it holds one line from each.
    EXPECT_EQ(printed, (Lines{u"Ready...", u"Ready..."}));
}

// The inputs of a pass that must fail, with the lines it prints before it does. An input that is
// set but malformed is written like any other; one that is not set is left out of the folder.
struct FailureCase {
    const char* name;
    std::optional<Lines> done; // nothing: the file is missing
    std::optional<Lines> fresh;
    Lines console;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the parameter interface alone and not TestWithParam, which would bring in testing::Test a
// second time beside the one the fixture already derives from.
class FailedPass : public CleanPackingSlip, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailedPass, LeavesTheEarlierCleanedSlipAndPrintsNoReady) {
    const FailureCase& c = GetParam();
    if (c.done) {
        writeFileBytes(paths.doneSlip, slip(*c.done));
    }
    if (c.fresh) {
        writeFileBytes(paths.newSlip, slip(*c.fresh));
    }
    // Has to be in place before the pass, so that the check below can tell an untouched file from
    // one that was emptied, partly written or removed.
    writeFileBytes(paths.cleanedSlip, "earlier cleaned slip");
    EXPECT_ANY_THROW(cleanPackingSlip(paths, print));
    EXPECT_EQ(readFileBytes(paths.cleanedSlip), "earlier cleaned slip");
    EXPECT_EQ(printed, c.console);
    // Counts the folder's files to show that the failed pass leaves no extra one behind: the
    // earlier cleaned slip plus the inputs that were written, so 2 when one input is missing and 3
    // otherwise.
    EXPECT_EQ(folder.entries().size(), 1u + (c.done ? 1 : 0) + (c.fresh ? 1 : 0));
}

// Item 2 is listed first on purpose in two of the cases. In MalformedNewSlip it matches nothing,
// so its search climbs to the malformed first line and fails before "Not found: 2" can be printed;
// item 1 alone would remove the three lines below and pass over that line. In MatchOnFirstLine the
// search for item 2 finishes and is reported, and item 1 then fails on the first line.
INSTANTIATE_TEST_SUITE_P(
    Inputs, FailedPass,
    testing::Values(FailureCase{"MissingDoneSlip", std::nullopt, Lines{u"a"}, {}},
                    FailureCase{"MissingNewSlip", Lines{item(u"1")}, std::nullopt, {}},
                    FailureCase{"MalformedDoneSlip", Lines{u"\u25A1|1"}, Lines{u"a"}, {}},
                    FailureCase{"MalformedNewSlip",
                                Lines{item(u"2"), item(u"1")},
                                Lines{u"\u25A1|1", u"a", item(u"1"), u"b"},
                                {}},
                    FailureCase{"MatchOnFirstLine",
                                Lines{item(u"2"), item(u"1")},
                                Lines{item(u"1"), u"b"},
                                {u"Not found: 2"}},
                    FailureCase{"MatchOnLastLine", Lines{item(u"1")}, Lines{u"a", item(u"1")}, {}}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The new slip is written so that the done slip is the one file missing. The end of the expected
// text is the system's own wording for a missing file, so it depends on the platform.
TEST_F(CleanPackingSlip, MissingSlipErrorNamesTheFile) {
    writeFileBytes(paths.newSlip, slip({u"a"}));
    EXPECT_THROW_MSG(cleanPackingSlip(paths, print), std::system_error,
                     "cannot open file '" + paths.doneSlip.string() +
                         "': No such file or directory");
}

// The empty first line counts, which puts the malformed line at 2. Its two bars make three fields,
// the marker being the first. The message carries the full path here, where the in-memory passes
// carry a fixed name.
TEST_F(CleanPackingSlip, RangeErrorNamesTheSlipFile) {
    writeFileBytes(paths.doneSlip, slip({u"", u"\u25A1|1|2"}));
    writeFileBytes(paths.newSlip, slip({u"a"}));
    EXPECT_THROW_MSG(cleanPackingSlip(paths, print), SlipRangeError,
                     "done slip '" + paths.doneSlip.string() +
                         "', line 2: the marked line has 3 fields; the item number is the 5th");
}

// The example slips as an editor saves them in UTF-8.
std::string exampleAsUtf8(const char* name, bool withMark) {
    const std::string utf16 =
        readFileBytes(std::filesystem::path(EXAMPLE_ASSETS_DIR) / (std::string(name) + ".txt"));
    // The bytes are only viewed, so the string they come from is a named local that lasts through
    // the loop. Decoding leaves any carriage return at the end of its line, so joining with line
    // feeds alone restores CR LF endings.
    SlipLines lines = decodeSlipLines(std::as_bytes(std::span(utf16)));
    std::string utf8 = withMark ? "\xEF\xBB\xBF" : "";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        utf8 += (i == 0 ? "" : "\n") + toUtf8(lines[i]);
    }
    return utf8;
}

// Names without their extension, which is added wherever the files are opened.
const char* exampleDone = "Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN";
const char* exampleNew = "Quorel EDI Week 42 2021-EDI-Pakbon_NIEUW";

TEST_F(CleanPackingSlip, ExampleSlipsSavedAsUtf8CleanExactlyAsTheirUtf16Originals) {
    const auto examples = std::filesystem::path(EXAMPLE_ASSETS_DIR);
    std::filesystem::copy_file(examples / (std::string(exampleDone) + ".txt"), paths.doneSlip);
    std::filesystem::copy_file(examples / (std::string(exampleNew) + ".txt"), paths.newSlip);
    cleanPackingSlip(paths, print);
    const std::string expectedBytes = readFileBytes(paths.cleanedSlip);
    const Lines expectedLines = printed;
    // Guards the comparisons below: had the first pass printed nothing, two equally empty results
    // would pass for agreement.
    ASSERT_EQ(expectedLines.size(), 2u);

    for (bool withMark : {true, false}) {
        printed.clear();
        // Removed so that the bytes read at the end of the round must come from this round's pass
        // and not from the one before. The printed lines are cleared for the same reason.
        std::filesystem::remove(paths.cleanedSlip);
        writeFileBytes(paths.doneSlip, exampleAsUtf8(exampleDone, withMark));
        writeFileBytes(paths.newSlip, exampleAsUtf8(exampleNew, withMark));
        cleanPackingSlip(paths, print);
        EXPECT_EQ(printed, expectedLines) << "with mark: " << withMark;
        EXPECT_EQ(readFileBytes(paths.cleanedSlip), expectedBytes) << "with mark: " << withMark;
    }
}

TEST_F(CleanPackingSlip, Windows1252SlipEndsThePassAndWritesNothing) {
    // Valid UTF-8 without a mark, so that the error can come from the new slip alone.
    writeFileBytes(paths.doneSlip, exampleAsUtf8(exampleDone, false));
    // "Gedroogde peren, 500 g à €2,50" as a Windows editor saves it in its own code page.
    writeFileBytes(paths.newSlip, "kop\r\nGedroogde peren, 500 g \xE0 \x80"
                                  "2,50\r\n");
    writeFileBytes(paths.cleanedSlip, "earlier cleaned slip");
    EXPECT_THROW_MSG(
        cleanPackingSlip(paths, print), std::system_error,
        "cannot read file '" + paths.newSlip.string() +
            "' (invalid UTF-8 at byte offset 28, line 2): neither UTF-16 nor UTF-8 text; save "
            "it as UTF-8 or as Unicode (UTF-16)");
    EXPECT_EQ(readFileBytes(paths.cleanedSlip), "earlier cleaned slip");
    EXPECT_TRUE(printed.empty());
}

// Another program saves the new slip while the pass runs: between the read that decides the
// removals and the read that copies what stays. Nothing may be written from the mix.
struct ChangeCase {
    // The changed slip is given as raw bytes and not as lines, so that a case can also change the
    // encoding or leave the file with no bytes at all.
    const char* name;
    std::string changed;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class NewSlipChangedBetweenReads : public CleanPackingSlip,
                                   public testing::WithParamInterface<ChangeCase> {};

TEST_P(NewSlipChangedBetweenReads, EndsThePassAndWritesNothing) {
    // Read by one thread, and cut into ranges that threads of their own read.
    for (std::size_t readers : {1, 3}) {
        writeFileBytes(paths.doneSlip, slip({item(u"1")}));
        writeFileBytes(paths.newSlip, slip({u"a", item(u"1"), u"c", u"d"}));
        FileByteSource done(standardSystemCalls(), paths.doneSlip);
        // Lives outside the callback because the pass works with a reference to it after the
        // callback has returned. The file is opened when the pass asks for it, and calling the
        // callback again would destroy the source handed out before.
        std::optional<FileByteSource> fresh;
        std::optional<std::string> written;
        const std::string newName = "new slip '" + paths.newSlip.string() + "'";
        EXPECT_THROW_MSG(
            runRemovalPass(
                done,
                [&]() -> const ByteSource& {
                    return fresh.emplace(standardSystemCalls(), paths.newSlip);
                },
                [&](const std::function<void(const ByteWriter&)>& produce) {
                    // The save happens inside the write callback and before produce is called, so
                    // the removals are already decided and the lines to keep are still to be
                    // copied.
                    writeFileBytes(paths.newSlip, GetParam().changed);
                    std::string bytes;
                    produce([&](const std::uint8_t* data, std::size_t count) {
                        bytes.append(reinterpret_cast<const char*>(data), count);
                    });
                    // Reached only if produce returns. The bytes gathered so far may already hold
                    // part of a slip when it throws, so the test looks at this value and not at
                    // them.
                    written = bytes;
                },
                print, "done slip", newName, {readers, 1}),
            std::system_error,
            "cannot read " + newName +
                ": the file changed while it was being read; run again once it is saved");
        EXPECT_FALSE(written.has_value()) << readers << " readers";
    }
}

// The unchanged slip would be cleaned to the single line d. The first case keeps the length and
// alters just that line, so neither the size nor the removed group gives the change away. The last
// case keeps every line as it was and changes only the bytes: E2 96 A1 is the marker in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Saves, NewSlipChangedBetweenReads,
    testing::Values(ChangeCase{"OneCharacterDifferent", slip({u"a", item(u"1"), u"c", u"e"})},
                    ChangeCase{"Grown", slip({u"a", item(u"1"), u"c", u"d", u"e", u"f"})},
                    ChangeCase{"Shrunk", slip({u"a", item(u"1"), u"c"})},
                    ChangeCase{"SameLinesSavedAsUtf8",
                               "a\n\xE2\x96\xA1|1|Omschrijving|4|1|\nc\nd"}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// The done slip is read once for its entries. Changed before the cleaned slip is complete,
// whatever its times say, the pass ends and hands nothing on: the removals may follow from
// bytes that no longer stand, or that never stood whole.
class DoneSlipChangedBeforeTheWrite : public CleanPackingSlip,
                                      public testing::WithParamInterface<ChangeCase> {};

TEST_P(DoneSlipChangedBeforeTheWrite, EndsThePassAndHandsNothingOn) {
    // A slip this large is read ahead on a thread, and its entries inserted on another.
    for (std::uint64_t leastBytesPerThread : {std::uint64_t{8} << 20, std::uint64_t{1}}) {
        writeFileBytes(paths.doneSlip, slip({item(u"1"), item(u"2")}));
        writeFileBytes(paths.newSlip, slip({u"a", item(u"1"), u"c", u"d", item(u"2"), u"f"}));
        FileByteSource done(standardSystemCalls(), paths.doneSlip);
        std::optional<FileByteSource> fresh;
        bool handedOn = false;
        const std::string doneName = "done slip '" + paths.doneSlip.string() + "'";
        EXPECT_THROW_MSG(
            runRemovalPass(
                done,
                [&]() -> const ByteSource& {
                    return fresh.emplace(standardSystemCalls(), paths.newSlip);
                },
                [&](const std::function<void(const ByteWriter&)>& produce) {
                    // By now the entries have been read and the removals follow from them. The new
                    // slip is left as it was, so the error has to name the done slip.
                    writeFileBytes(paths.doneSlip, GetParam().changed);
                    // The bytes are thrown away, since what matters is whether produce returns and
                    // lets the flag below be set.
                    produce([](const std::uint8_t*, std::size_t) {});
                    handedOn = true;
                },
                print, doneName, "new slip", {1, leastBytesPerThread}),
            std::system_error,
            "cannot read " + doneName +
                ": the file changed while it was being read; run again once it is saved");
        EXPECT_FALSE(handedOn);
    }
}

// In the first case item 2 becomes item 3, which keeps the file's size, so a check of the size
// alone would miss it. The emptied file has no bytes, not even a mark.
INSTANTIATE_TEST_SUITE_P(
    Saves, DoneSlipChangedBeforeTheWrite,
    testing::Values(ChangeCase{"OneItemOtherSameSize", slip({item(u"1"), item(u"3")})},
                    ChangeCase{"Grown", slip({item(u"1"), item(u"2"), item(u"3")})},
                    ChangeCase{"Emptied", ""}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// The slip is saved again after the readers were given their ranges and before they read
// them: the line feed that ended the first range has moved, so the first read ends the pass.
TEST(NewSlipChangedDuringTheFirstRead, EndsThePassBeforeAnythingIsDecided) {
    class SavedAgainSource : public ByteSource {
      public:
        SavedAgainSource(std::string before, std::string after)
            : before_(std::move(before)), after_(std::move(after)) {}
        // The encoding is found and the ranges are cut reading from 0 once; the ranges' reads
        // start over at 0 and see the slip as it was saved again.
        std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
            // Counts the reads that begin at 0, and the second of them switches the source to the
            // later text for good. A range further on may still see the earlier text if its thread
            // is quicker, but the first range begins at 0 and so reads the later one.
            if (offset == 0) {
                readsFromStart_ += 1;
            }
            return MemoryByteSource(readsFromStart_ > 1 ? after_ : before_).readAt(offset, out);
        }
        // Keeps giving the earlier size, so the ranges are cut for the slip as it first stood.
        std::uint64_t sizeHint() const override { return before_.size(); }

      private:
        std::string before_;
        std::string after_;
        // Mutable because reading is a const operation, and atomic because the threads of several
        // ranges may read through the same source at once.
        mutable std::atomic<int> readsFromStart_ = 0;
    };
    const Lines lines = {u"first line",  item(u"1"), u"third line",
                         u"fourth line", item(u"1"), u"last line"};
    Lines shifted = lines;
    // Nine more characters in the first line push every later line feed back by nine, while the
    // entry lines themselves stay the same. A range cut from the earlier text therefore no longer
    // ends where a line does.
    shifted[0] += u" and more";
    SavedAgainSource fresh(slip(lines), slip(shifted));
    const std::string doneBytes = slip({item(u"1")});
    MemoryByteSource done(doneBytes);
    // Set by the write callback, which here must not even be called: the change shows in the first
    // read, before there is anything to write. The two readers and the bound of one byte passed
    // below get this small slip cut into ranges.
    bool written = false;
    EXPECT_THROW_MSG(runRemovalPass(
                         done, [&]() -> const ByteSource& { return fresh; },
                         [&](const std::function<void(const ByteWriter&)>&) { written = true; },
                         [](std::u16string_view) {}, "done slip", "new slip 'n'", {2, 1}),
                     std::system_error,
                     "cannot read new slip 'n': the file changed while it was being read; run "
                     "again once it is saved");
    EXPECT_FALSE(written);
}

} // namespace
