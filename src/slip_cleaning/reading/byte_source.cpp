// Byte sources: bytes in memory, the encoding a source's bytes are in, and ranges of whole
// lines that separate readers may decode.
#include "slip_cleaning/reading/piece_reader.hpp"
#include "slip_cleaning/reading/slip_stream.hpp"

#include <cstring>

namespace slip_cleaning {

std::size_t MemoryByteSource::readAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (offset >= bytes_.size()) {
        return 0;
    }
    // size_t and uint64_t are different types on some platforms (macOS): compared as one.
    const auto count = static_cast<std::size_t>(
        std::min<std::uint64_t>({out.size(), bytes_.size() - offset, piece_}));
    std::memcpy(out.data(), bytes_.data() + offset, count);
    return count;
}

namespace {

// The slip's first encodingOpeningBytes, or all of a shorter slip.
struct Opening {
    std::vector<std::uint8_t> bytes;
    bool whole = false; // the source ended within it
};

Opening readOpening(const ByteSource& source) {
    Opening opening{std::vector<std::uint8_t>(pieceBytesFor(source, encodingOpeningBytes))};
    std::size_t got = 0;
    while (got < opening.bytes.size()) {
        const std::size_t more = source.readAt(got, std::span(opening.bytes).subspan(got));
        if (more == 0) {
            opening.whole = true;
            break;
        }
        got += more;
    }
    if (!opening.whole) {
        std::uint8_t beyond; // a slip of exactly the opening's size is whole too
        opening.whole = source.readAt(got, std::span(&beyond, 1)) == 0;
    }
    opening.bytes.resize(got);
    return opening;
}

// The encoding detectEncoding finds in the opening, checked by checkOpening; a refusal goes to
// the source's raiseNotText.
DetectedEncoding checkedEncoding(const ByteSource& source, const Opening& opening) {
    try {
        return checkOpening(opening.bytes, opening.whole, detectEncoding(opening.bytes));
    } catch (const NotSlipText& error) {
        source.raiseNotText(error);
        throw; // where an override returned after all
    }
}

// The encoding of a slip without a mark whose opening holds neither a line feed nor a zero byte:
// UTF-8 when the whole text holds a line feed and no zero byte. Reads until the first zero byte
// or the end.
DetectedEncoding encodingOfTheWholeText(const ByteSource& source) {
    std::vector<std::uint8_t> piece(pieceBytesFor(source, 64 * 1024));
    bool lineFeed = false;
    bool zero = false;
    std::uint64_t offset = 0;
    for (std::size_t got; !zero && (got = source.readAt(offset, piece)) > 0; offset += got) {
        zero = std::memchr(piece.data(), 0x00, got) != nullptr;
        lineFeed = lineFeed || std::memchr(piece.data(), 0x0A, got) != nullptr;
    }
    return {!zero && lineFeed ? SlipEncoding::utf8 : SlipEncoding::utf16BigEndian, 0};
}

} // namespace

DetectedEncoding guessStreamEncoding(const ByteSource& source) {
    const Opening opening = readOpening(source);
    DetectedEncoding encoding = checkedEncoding(source, opening);
    if (opening.whole || encoding.markBytes > 0 ||
        std::memchr(opening.bytes.data(), 0x00, opening.bytes.size()) != nullptr) {
        return encoding; // decided: by the mark, by a zero byte, or by all there is
    }
    if (encoding.encoding == SlipEncoding::utf8) {
        encoding.provisional = true; // a line feed, and no zero byte yet
        return encoding;
    }
    return encodingOfTheWholeText(source); // neither yet: it takes more of the slip
}

DetectedEncoding detectStreamEncoding(const ByteSource& source) {
    DetectedEncoding encoding = guessStreamEncoding(source);
    if (!encoding.provisional) {
        return encoding;
    }
    const std::optional<std::uint64_t> zero = firstZeroByte(source);
    if (!zero) {
        encoding.provisional = false;
        return encoding; // UTF-8 throughout
    }
    if (encoding.zeroByteIsNotText) {
        source.raiseNotText(NotSlipText(*zero, NotSlipText::Reason::zeroByteInUtf8));
    }
    return {SlipEncoding::utf16BigEndian, 0};
}

std::optional<std::uint64_t> firstZeroByte(const ByteSource& source) {
    std::vector<std::uint8_t> piece(pieceBytesFor(source, 256 * 1024));
    std::uint64_t offset = 0;
    for (std::size_t got; (got = source.readAt(offset, piece)) > 0; offset += got) {
        if (const void* zero = std::memchr(piece.data(), 0x00, got)) {
            return offset + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(zero) -
                                                       piece.data());
        }
    }
    return std::nullopt;
}

std::vector<ByteRange> rangesOfWholeLines(const ByteSource& source, DetectedEncoding encoding,
                                          std::size_t parts) {
    const std::uint64_t size = source.sizeHint();
    std::vector<ByteRange> ranges{ByteRange{}};
    if (size == std::uint64_t(-1) || parts < 2) {
        return ranges;
    }
    const bool utf8 = encoding.encoding == SlipEncoding::utf8;
    const bool bigEndian = encoding.encoding == SlipEncoding::utf16BigEndian;
    // A UTF-8 line feed is one byte wherever it stands; a UTF-16 one is a unit at an even offset.
    const std::size_t feedBytes = utf8 ? 1 : 2;
    // Up to a megabyte past each cut is looked at for the next line end, no more than the
    // source holds: first a few kilobytes, which hold a line end in any slip but one of very
    // long lines, so that a slip cut into many ranges is not read a megabyte at each cut.
    std::vector<std::uint8_t> window(pieceBytesFor(source, 1 << 20));
    constexpr std::size_t firstLook = 4096;
    for (std::size_t part = 1; part < parts; ++part) {
        std::uint64_t from =
            std::max<std::uint64_t>({size / parts * part, ranges.back().begin, encoding.markBytes});
        from += from % feedBytes; // UTF-16 units stand at even offsets
        std::size_t got = 0;
        std::size_t looked = 0; // bytes looked at for a line end
        for (std::size_t wanted = std::min(firstLook, window.size()); looked < window.size();
             wanted = window.size()) {
            while (got < wanted) { // a source may hand out fewer bytes than asked
                const std::size_t more =
                    source.readAt(from + got, std::span(window).subspan(got, wanted - got));
                if (more == 0) {
                    break;
                }
                got += more;
            }
            std::size_t i = looked;
            for (; i + feedBytes <= got; i += feedBytes) {
                const bool feed = utf8 ? window[i] == 0x0A
                                       : window[i + (bigEndian ? 1 : 0)] == 0x0A &&
                                             window[i + (bigEndian ? 0 : 1)] == 0x00;
                if (feed) {
                    break;
                }
            }
            if (i + feedBytes <= got) {
                const std::uint64_t cut = from + i + feedBytes;
                ranges.back().end = cut;
                ranges.push_back({cut, ByteRange::unbounded});
                break;
            }
            looked = i;
            if (got < wanted) {
                break; // the source ends here
            }
        }
    }
    return ranges;
}

} // namespace slip_cleaning
