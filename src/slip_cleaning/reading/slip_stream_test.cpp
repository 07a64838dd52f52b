// Cutting a slip into ranges of whole lines, so that separate readers can decode them.
#include "slip_cleaning/reading/slip_stream.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace slip_cleaning;

namespace {

// The lines as a visitor receives them, text and ends.
struct LineCollector : LineVisitor {
    void lineText(const char16_t* units, std::size_t count) override {
        lines.back().append(units, count);
    }
    void lineEnd() override { lines.emplace_back(); }
    std::vector<std::u16string> lines{1};
};

std::string utf16le(std::u16string_view text) {
    std::string out = "\xFF\xFE";
    for (char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

// `count` lines of `line`, each ended by a line feed.
std::u16string repeatedLines(std::u16string_view line, int count) {
    std::u16string text;
    for (int i = 0; i < count; ++i) {
        text += line;
        text += u'\n';
    }
    return text;
}

struct RangeCase {
    const char* name;
    std::string bytes;
    std::size_t parts;
    std::size_t expectedRanges;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class RangesOfWholeLines : public testing::TestWithParam<RangeCase> {};

TEST_P(RangesOfWholeLines, EachEndsAfterALineFeedAndTogetherDecodeAsTheWhole) {
    const RangeCase& c = GetParam();
    MemoryByteSource source(c.bytes);
    const DetectedEncoding encoding = detectStreamEncoding(source);
    const std::vector<ByteRange> ranges = rangesOfWholeLines(source, encoding, c.parts);
    ASSERT_EQ(ranges.size(), c.expectedRanges);
    EXPECT_EQ(ranges.front().begin, 0u);
    EXPECT_EQ(ranges.back().end, ByteRange::unbounded);

    LineCollector whole;
    decodeSlipStream(source, encoding, whole);
    LineCollector joined;
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        const StreamDigest digest = decodeSlipStream(source, encoding, joined, ranges[k]);
        if (k + 1 < ranges.size()) {
            EXPECT_EQ(ranges[k].end, ranges[k + 1].begin);
            EXPECT_TRUE(digest.endsAtLineEnd) << "range " << k;
            EXPECT_EQ(digest.byteCount, ranges[k].end - ranges[k].begin);
        }
    }
    EXPECT_EQ(joined.lines, whole.lines);
}

// U+0100 then U+0A41 puts the bytes of a big-endian line feed, 00 0A, at an odd offset; U+0A41
// then U+0100 does the same for a little-endian one (0A 00). A cut there would split a unit.
INSTANTIATE_TEST_SUITE_P(
    Slips, RangesOfWholeLines,
    testing::Values(
        RangeCase{"BigEndianWithLineFeedBytesAtOddOffsets",
                  test_support::withMark(repeatedLines(u"\u0100\u0A41\u0100\u0A41x", 37)), 4, 4},
        RangeCase{"BigEndianWithoutMark",
                  test_support::utf16be(repeatedLines(u"\u0100\u0A41 \U0001F4E6", 30)), 3, 3},
        RangeCase{"LittleEndianWithLineFeedBytesAtOddOffsets",
                  utf16le(repeatedLines(u"\u0A41\u0100\u0A41\u0100x", 37)), 4, 4},
        RangeCase{"Utf8WithMark",
                  "\xEF\xBB\xBF"
                  "caf\xC3\xA9 \xE2\x96\xA1|1\n"
                  "b\n"
                  "c\n"
                  "d\n"
                  "\xF0\x9F\x93\xA6\n"
                  "f",
                  3, 3},
        RangeCase{"Utf8WithoutFinalLineFeed", "a\nbb\nccc\ndddd\neeeee", 2, 2},
        // More parts than lines: cuts that would fall on the same line feed are made once.
        RangeCase{"FewerLinesThanParts", "a\nb", 6, 2}, RangeCase{"OnePart", "a\nb\nc\n", 1, 1},
        RangeCase{"OneLongLine", "x\n" + std::string(100000, 'a'), 4, 1},
        // No line feed in the mebibyte after the middle: the slip is not cut there.
        RangeCase{"LineFeedFarBeyondTheShare", "a\n" + std::string(3 << 20, 'b') + "\nc", 2, 1}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// Only a file that changed under the reader cuts a range mid-line or short; the digest says so.
TEST(RangeDigest, TellsARangeCutMidLineOrShort) {
    const std::string text = "aaaa\nbbbb\ncccc\n";
    MemoryByteSource source(text);
    const DetectedEncoding encoding = detectStreamEncoding(source);
    LineCollector lines;
    EXPECT_TRUE(decodeSlipStream(source, encoding, lines, {0, 5}).endsAtLineEnd);
    EXPECT_FALSE(decodeSlipStream(source, encoding, lines, {5, 8}).endsAtLineEnd);
    EXPECT_FALSE(decodeSlipStream(source, encoding, lines, {10, 40}).endsAtLineEnd);
}

// A source of unknown size is read by one reader.
TEST(RangesOfWholeLines, SourceOfUnknownSizeIsOneRange) {
    struct UnknownSize : MemoryByteSource {
        using MemoryByteSource::MemoryByteSource;
        std::uint64_t sizeHint() const override { return std::uint64_t(-1); }
    };
    UnknownSize source(std::string_view("a\nb\nc\nd\n"));
    EXPECT_EQ(rangesOfWholeLines(source, detectStreamEncoding(source), 4).size(), 1u);
}

} // namespace
