// The stream decoder: slip bytes read in pieces and decoded into lines.
#include "slip_cleaning/reading/slip_stream.hpp"

#include "slip_cleaning/reading/piece_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace slip_cleaning {

namespace {

// Turns UTF-16 bytes in the other byte order into units and tells whether any is a surrogate,
// in one loop that the compiler turns into vector instructions.
bool swapUnits(const std::uint8_t* bytes, std::size_t count, char16_t* out) {
    unsigned surrogates = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t unit;
        std::memcpy(&unit, bytes + 2 * i, 2);
        unit = static_cast<std::uint16_t>((unit << 8) | (unit >> 8));
        out[i] = static_cast<char16_t>(unit);
        surrogates |= (unit & 0xF800) == 0xD800 ? 1u : 0u;
    }
    return surrogates != 0;
}

bool anySurrogate(const char16_t* units, std::size_t count) {
    return anyUnitMatching(units, count, 0xF800, 0xD800);
}

bool anySurrogateInFileOrder(const char16_t* units, std::size_t count) {
    return anyUnitMatching(units, count, 0x00F8, 0x00D8);
}

} // namespace

void LineVisitor::text(const char16_t* units, std::size_t count) {
    cutAtLineFeeds(
        units, count, lineFeed,
        [&](const char16_t* line, std::size_t length) { lineText(line, length); },
        [&](std::size_t ends) { lineEnds(ends); });
}

void LineVisitor::textInFileOrder(const char16_t* units, std::size_t count) {
    cutAtLineFeeds(
        units, count, inFileOrder(lineFeed),
        [&](const char16_t* line, std::size_t length) { lineTextInFileOrder(line, length); },
        [&](std::size_t ends) { lineEnds(ends); });
}

void LineVisitor::lineTextInFileOrder(const char16_t* units, std::size_t count) {
    char16_t turned[512];
    while (count > 0) {
        const std::size_t run = std::min(count, std::size(turned));
        for (std::size_t i = 0; i < run; ++i) {
            turned[i] = inFileOrder(units[i]);
        }
        lineText(turned, run);
        units += run;
        count -= run;
    }
}

namespace {

// The pieces a stream over `range` is read in: a short range gets pieces of its length (an
// even number, as pieceBytesFor's are).
std::size_t pieceBytesForRange(const ByteSource& source, ByteRange range) {
    std::size_t pieceBytes = pieceBytesFor(source, streamPieceBytes);
    if (range.end != ByteRange::unbounded && range.end - range.begin < pieceBytes) {
        pieceBytes = std::max<std::size_t>(
            static_cast<std::size_t>(range.end - range.begin + 2) & ~std::size_t{1}, 64);
    }
    return pieceBytes;
}

// Turns a stream's bytes, piece by piece, into the text a visitor takes: what a piece ends
// with that is not yet a whole unit or sequence waits for the next piece.
class StreamDecoder {
  public:
    StreamDecoder(const ByteSource& source, DetectedEncoding encoding, LineVisitor& visitor,
                  std::size_t pieceBytes)
        : source_(source), encoding_(encoding), visitor_(visitor),
          swap_((encoding.encoding == SlipEncoding::utf16BigEndian) !=
                (std::endian::native == std::endian::big)),
          // Left uninitialised: big-endian text never touches it, so it takes no memory then.
          decoded_(new char16_t[pieceBytes + 4]) {}

    // Decodes the `available` bytes at `bytes` (at `offset` in the stream) and hands their
    // text on; returns how many bytes at their end wait for the next piece. `atEnd`: no more
    // follow.
    std::size_t decode(std::uint8_t* bytes, std::size_t available, std::uint64_t offset,
                       bool atEnd) {
        const auto* fileUnits = reinterpret_cast<const char16_t*>(bytes); // even offsets only
        if (passesAsItStands(bytes, available, atEnd)) {
            // Big-endian text without surrogates on a little-endian machine, the usual case:
            // the units go to the visitor as they stand.
            visitor_.textInFileOrder(fileUnits, available / 2);
            if (available >= 2) {
                lineOpen_ = fileUnits[available / 2 - 1] != inFileOrder(lineFeed);
            }
            return available % 2;
        }
        std::size_t unitCount = 0;
        const std::size_t keep = encoding_.encoding == SlipEncoding::utf8
                                     ? decodeUtf8(bytes, available, offset, atEnd, unitCount)
                                     : decodeUtf16(bytes, available, atEnd, unitCount);
        if (unitCount > 0) {
            visitor_.text(decoded_.get(), unitCount);
            lineOpen_ = decoded_[unitCount - 1] != lineFeed;
        }
        return keep;
    }

    // Whether text waits for more: a high surrogate held, or a line not ended by a line feed.
    bool holdingHigh() const { return holdingHigh_; }
    bool lineOpen() const { return lineOpen_; }

  private:
    bool passesAsItStands(const std::uint8_t* bytes, std::size_t available, bool atEnd) const {
        return swap_ && encoding_.encoding == SlipEncoding::utf16BigEndian && !holdingHigh_ &&
               reinterpret_cast<std::uintptr_t>(bytes) % alignof(char16_t) == 0 &&
               !(atEnd && available % 2 == 1) &&
               !anySurrogateInFileOrder(reinterpret_cast<const char16_t*>(bytes), available / 2);
    }

    std::size_t decodeUtf8(const std::uint8_t* bytes, std::size_t available, std::uint64_t offset,
                           bool atEnd, std::size_t& unitCount) {
        if (encoding_.provisional && std::memchr(bytes, 0x00, available) != nullptr) {
            throw ProvisionalEncodingWrong();
        }
        const std::size_t keep = atEnd ? 0 : incompleteUtf8Tail(bytes, available);
        try {
            unitCount = decodeUtf8Units(bytes, available - keep, offset, decoded_.get());
        } catch (const NotSlipText& error) {
            source_.raiseNotText(error);
        }
        return keep;
    }

    std::size_t decodeUtf16(const std::uint8_t* bytes, std::size_t available, bool atEnd,
                            std::size_t& unitCount) {
        char16_t* const units = decoded_.get();
        if (holdingHigh_) {
            units[unitCount++] = heldHigh_;
            holdingHigh_ = false;
        }
        const std::size_t whole = available / 2;
        bool surrogates = unitCount > 0; // a held high surrogate
        if (swap_) {
            surrogates = swapUnits(bytes, whole, units + unitCount) || surrogates;
        } else {
            std::memcpy(units + unitCount, bytes, 2 * whole);
            surrogates = anySurrogate(units + unitCount, whole) || surrogates;
        }
        unitCount += whole;
        std::size_t keep = available % 2;
        if (atEnd && keep == 1) {
            units[unitCount++] = replacementCharacter; // a single byte left over
            keep = 0;
        }
        if (surrogates) {
            if (!atEnd && unitCount > 0 && units[unitCount - 1] >= 0xD800 &&
                units[unitCount - 1] <= 0xDBFF) {
                heldHigh_ = units[--unitCount];
                holdingHigh_ = true;
            }
            replaceUnpairedSurrogates(units, unitCount);
        }
        return keep;
    }

    const ByteSource& source_;
    const DetectedEncoding encoding_;
    LineVisitor& visitor_;
    const bool swap_;
    const std::unique_ptr<char16_t[]> decoded_;
    bool holdingHigh_ = false; // UTF-16: a high surrogate waits for the next unit
    char16_t heldHigh_ = 0;
    bool lineOpen_ = false; // the last unit handed on was not a line feed
};

} // namespace

StreamDigest decodeSlipStream(const ByteSource& source, DetectedEncoding encoding,
                              LineVisitor& visitor, ByteRange range, ReadAhead readAhead) {
    const bool toSourceEnd = range.end == ByteRange::unbounded;
    const std::size_t pieceBytes = pieceBytesForRange(source, range);
    PieceReader pieces(source, range, pieceBytes, readAhead);
    StreamDecoder decoder(source, encoding, visitor, pieceBytes);
    std::uint8_t carriedBytes[PieceReader::room]; // an unfinished unit or sequence
    std::size_t carried = 0;
    std::uint64_t carriedFrom = range.begin; // where they stand in the stream
    std::size_t markLeft = range.begin == 0 ? encoding.markBytes : 0;
    for (;;) {
        const PieceReader::Piece piece = pieces.next();
        const std::size_t got = piece.size;
        // The carried bytes go just before the piece.
        std::uint8_t* const raw = piece.bytes - carried;
        std::memcpy(raw, carriedBytes, carried);
        // A range that stops before the source's end is decoded as if more text followed.
        const bool atEnd = got == 0 && toSourceEnd;
        const std::size_t skip = std::min(markLeft, carried + got);
        markLeft -= skip;
        std::uint8_t* const bytes = raw + skip;
        const std::size_t available = carried + got - skip;
        const std::uint64_t offset = carriedFrom + skip;
        const std::size_t keep = decoder.decode(bytes, available, offset, atEnd);
        if (atEnd) {
            visitor.lineEnd();
            return pieces.digest();
        }
        if (got == 0) {
            StreamDigest digest = pieces.digest();
            digest.endsAtLineEnd = pieces.position() == range.end && keep == 0 &&
                                   !decoder.holdingHigh() && !decoder.lineOpen();
            return digest;
        }
        std::memcpy(carriedBytes, bytes + available - keep, keep);
        carried = keep;
        carriedFrom = offset + available - keep;
    }
}

} // namespace slip_cleaning
