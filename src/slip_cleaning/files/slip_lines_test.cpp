// Decoding, encoding, marked lines and item fields of packing-slip text.
#include "slip_cleaning/files/slip_lines.hpp"
#include "slip_cleaning/text/slip_text.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace slip_cleaning;
using test_support::bytes;

namespace {

// Passes the string's own bytes, without a terminator, so embedded zeros count and an empty string
// becomes an empty span. A NotSlipText raised while decoding passes straight through; the NotText
// test depends on that.
std::vector<std::u16string> decodeLines(const std::string& raw) {
    SlipLines slip = decodeSlipLines(std::as_bytes(std::span(raw)));
    return {slip.begin(), slip.end()};
}

// The views point into `lines`, which outlives the call, and the bytes are complete in their own
// string before the views go. Using views also runs the encoder template on a container other than
// SlipLines.
std::string encode(const std::vector<std::u16string>& lines) {
    std::vector<std::u16string_view> views(lines.begin(), lines.end());
    return encodeSlipToBytes(views);
}

// One input and the lines it must decode to. The expected list holds at least one line even for an
// empty file, because line feeds separate lines rather than end them: n line feeds give n + 1
// lines.
struct DecodeCase {
    // Doubles as the suffix of the generated test name, so it must be unique within its
    // instantiation and hold only characters GoogleTest accepts there.
    const char* name;
    // A plain literal stops at its first zero byte when it becomes a std::string, so inputs with
    // zero bytes are built with bytes(...) instead.
    std::string raw;
    std::vector<std::u16string> lines;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DecodeCase. Without it a failure would show the parameter as a dump of the object's memory.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class Decoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, GivesTheExpectedLines) {
    EXPECT_EQ(decodeLines(GetParam().raw), GetParam().lines);
}

// Malformed UTF-16 is replaced, not refused, and the damage must stay local. In D83D D83D DE00 the
// first high surrogate has no partner and gives U+FFFD, while the second is looked at afresh and
// pairs with DE00. A high surrogate before 000A gives U+FFFD and the line still ends there. A
// leftover odd byte gives one U+FFFD of its own, so D8 00 41 yields two.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Decoding,
    testing::Values(
        DecodeCase{"EmptyFile", "", {u""}},
        DecodeCase{"OnlyBigEndianMark", bytes({0xFE, 0xFF}), {u""}},
        DecodeCase{"OnlyLittleEndianMark", bytes({0xFF, 0xFE}), {u""}},
        DecodeCase{"BigEndianWithMark", bytes({0xFE, 0xFF, 0x00, 0x41, 0x25, 0xA1}), {u"A\u25A1"}},
        DecodeCase{"BigEndianWithoutMark", bytes({0x00, 0x41, 0x25, 0xA1}), {u"A\u25A1"}},
        DecodeCase{
            "LittleEndianWithMark", bytes({0xFF, 0xFE, 0x41, 0x00, 0xA1, 0x25}), {u"A\u25A1"}},
        DecodeCase{"LittleEndianLineFeed",
                   bytes({0xFF, 0xFE, 0x41, 0x00, 0x0A, 0x00, 0x42, 0x00}),
                   {u"A", u"B"}},
        // Saved without a mark by a Windows program: its line feeds read as 0A 00.
        DecodeCase{"LittleEndianWithoutMark",
                   bytes({0xA1, 0x25, 0x7C, 0x00, 0x0A, 0x00, 0x42, 0x00, 0x0A, 0x00}),
                   {u"\u25A1|", u"B", u""}},
        DecodeCase{"MarkOnlyCountsAtTheStart", bytes({0x00, 0x41, 0xFF, 0xFE}), {u"A\uFFFE"}},
        DecodeCase{"OneByteFile", bytes({0x41}), {u"\uFFFD"}},
        DecodeCase{"OddByteAfterMark", bytes({0xFE, 0xFF, 0x00, 0x41, 0x42}), {u"A\uFFFD"}},
        DecodeCase{"OddByteLittleEndian", bytes({0xFF, 0xFE, 0x41, 0x00, 0x42}), {u"A\uFFFD"}},
        DecodeCase{"SurrogatePairKept", bytes({0xD8, 0x3D, 0xDE, 0x00}), {u"\U0001F600"}},
        DecodeCase{"HighThenHighDecodesSecondAfresh",
                   bytes({0xD8, 0x3D, 0xD8, 0x3D, 0xDE, 0x00}),
                   {u"\uFFFD\U0001F600"}},
        DecodeCase{
            "HighThenOrdinaryKeepsTheOrdinary", bytes({0xD8, 0x3D, 0x00, 0x41}), {u"\uFFFDA"}},
        DecodeCase{"HighThenLineFeedKeepsTheLinesApart",
                   bytes({0x00, 0x41, 0xD8, 0x3D, 0x00, 0x0A, 0x00, 0x42}),
                   {u"A\uFFFD", u"B"}},
        DecodeCase{"HighAsLastUnit", bytes({0x00, 0x41, 0xDB, 0xFF}), {u"A\uFFFD"}},
        DecodeCase{"HighThenOddByte", bytes({0xD8, 0x00, 0x41}), {u"\uFFFD\uFFFD"}},
        DecodeCase{"LoneLow", bytes({0xDC, 0x00, 0x00, 0x41}), {u"\uFFFDA"}},
        DecodeCase{"LowBeforeHigh", bytes({0xDC, 0x00, 0xD8, 0x00}), {u"\uFFFD\uFFFD"}},
        DecodeCase{"CrLfKeepsTheCr",
                   bytes({0x00, 0x41, 0x00, 0x0D, 0x00, 0x0A, 0x00, 0x42}),
                   {u"A\r", u"B"}},
        DecodeCase{"LoneCrIsNoSeparator", bytes({0x00, 0x41, 0x00, 0x0D, 0x00, 0x42}), {u"A\rB"}},
        DecodeCase{
            "TrailingLineFeedGivesEmptyLastLine", bytes({0x00, 0x41, 0x00, 0x0A}), {u"A", u""}},
        DecodeCase{"OnlyLineFeeds", bytes({0x00, 0x0A, 0x00, 0x0A}), {u"", u"", u""}},
        DecodeCase{"NulIsOrdinaryText", bytes({0x00, 0x00}), {std::u16string(1, u'\0')}}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Slips saved as UTF-8 read as the same text, and so do the slips that merely look like UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Utf8, Decoding,
    testing::Values(
        DecodeCase{"WithMark",
                   "\xEF\xBB\xBF"
                   "A\xE2\x96\xA1|x",
                   {u"A\u25A1|x"}},
        DecodeCase{"MarkAloneIsOneEmptyLine", "\xEF\xBB\xBF", {u""}},
        DecodeCase{"WithoutMarkFoundByItsLineFeed",
                   "kop\r\n\xE2\x96\xA1|1\n",
                   {u"kop\r", u"\u25A1|1", u""}},
        DecodeCase{
            "BeyondTheBasicPlaneBecomesASurrogatePair", "\xF0\x9F\x98\x80\n", {u"\U0001F600", u""}},
        DecodeCase{"MarkInsideTheTextIsACharacter", "a\n\xEF\xBB\xBF", {u"a", u"\uFEFF"}},
        DecodeCase{"NoLineFeedKeepsUtf16", "ABC", {u"\u4142\uFFFD"}},
        DecodeCase{"ZeroBytesWithoutMarkAreUtf16",
                   bytes({0x00, 0x41, 0x00, 0x0A, 0x00, 0x42}),
                   {u"A", u"B"}},
        // 上 is 4E 0A: line feed bytes beside UTF-16's own that are valid UTF-8 too.
        DecodeCase{"Utf16CharactersHoldingLineFeedBytes",
                   bytes({0x4E, 0x0A, 0x00, 0x0A, 0x4E, 0x0A, 0x00, 0x31}),
                   {u"\u4E0A", u"\u4E0A1"}},
        DecodeCase{"OneCarriageReturnWithoutLineFeed", "a\rb", {u"\u610D\uFFFD"}},
        DecodeCase{"CarriageReturnAtTheEndOfTheOnlyLine",
                   bytes({0xFE, 0xFF, 0x00, 0x41, 0x00, 0x0D}),
                   {u"A\r"}},
        DecodeCase{"Utf16MarkWinsOverLineFeeds", bytes({0xFE, 0xFF, 0x41, 0x0A}), {u"\u410A"}}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

struct InvalidUtf8Case {
    const char* name;
    std::string raw;
    // Counted from zero over the raw bytes, a mark included, to the lead byte of the bad sequence
    // and not to the byte that breaks it. For "\nab" followed by E2 96 it is 3, where E2 stands,
    // although the fault only shows at the end of the input.
    std::uint64_t offset;
};

void PrintTo(const InvalidUtf8Case& c, std::ostream* os) {
    *os << c.name;
}

class InvalidUtf8 : public testing::TestWithParam<InvalidUtf8Case> {};

// An exception of another type is not caught here, so GoogleTest reports it as a failure of the
// test.
TEST_P(InvalidUtf8, IsRefusedWhereTheFirstBadSequenceStarts) {
    const std::string& raw = GetParam().raw;
    try {
        decodeSlipLines(std::as_bytes(std::span(raw)));
        // Reached only if decoding returned. It records a failure without throwing, so the handler
        // below doesn't mistake it for a refusal.
        ADD_FAILURE() << "decoded without an error";
    } catch (const NotSlipText& error) {
        EXPECT_EQ(error.byteOffset(), GetParam().offset);
        EXPECT_EQ(std::string(error.what()),
                  "invalid UTF-8 at byte offset " + std::to_string(GetParam().offset));
    }
}

// Every input holds a line feed, because that is what makes unmarked bytes count as UTF-8; without
// one, as with "ABC" in the Decoding cases, they would be read as UTF-16 and not be refused. Some
// literals are split because a hex escape takes in every hex digit after it: "\x96a" would be one
// escape, not 96 followed by the letter a.
INSTANTIATE_TEST_SUITE_P(Bytes, InvalidUtf8,
                         testing::Values(InvalidUtf8Case{"Windows1252",
                                                         "caf\xE9\n"
                                                         "thee",
                                                         3},
                                         InvalidUtf8Case{"OffsetCountsTheMark",
                                                         "\xEF\xBB\xBF"
                                                         "a\n\x96",
                                                         5},
                                         InvalidUtf8Case{"LoneContinuationByte", "ab\n\x80", 3},
                                         InvalidUtf8Case{"OverlongSlash", "a\n\xC0\xAF", 2},
                                         InvalidUtf8Case{"OverlongThreeBytes", "\n\xE0\x80\xAF", 1},
                                         InvalidUtf8Case{"EncodedSurrogate", "\n\xED\xA0\x80", 1},
                                         InvalidUtf8Case{"BeyondU10FFFF", "\n\xF4\x90\x80\x80", 1},
                                         InvalidUtf8Case{"CutOffAtTheEnd", "\nab\xE2\x96", 3},
                                         InvalidUtf8Case{"ShortSequenceBeforeAscii",
                                                         "\n\xE2\x96"
                                                         "a",
                                                         1}),
                         [](const testing::TestParamInfo<InvalidUtf8Case>& info) {
                             // The prefix `Bytes` and the suite name are added around this, so the
                             // same case name may appear again in another suite.
                             return std::string(info.param.name);
                         });

// Bytes that no encoding makes sensible lines of are refused rather than read as garbage.
struct NotTextCase {
    const char* name;
    // Inputs with embedded zeros are given an explicit length, which must be kept in step with the
    // literal: a shorter one cuts off the tail, and a longer one reads past the literal.
    std::string raw;
    NotSlipText::Reason reason;
    // Set only where one byte is to blame, as for a zero byte in UTF-8. It is empty where the
    // verdict concerns the input as a whole: its mark, its format or its line ends.
    std::optional<std::uint64_t> offset;
    const char* message;
};

void PrintTo(const NotTextCase& c, std::ostream* os) {
    *os << c.name;
}

class NotText : public testing::TestWithParam<NotTextCase> {};

TEST_P(NotText, IsRefusedWithItsReason) {
    const NotTextCase& c = GetParam();
    try {
        decodeLines(c.raw);
        ADD_FAILURE() << "decoded without an error";
    } catch (const NotSlipText& error) {
        EXPECT_EQ(error.reason(), c.reason);
        EXPECT_EQ(error.byteOffset(), c.offset);
        // Compares the characters; EXPECT_EQ on two `const char*` would compare the addresses.
        EXPECT_STREQ(error.what(), c.message);
    }
}

using Reason = NotSlipText::Reason;
// Several inputs fit more than one reading, and the cases fix which one wins. FF FE 00 00 also
// starts with the UTF-16 little-endian mark, after which a zero unit would be ordinary text, so
// the longer mark has to be recognised first. The PDF bytes hold line feeds and invalid UTF-8, yet
// must be reported as a PDF. The inputs refused for carriage returns hold at least two of them; a
// single one is kept as text in the Decoding cases.
INSTANTIATE_TEST_SUITE_P(
    Bytes, NotText,
    testing::Values(
        NotTextCase{"Utf32BigEndianMark", bytes({0x00, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x00, 0x41}),
                    Reason::utf32Mark, std::nullopt, "it opens with a UTF-32 byte-order mark"},
        NotTextCase{"Utf32LittleEndianMark",
                    bytes({0xFF, 0xFE, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00}), Reason::utf32Mark,
                    std::nullopt, "it opens with a UTF-32 byte-order mark"},
        NotTextCase{"Utf8WithAStrayZeroByte", std::string("kop\nregel\0\nvoet\n", 15),
                    Reason::zeroByteInUtf8, 9, "a zero byte in UTF-8 text at byte offset 9"},
        NotTextCase{"Utf8EndedByAZeroByte", std::string("\xE2\x96\xA1|1|x|4|871|\n\0", 16),
                    Reason::zeroByteInUtf8, 15, "a zero byte in UTF-8 text at byte offset 15"},
        NotTextCase{"CarriageReturnsAloneInUtf8", "kop\r\xE2\x96\xA1|1|x|4|871|\rvoet\r",
                    Reason::carriageReturnsAlone, std::nullopt,
                    "its lines end in a carriage return alone"},
        NotTextCase{"CarriageReturnsAloneInUtf16",
                    bytes({0xFE, 0xFF, 0x00, 0x61, 0x00, 0x0D, 0x00, 0x62, 0x00, 0x0D}),
                    Reason::carriageReturnsAlone, std::nullopt,
                    "its lines end in a carriage return alone"},
        NotTextCase{"GzipArchive", bytes({0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00}),
                    Reason::binaryFormat, std::nullopt, "it is a gzip archive, not text"},
        NotTextCase{"SpreadsheetSavedUnderTheSlipsName",
                    std::string("PK\x03\x04\x14\x00\x06\x00[Content_Types].xml", 27),
                    Reason::binaryFormat, std::nullopt,
                    "it is a ZIP archive (an .xlsx, .docx or .odt is one), not text"},
        NotTextCase{"PdfDocument", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", Reason::binaryFormat,
                    std::nullopt, "it is a PDF document, not text"},
        NotTextCase{"PngImage", bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0x00}),
                    Reason::binaryFormat, std::nullopt, "it is a PNG image, not text"},
        NotTextCase{"Program", bytes({0x7F, 'E', 'L', 'F', 0x02, 0x01, 0x01, 0x00}),
                    Reason::binaryFormat, std::nullopt, "it is a program (ELF), not text"},
        NotTextCase{"CarriageReturnsAloneInUtf16WithoutMark",
                    bytes({0x00, 0x61, 0x00, 0x0D, 0x00, 0x62, 0x00, 0x0D}),
                    Reason::carriageReturnsAlone, std::nullopt,
                    "its lines end in a carriage return alone"}),
    [](const testing::TestParamInfo<NotTextCase>& info) { return std::string(info.param.name); });

// The empty last line shows only as the closing 00 0A: a line feed goes between lines and none
// follows the last. The carriage return belongs to its line and is written like any other unit.
TEST(Encoding, WritesMarkThenBigEndianUnitsJoinedByLineFeeds) {
    EXPECT_EQ(encode({u"A\u25A1", u"\U0001F600\r", u""}),
              bytes({0xFE, 0xFF, 0x00, 0x41, 0x25, 0xA1, 0x00, 0x0A, 0xD8, 0x3D, 0xDE, 0x00, 0x00,
                     0x0D, 0x00, 0x0A}));
}

// Decoding nothing gives one empty line, while `{}` has no lines at all, and both become the same
// two bytes. With no lines startLine is not called, so the mark can't depend on it.
TEST(Encoding, EmptyFileBecomesJustTheMark) {
    EXPECT_EQ(encode(decodeLines("")), bytes({0xFE, 0xFF}));
    EXPECT_EQ(encode({}), bytes({0xFE, 0xFF}));
}

TEST(Encoding, SizeIsTwoPlusTwicetheUnits) {
    // The mark takes 2 bytes. The units are 3 for "abc", a line feed, 0 for the empty line, a line
    // feed and 2 for the surrogate pair, which makes 7 units and 16 bytes in all.
    EXPECT_EQ(encode({u"abc", u"", u"\U0001F600"}).size(), 2u + 2u * (3 + 1 + 0 + 1 + 2));
}

// The encoded slip is 2 + 2 * (100000 + 1 + 1 + 1 + 100000) = 400008 bytes. The short middle line
// makes the second long line start at a different offset from the first.
TEST(Encoding, LongLinesCrossChunkBoundariesIntact) {
    std::u16string longLine;
    for (int i = 0; i < 100000; ++i) {
        // The running alphabet makes neighbouring units differ, so a unit lost, repeated or
        // swapped shows up in the comparison.
        longLine += static_cast<char16_t>(u'a' + i % 26);
    }
    std::vector<std::u16string> lines{longLine, u"x", longLine};
    EXPECT_EQ(decodeLines(encode(lines)), lines);
}

// "a\nb\n" is three lines and "a\nb" two, so a final line feed that was dropped or added would
// change the result.
TEST(RoundTrip, LineStructureSurvives) {
    for (const std::string& raw : {test_support::utf16be(u"a\nb\n"), test_support::utf16be(u"a\nb"),
                                   test_support::withMark(u"x\r\ny\r\n"), std::string()}) {
        std::vector<std::u16string> lines = decodeLines(raw);
        // Compares lines rather than bytes, since an input without a mark gains one when it is
        // encoded.
        EXPECT_EQ(decodeLines(encode(lines)), lines);
    }
    // Whether or not the input had a mark, the output has one and the same text follows.
    EXPECT_EQ(encode(decodeLines(test_support::utf16be(u"a\r\nb\n"))),
              test_support::withMark(u"a\r\nb\n"));
}

// Tries all 65536 code units, surrogates included, so a unit wrongly accepted is caught as well as
// one that is missed: U+200A must be whitespace and its neighbour U+200B must not.
TEST(Whitespace, IsExactlyTheListedSet) {
    const std::u16string listed = u"\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004"
                                  u"\u2005\u2006\u2007\u2008\u2009\u200A\u2028\u2029\u202F\u205F"
                                  u"\u3000\uFEFF";
    // The counter is wider than a code unit on purpose. A char16_t would wrap from FFFF to 0 and
    // the loop would not end.
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        char16_t unit = static_cast<char16_t>(c);
        EXPECT_EQ(isSlipWhitespace(unit), listed.find(unit) != std::u16string::npos)
            << "U+" << std::hex << static_cast<unsigned>(c);
    }
}

} // namespace
