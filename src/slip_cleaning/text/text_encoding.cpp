// The encodings a slip may be saved in.
#include "slip_cleaning/text/text_encoding.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace slip_cleaning {

namespace {

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
bool isSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDFFF;
}

} // namespace

// Works in place, one unit for one, so the count and all positions stay the same. A high surrogate
// in the last place counts as unpaired, so a pair must not be split between two calls. In D800
// D83D DE00 only the first unit is replaced.
void replaceUnpairedSurrogates(char16_t* units, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!isSurrogate(units[i])) [[likely]] {
            continue;
        }
        if (isHighSurrogate(units[i]) && i + 1 < count && isLowSurrogate(units[i + 1])) {
            ++i; // a valid pair: keep both units
        } else {
            units[i] = replacementCharacter;
        }
    }
}

namespace {

// Validates UTF-8 and stores the UTF-16 units it decodes to; returns how many. Runs of ASCII,
// most of a slip, are taken eight bytes at a time.
std::size_t decodeUtf8(const std::uint8_t* in, std::size_t size, std::uint64_t fileOffset,
                       char16_t* out) {
    // The top bit of each of eight bytes: a word with none of them set is pure ASCII, whatever the
    // machine's byte order.
    constexpr std::uint64_t highBits = 0x8080808080808080ULL;
    std::size_t i = 0;
    std::size_t units = 0;
    while (i < size) {
        while (i + 8 <= size) {
            std::uint64_t word;
            // Copied rather than read through a cast pointer, since the input need not be aligned
            // for a 64-bit read.
            std::memcpy(&word, in + i, sizeof word);
            if ((word & highBits) != 0) {
                break;
            }
            for (std::size_t k = 0; k < 8; ++k) {
                // Room for `size` units in `out` is enough, because no sequence yields more units
                // than it has bytes: four bytes become two units at most.
                out[units + k] = in[i + k];
            }
            i += 8;
            units += 8;
        }
        if (i == size) {
            break;
        }
        const std::uint8_t lead = in[i];
        if (lead < 0x80) {
            out[units] = lead;
            ++units;
            ++i;
            continue;
        }
        std::size_t length;
        char32_t c;
        // C0 and C1 could only begin overlong two-byte forms, so they are refused here and the
        // overlong test below needs no case for length 2. Continuation bytes and leads from F5 up
        // are refused as well.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
        } else {
            throw NotSlipText(fileOffset + i);
        }
        // Compared with what is left, so the loop below can't read past the end. A sequence cut
        // short counts as invalid; callers that decode in pieces must hold it back, as
        // incompleteUtf8Tail allows.
        if (length > size - i) {
            throw NotSlipText(fileOffset + i);
        }
        for (std::size_t k = 1; k < length; ++k) {
            const std::uint8_t next = in[i + k];
            if ((next & 0xC0) != 0x80) {
                throw NotSlipText(fileOffset + i);
            }
            c = (c << 6) | (next & 0x3F);
        }
        // E0 80 AF decodes to 0x2F, which is below 0x800 and so overlong; F4 90 80 80 decodes to
        // 0x110000, past the last code point.
        const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
        if (overlong || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            throw NotSlipText(fileOffset + i);
        }
        if (c >= 0x10000) {
            // For U+1F600 the remainder is 0xF600: its upper bits, 0x3D, give D83D and its lower
            // ten, 0x200, give DE00.
            out[units] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out[units + 1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            units += 2;
        } else {
            out[units] = static_cast<char16_t>(c);
            ++units;
        }
        i += length;
    }
    return units;
}

} // namespace

// On invalid input this throws NotSlipText with the offset of the sequence's first byte, counted
// from `fileOffset`, and the units before it are already in `out`. A zero byte is valid here and
// becomes U+0000.
std::size_t decodeUtf8Units(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileOffset,
                            char16_t* out) {
    return decodeUtf8(bytes, size, fileOffset, out);
}

namespace {

std::string notTextMessage(NotSlipText::Reason reason, std::uint64_t byteOffset,
                           const char* format = "") {
    switch (reason) {
    case NotSlipText::Reason::invalidUtf8:
        return "invalid UTF-8 at byte offset " + std::to_string(byteOffset);
    case NotSlipText::Reason::zeroByteInUtf8:
        return "a zero byte in UTF-8 text at byte offset " + std::to_string(byteOffset);
    case NotSlipText::Reason::utf32Mark:
        return "it opens with a UTF-32 byte-order mark";
    case NotSlipText::Reason::carriageReturnsAlone:
        return "its lines end in a carriage return alone";
    case NotSlipText::Reason::binaryFormat:
        return std::string("it is ") + format + ", not text";
    }
    return "not slip text";
}

} // namespace

// Looks back at most three bytes for a lead, as a cut sequence of four can have no more. After E2
// 96 the lead is two back and wants three bytes, so the result is 2; after E2 96 A1 it is 0.
// Nothing is validated: malformed bytes are left for the decoder to refuse.
std::size_t incompleteUtf8Tail(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t back = 1; back <= 3 && back <= count; ++back) {
        const std::uint8_t byte = bytes[count - back];
        if (byte < 0x80) {
            return 0;
        }
        if (byte >= 0xC0) {
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            return length > back ? back : 0;
        }
    }
    return 0;
}

NotSlipText::NotSlipText(std::uint64_t byteOffset, Reason reason)
    : std::runtime_error(notTextMessage(reason, byteOffset)), byteOffset_(byteOffset),
      reason_(reason) {}

NotSlipText::NotSlipText(Reason reason)
    : std::runtime_error(notTextMessage(reason, 0)), reason_(reason) {}

NotSlipText::NotSlipText(Reason reason, const char* format)
    : std::runtime_error(notTextMessage(reason, 0, format)), reason_(reason) {}

namespace {

// How many UTF-16 units of the bytes, from their start, are `wanted` (below U+0100).
std::size_t countUnits(std::span<const std::uint8_t> bytes, bool bigEndian, std::uint8_t wanted) {
    // Units are read in pairs from the first byte, so the span must start on a unit boundary; an
    // odd last byte is ignored.
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const std::uint8_t high = bigEndian ? bytes[i] : bytes[i + 1];
        const std::uint8_t low = bigEndian ? bytes[i + 1] : bytes[i];
        count += high == 0x00 && low == wanted ? 1 : 0;
    }
    return count;
}

// Whether UTF-16 bytes without a mark are little-endian: more of their line feeds read as
// 0A 00 than as 00 0A, and as text of mostly Latin letters, digits and bars, at least a quarter
// of their units have a zero high byte (the second). A stray zero byte in UTF-8 text is not
// enough.
bool littleEndianWithoutMark(std::span<const std::uint8_t> bytes) {
    std::size_t zeroHighBytes = 0;
    for (std::size_t i = 1; i < bytes.size(); i += 2) {
        zeroHighBytes += bytes[i] == 0x00 ? 1 : 0;
    }
    // Half the byte count is the number of units, hence the factor 4 for a quarter. The bytes 61
    // 00 0A 00 have one line feed read this way and none the other, and two zero high bytes, so
    // they pass. A tie in line feeds fails.
    return countUnits(bytes, false, 0x0A) > countUnits(bytes, true, 0x0A) &&
           4 * zeroHighBytes >= bytes.size() / 2;
}

} // namespace

std::span<const BinaryFormat> knownBinaryFormats() {
    using namespace std::string_view_literals;
    // The sv suffix keeps the zero byte that ends the xz opening, which a plain C string would
    // lose. Splitting a literal after a hex escape keeps the next letter or digit, such as the E
    // of ELF, out of the escape.
    static constexpr BinaryFormat formats[] = {
        {"\x1F\x8B"sv, "a gzip archive"},
        {"PK\x03\x04"sv, "a ZIP archive (an .xlsx, .docx or .odt is one)"},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, "an older Office document (.xls, .doc)"},
        {"%PDF-"sv, "a PDF document"},
        {"\x89PNG\r\n\x1A\n"sv, "a PNG image"},
        {"\xFF\xD8\xFF"sv, "a JPEG image"},
        {"GIF87a"sv, "a GIF image"},
        {"GIF89a"sv, "a GIF image"},
        {"\x7F"
         "ELF"sv,
         "a program (ELF)"},
        {"7z\xBC\xAF\x27\x1C"sv, "a 7-Zip archive"},
        {"Rar!\x1A\x07"sv, "a RAR archive"},
        {"\xFD"
         "7zXZ\x00"sv,
         "an xz archive"},
        {"\x28\xB5\x2F\xFD"sv, "a zstd archive"},
    };
    return formats;
}

// Marks decide first, then the content. Big-endian UTF-16 is the answer when nothing else fits, so
// empty bytes, and bytes with neither a zero nor a line feed, get it too; checkOpening allows for
// that.
DetectedEncoding detectEncoding(std::span<const std::uint8_t> bytes) {
    auto opensWith = [&](std::span<const std::uint8_t> mark) {
        return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
    };
    if (opensWith(bigEndianMark)) {
        return {SlipEncoding::utf16BigEndian, 2};
    }
    if (opensWith(littleEndianMark)) {
        return {SlipEncoding::utf16LittleEndian, 2};
    }
    if (opensWith(utf8Mark)) {
        return {SlipEncoding::utf8, 3};
    }
    // A UTF-16 slip shows a 00 byte within its first few characters, so this search ends early.
    const bool zero = !bytes.empty() && std::memchr(bytes.data(), 0x00, bytes.size()) != nullptr;
    if (!bytes.empty() && !zero && std::memchr(bytes.data(), 0x0A, bytes.size()) != nullptr) {
        return {SlipEncoding::utf8, 0};
    }
    if (zero && littleEndianWithoutMark(bytes)) {
        return {SlipEncoding::utf16LittleEndian, 0};
    }
    return {SlipEncoding::utf16BigEndian, 0};
}

namespace {

// Whether the decoder would take these bytes as UTF-8.
bool isValidUtf8(std::span<const std::uint8_t> bytes) {
    // One unit per byte is the most the decoder can store.
    std::vector<char16_t> units(bytes.size());
    try {
        decodeUtf8(bytes.data(), bytes.size(), 0, units.data());
        return true;
    } catch (const NotSlipText&) {
        return false;
    }
}

std::size_t countBytes(std::span<const std::uint8_t> bytes, std::uint8_t wanted) {
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), wanted));
}

} // namespace

// Refuses openings that are no slip text by throwing NotSlipText, and otherwise returns
// `detected`, with zeroByteIsNotText settled for slips without a mark. The encoding itself is not
// changed.
DetectedEncoding checkOpening(std::span<const std::uint8_t> opening, bool whole,
                              DetectedEncoding detected) {
    auto opensWith = [&](std::initializer_list<std::uint8_t> mark) {
        return opening.size() >= mark.size() &&
               std::equal(mark.begin(), mark.end(), opening.begin());
    };
    // FF FE 00 00 also begins with the little-endian UTF-16 mark, so `detected` can't tell the two
    // apart and the bytes are looked at again.
    if (opensWith({0x00, 0x00, 0xFE, 0xFF}) || opensWith({0xFF, 0xFE, 0x00, 0x00})) {
        throw NotSlipText(NotSlipText::Reason::utf32Mark);
    }
    for (const BinaryFormat& format : knownBinaryFormats()) {
        if (opening.size() >= format.opening.size() &&
            std::equal(format.opening.begin(), format.opening.end(), opening.begin(),
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
            throw NotSlipText(NotSlipText::Reason::binaryFormat, format.name);
        }
    }
    const auto* zero =
        static_cast<const std::uint8_t*>(std::memchr(opening.data(), 0x00, opening.size()));
    // A one-line slip in UTF-8 is detected as big-endian for want of a line feed. Without a mark
    // or a zero byte it is counted by bytes: 61 0D 62 0D then shows two carriage returns, where
    // reading it as units would show none.
    const bool bytewise =
        detected.encoding == SlipEncoding::utf8 || (detected.markBytes == 0 && zero == nullptr);
    const bool bigEndian = detected.encoding == SlipEncoding::utf16BigEndian;
    const std::span<const std::uint8_t> text = opening.subspan(detected.markBytes);
    const std::size_t lineFeeds =
        bytewise ? countBytes(text, 0x0A) : countUnits(text, bigEndian, 0x0A);
    const std::size_t carriageReturns =
        bytewise ? countBytes(text, 0x0D) : countUnits(text, bigEndian, 0x0D);
    // A single carriage return is let through, and one line feed anywhere in the opening is enough
    // to pass.
    if (lineFeeds == 0 && carriageReturns >= 2) {
        throw NotSlipText(NotSlipText::Reason::carriageReturnsAlone);
    }
    // Past this point the slip has no mark and is either UTF-8 or the big-endian fallback.
    if (detected.markBytes > 0 || detected.encoding == SlipEncoding::utf16LittleEndian) {
        return detected;
    }
    // No mark: would a zero byte be a stray one in UTF-8 text?
    const std::size_t lineFeedBytes = countBytes(opening, 0x0A);
    const std::size_t utf16LineFeeds = countUnits(opening, true, 0x0A);
    // A sequence that the opening's end cuts short is no fault where more of the slip follows.
    const std::size_t cutShort = whole ? 0 : incompleteUtf8Tail(opening.data(), opening.size());
    // In big-endian text each line feed counts in both numbers, so ten of them give 10 > 40, which
    // is false. UTF-8 text with ten line feeds and one chance 00 0A pair gives 10 > 4. The
    // costlier decoding runs only when this comparison holds. Without line feeds it is 0 > 0, and
    // the flag is false.
    detected.zeroByteIsNotText =
        lineFeedBytes > 4 * utf16LineFeeds && isValidUtf8(opening.first(opening.size() - cutShort));
    // The flag is returned even if the opening holds no zero byte; only one found here is refused
    // at once, with its offset in the opening.
    if (detected.zeroByteIsNotText && zero != nullptr) {
        throw NotSlipText(static_cast<std::uint64_t>(zero - opening.data()),
                          NotSlipText::Reason::zeroByteInUtf8);
    }
    return detected;
}

} // namespace slip_cleaning
