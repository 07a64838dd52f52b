// Slip text read as a stream: bytes in pieces of at most a quarter megabyte (a small slip's
// size), decoded into lines without ever holding the whole slip, so that memory stays small
// whatever the slip's size.
#pragma once

#include "slip_cleaning/reading/byte_source.hpp"
#include "slip_cleaning/text/slip_text.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace slip_cleaning {

// Receives decoded slip text line by line, each line in one or more pieces. The decoder hands
// over text as it comes, line feeds and all, to text or textInFileOrder, which by default cut
// it into the calls below; a visitor that looks at most lines only briefly takes it whole, to
// save two calls a line.
class LineVisitor {
  public:
    virtual ~LineVisitor() = default;
    // Text of one or more lines, line feeds included: by default cut into lineText and
    // lineEnds calls.
    virtual void text(const char16_t* units, std::size_t count);
    // As text, in big-endian file order on a little-endian machine (see lineTextInFileOrder):
    // by default cut into lineTextInFileOrder and lineEnds calls.
    virtual void textInFileOrder(const char16_t* units, std::size_t count);
    // More text of the current line (never a line feed).
    virtual void lineText(const char16_t* units, std::size_t count) = 0;
    // The current line ends: at a line feed, and once more at the end of the text for the last
    // line (which is empty after a final line feed).
    virtual void lineEnd() = 0;
    // `count` line ends in a row: the current line's, then empty lines'. By default lineEnd
    // `count` times; a slip of millions of empty lines goes faster with one call.
    virtual void lineEnds(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            lineEnd();
        }
    }
    // More text of the current line, as big-endian UTF-16 stands in the file, on a machine of
    // the other byte order: each unit byte-swapped, and none a surrogate. Saves turning the
    // units around for a visitor that looks at few of them or copies them to big-endian
    // output. By default the units are turned around and handed to lineText.
    virtual void lineTextInFileOrder(const char16_t* units, std::size_t count);
};

// A unit as it stands in big-endian file order on a little-endian machine.
constexpr char16_t inFileOrder(char16_t unit) {
    return static_cast<char16_t>((unit << 8) | (unit >> 8));
}

// Cuts units at `feed`, as LineVisitor::text does: the text between line feeds goes to
// onText (never empty), and each run of line feeds to onLineEnds, with its length.
template <class OnText, class OnLineEnds>
void cutAtLineFeeds(const char16_t* units, std::size_t count, char16_t feed, OnText&& onText,
                    OnLineEnds&& onLineEnds) {
    std::size_t start = 0;
    for (std::size_t at = findUnit(units, count, 0, feed); at < count;
         at = findUnit(units, count, start, feed)) {
        if (at > start) {
            onText(units + start, at - start);
        }
        std::size_t run = at + 1;
        while (run < count && units[run] == feed) {
            ++run;
        }
        onLineEnds(run - at);
        start = run;
    }
    if (count > start) {
        onText(units + start, count - start);
    }
}

// Finds the encoding as detectEncoding does for the whole text, after checkOpening's
// refusals: reads the opening, and on to the first zero byte (or the end) where the opening
// leaves it open. A refusal, and a zero byte that checkOpening found to be a stray one in UTF-8
// text, go to the source's raiseNotText.
DetectedEncoding detectStreamEncoding(const ByteSource& source);

// The encoding that detectStreamEncoding finds, from the opening 64 KiB where they decide it:
// a mark, or a zero byte, or the whole slip. Opening bytes with a line feed and no zero byte,
// in a longer slip, make it UTF-8 provisionally: decoding it then raises
// ProvisionalEncodingWrong at a zero byte, and the slip is UTF-16 big-endian after all, or not
// slip text where the encoding says zeroByteIsNotText. Only opening bytes with neither make it
// read on, as detectStreamEncoding does. So a UTF-8 slip is not read whole just to learn its
// encoding. checkOpening's refusals go to the source's raiseNotText.
DetectedEncoding guessStreamEncoding(const ByteSource& source);

// Raised by decodeSlipStream at a zero byte in text it decodes as provisional UTF-8.
class ProvisionalEncodingWrong : public std::exception {
  public:
    const char* what() const noexcept override { return "a zero byte in provisional UTF-8"; }
};

// Where the source's first zero byte stands, if it holds one.
std::optional<std::uint64_t> firstZeroByte(const ByteSource& source);

// Reads `range` of the source, decodes it under the same rules as SlipLines::fromBytes, and
// hands the lines to `visitor`. Reading the ranges of rangesOfWholeLines one after the other
// into one visitor gives it what reading the whole source does. Only a range that reaches the
// source's end ends its last line with lineEnd; the mark is skipped only at offset 0. Invalid
// UTF-8 goes to the source's raiseNotText.
StreamDigest decodeSlipStream(const ByteSource& source, DetectedEncoding encoding,
                              LineVisitor& visitor, ByteRange range = {},
                              ReadAhead readAhead = ReadAhead::no);

// Cuts the source into at most `parts` ranges that follow each other, so that each may be
// decoded on its own: every cut is just after the first line feed at or beyond an equal share
// of the bytes. A share with no line feed in the mebibyte beyond it gets no cut, so a slip of
// one long line stays one range; so does a source whose size is not known.
std::vector<ByteRange> rangesOfWholeLines(const ByteSource& source, DetectedEncoding encoding,
                                          std::size_t parts);

// The largest pieces the decoder reads; a smaller slip is read in pieces of its size.
inline constexpr std::size_t streamPieceBytes = 256 * 1024;

} // namespace slip_cleaning
