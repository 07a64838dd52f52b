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

StreamDigest decodeSlipStream(const ByteSource& source, DetectedEncoding encoding,
                              LineVisitor& visitor, ByteRange range, ReadAhead readAhead) {
    const bool utf8 = encoding.encoding == SlipEncoding::utf8;
    const bool swap = (encoding.encoding == SlipEncoding::utf16BigEndian) !=
                      (std::endian::native == std::endian::big);
    const bool toSourceEnd = range.end == ByteRange::unbounded;
    // A short range gets pieces of its length (an even number, as pieceBytesFor's are).
    std::size_t pieceBytes = pieceBytesFor(source, streamPieceBytes);
    if (!toSourceEnd && range.end - range.begin < pieceBytes) {
        pieceBytes = std::max<std::size_t>(
            static_cast<std::size_t>(range.end - range.begin + 2) & ~std::size_t{1}, 64);
    }
    PieceReader pieces(source, range, pieceBytes, readAhead);
    // Left uninitialised: big-endian text never touches it, so it takes no memory then.
    const std::unique_ptr<char16_t[]> decoded(new char16_t[pieceBytes + 4]);
    char16_t* const units = decoded.get();
    std::uint8_t carriedBytes[PieceReader::room]; // an unfinished unit or sequence
    std::size_t carried = 0;
    std::uint64_t carriedFrom = range.begin; // where they stand in the stream
    std::size_t markLeft = range.begin == 0 ? encoding.markBytes : 0;
    bool holdingHigh = false; // UTF-16: a high surrogate waits for the next unit
    char16_t heldHigh = 0;
    bool lineOpen = false; // the last unit handed on was not a line feed

    for (;;) {
        const PieceReader::Piece piece = pieces.next();
        const std::size_t got = piece.size;
        // The carried bytes go just before the piece.
        std::uint8_t* const raw = piece.bytes - carried;
        std::memcpy(raw, carriedBytes, carried);
        // A range that stops before the source's end is decoded as if more text followed.
        const bool atEnd = got == 0 && toSourceEnd;
        std::uint8_t* bytes = raw;
        std::size_t available = carried + got;
        std::uint64_t offset = carriedFrom;
        const std::size_t skip = std::min(markLeft, available);
        markLeft -= skip;
        bytes += skip;
        available -= skip;
        offset += skip;

        std::size_t unitCount = 0;
        std::size_t keep = 0; // bytes carried into the next piece
        const auto* fileUnits = reinterpret_cast<const char16_t*>(bytes); // even offsets only
        if (swap && encoding.encoding == SlipEncoding::utf16BigEndian && !holdingHigh &&
            reinterpret_cast<std::uintptr_t>(bytes) % alignof(char16_t) == 0 &&
            !(atEnd && available % 2 == 1) && !anySurrogateInFileOrder(fileUnits, available / 2)) {
            // Big-endian text without surrogates on a little-endian machine, the usual case:
            // the units go to the visitor as they stand.
            visitor.textInFileOrder(fileUnits, available / 2);
            if (available >= 2) {
                lineOpen = fileUnits[available / 2 - 1] != inFileOrder(lineFeed);
            }
            keep = available % 2;
        } else if (utf8) {
            if (encoding.provisional && std::memchr(bytes, 0x00, available) != nullptr) {
                throw ProvisionalEncodingWrong();
            }
            keep = atEnd ? 0 : incompleteUtf8Tail(bytes, available);
            try {
                unitCount = decodeUtf8Units(bytes, available - keep, offset, units);
            } catch (const NotSlipText& error) {
                source.raiseNotText(error);
            }
        } else {
            if (holdingHigh) {
                units[unitCount++] = heldHigh;
                holdingHigh = false;
            }
            const std::size_t whole = available / 2;
            bool surrogates = unitCount > 0; // a held high surrogate
            if (swap) {
                surrogates = swapUnits(bytes, whole, units + unitCount) || surrogates;
            } else {
                std::memcpy(units + unitCount, bytes, 2 * whole);
                surrogates = anySurrogate(units + unitCount, whole) || surrogates;
            }
            unitCount += whole;
            keep = available % 2;
            if (atEnd && keep == 1) {
                units[unitCount++] = replacementCharacter; // a single byte left over
                keep = 0;
            }
            if (surrogates) {
                if (!atEnd && unitCount > 0 && units[unitCount - 1] >= 0xD800 &&
                    units[unitCount - 1] <= 0xDBFF) {
                    heldHigh = units[--unitCount];
                    holdingHigh = true;
                }
                replaceUnpairedSurrogates(units, unitCount);
            }
        }
        if (unitCount > 0) {
            visitor.text(units, unitCount);
            lineOpen = units[unitCount - 1] != lineFeed;
        }
        if (atEnd) {
            visitor.lineEnd();
            return pieces.digest();
        }
        if (got == 0) {
            StreamDigest digest = pieces.digest();
            digest.endsAtLineEnd =
                pieces.position() == range.end && keep == 0 && !holdingHigh && !lineOpen;
            return digest;
        }
        std::memcpy(carriedBytes, bytes + available - keep, keep);
        carried = keep;
        carriedFrom = offset + available - keep;
    }
}

} // namespace slip_cleaning
