// Packing-slip text: UTF-16 decoding and encoding, lines, marked lines and their item fields.
#include "slip_text.hpp"

#include <bit>
#include <cstring>

namespace slip_cleaning {

namespace {

// These tests compare numeric values, so a unit must already be in host byte order.
bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool isSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// What one look over freshly read units found.
struct UnitSurvey {
    std::size_t lineFeeds = 0;
    bool hasSurrogates = false;
};

// Puts the units into host byte order if asked and counts line feeds and surrogates, in one
// loop that the compiler turns into vector instructions.
UnitSurvey surveyUnits(char16_t* units, std::size_t count, bool swap) {
    std::size_t lineFeeds = 0;
    unsigned surrogates = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char16_t unit = units[i];
        if (swap) {
            // The shift promotes the unit to int, and the cast drops what went past 16 bits:
            // 0x0A00 becomes 0x0A0000 | 0x000A, then 0x000A, a line feed.
            unit = static_cast<char16_t>((unit << 8) | (unit >> 8));
            units[i] = unit;
        }
        lineFeeds += unit == lineFeed ? 1 : 0;
        // The top five bits are the same for 0xD800 through 0xDFFF, so one mask covers both
        // halves. Results are ORed together instead of leaving the loop early, as every unit still
        // has to be swapped and counted.
        surrogates |= (unit & 0xF800) == 0xD800 ? 1u : 0u;
    }
    return {lineFeeds, surrogates != 0};
}

} // namespace

// Works on host-order units and never changes the count, so line feed counts and positions found
// earlier stay right.
void replaceUnpairedSurrogates(char16_t* units, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!isSurrogate(units[i])) [[likely]] {
            continue;
        }
        // A high surrogate as the last unit has no partner and is replaced. After two highs and a
        // low, only the first high goes: the second is looked at afresh and pairs with the low.
        if (isHighSurrogate(units[i]) && i + 1 < count && isLowSurrogate(units[i + 1])) {
            ++i; // a valid pair: keep both units
        } else {
            units[i] = replacementCharacter;
        }
    }
}

// `units` is the allocated capacity, not the length of the text, so the size handed back equals
// the size asked for.
void UnitBufferDeleter::operator()(char16_t* buffer) const noexcept {
    releaseLarge(buffer, units * sizeof(char16_t));
}

UnitBuffer allocateUnitBuffer(std::size_t units) {
    // An empty text still gets a buffer of one unit. The deleter below must record this raised
    // value, not the caller's zero.
    units = units == 0 ? 1 : units;
    return UnitBuffer(static_cast<char16_t*>(allocateLarge(units * sizeof(char16_t))),
                      UnitBufferDeleter{units});
}

namespace {

struct DecodedText {
    std::u16string_view text;
    std::size_t lineFeeds;
};

// Decodes UTF-16 where it stands: `units` holds the raw bytes, the first `markBytes` of them a
// byte-order mark.
DecodedText decodeUtf16InPlace(char16_t* units, std::size_t byteCount, bool bigEndian,
                               std::size_t markBytes) {
    // The mark is stepped over, not moved away, so the text starts one unit into the buffer when
    // there is a mark.
    const std::size_t skippedUnits = markBytes / 2;
    const std::size_t wholeUnits = byteCount / 2;
    const bool oddByte = byteCount % 2 != 0;
    if (oddByte) {
        // A lone last byte becomes one replacement character. This writes a full unit where only
        // one byte was read, so the buffer needs room for byteCount / 2 + 1 units.
        units[wholeUnits] = replacementCharacter;
    }
    // Five bytes with a two-byte mark give 2 whole units + 1 for the odd byte - 1 for the mark = 2
    // units of text.
    const std::size_t count = wholeUnits + (oddByte ? 1 : 0) - skippedUnits;
    char16_t* text = units + skippedUnits;
    const bool swap = bigEndian != (std::endian::native == std::endian::big);
    // The survey stops before the unit written for an odd byte: that one is already in host order,
    // and a swap would spoil it.
    const UnitSurvey survey = surveyUnits(text, wholeUnits - skippedUnits, swap);
    if (survey.hasSurrogates) {
        replaceUnpairedSurrogates(text, count);
    }
    return {{text, count}, survey.lineFeeds};
}

struct Utf8Count {
    std::size_t units = 0;
    std::size_t lineFeeds = 0;
};

// Validates UTF-8 and counts the UTF-16 units it decodes to; with `out`, also stores them.
// Runs of ASCII, most of a slip, are taken eight bytes at a time.
template <bool store>
Utf8Count decodeUtf8(const std::uint8_t* in, std::size_t size, std::uint64_t fileOffset,
                     char16_t* out) {
    // A byte of 0x80 or more has its top bit set, so one AND tells whether all eight bytes are
    // ASCII, whatever the host's byte order.
    constexpr std::uint64_t highBits = 0x8080808080808080ULL;
    std::size_t i = 0;
    std::size_t units = 0;
    std::size_t lineFeeds = 0;
    while (i < size) {
        while (i + 8 <= size) {
            std::uint64_t word;
            // Copied instead of read through a cast pointer, as `in + i` may not be aligned for a
            // 64-bit read.
            std::memcpy(&word, in + i, sizeof word);
            if ((word & highBits) != 0) {
                // `i` still stands at the word's first byte. The code below takes one character,
                // then the outer loop tries a whole word again.
                break;
            }
            for (std::size_t k = 0; k < 8; ++k) {
                lineFeeds += in[i + k] == 0x0A ? 1 : 0;
                if constexpr (store) {
                    out[units + k] = in[i + k];
                }
            }
            i += 8;
            units += 8;
        }
        if (i == size) {
            break;
        }
        const std::uint8_t lead = in[i];
        if (lead < 0x80) {
            lineFeeds += lead == 0x0A ? 1 : 0;
            if constexpr (store) {
                out[units] = lead;
            }
            ++units;
            ++i;
            continue;
        }
        std::size_t length;
        char32_t c;
        // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF only continue a
        // character, so they fall through to the throw, as do leads above 0xF4.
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
        // Compared with what is left, so a character cut off by the end is refused before its
        // missing bytes are read. The offset reported is that of the lead byte, here and in the
        // checks below.
        if (length > size - i) {
            throw NotSlipText(fileOffset + i);
        }
        for (std::size_t k = 1; k < length; ++k) {
            const std::uint8_t next = in[i + k];
            if ((next & 0xC0) != 0x80) {
                throw NotSlipText(fileOffset + i);
            }
            // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
            c = (c << 6) | (next & 0x3F);
        }
        // Two-byte forms need no check here, since a lead of at least 0xC2 already gives 0x80 or
        // more.
        const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
        if (overlong || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            throw NotSlipText(fileOffset + i);
        }
        if (c >= 0x10000) {
            if constexpr (store) {
                // For U+1F600 the remainder is 0xF600: its upper bits, 0x3D, give 0xD83D and its
                // lower ten, 0x200, give 0xDE00.
                out[units] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                out[units + 1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            }
            units += 2;
        } else {
            if constexpr (store) {
                out[units] = static_cast<char16_t>(c);
            }
            ++units;
        }
        i += length;
    }
    return {units, lineFeeds};
}

// `text` starts at units + offset.
LineTable splitCountedLines(std::u16string_view text, std::size_t offset, std::size_t lineFeeds) {
    // Line starts and lengths are stored in 32 bits, so this check must come before the narrowing
    // casts below.
    if (offset + text.size() > maxSlipUnits) {
        throw std::length_error("the slip holds more than 4 Gi characters, more than can be "
                                "processed");
    }
    // Knowing the count sizes the table exactly: no regrowth, no copies of millions of lines.
    LineTable lines;
    lines.reserve(lineFeeds + 1);
    std::size_t start = 0;
    forEachLineFeed(text.data(), text.size(), [&](std::size_t at) {
        lines.push_back({static_cast<std::uint32_t>(offset + start),
                         static_cast<std::uint32_t>(at - start)});
        start = at + 1;
    });
    // What follows the last line feed is a line too, even when empty: a text ending in a line feed
    // gets an empty last line, and an empty text gets one empty line.
    lines.push_back({static_cast<std::uint32_t>(offset + start),
                     static_cast<std::uint32_t>(text.size() - start)});
    return lines;
}

} // namespace

// `out` needs at most `size` units, as no UTF-8 form yields more units than it has bytes. A
// character split between two calls is refused as invalid, so pieces must end at character
// boundaries. On a throw, units before the bad character have already been stored.
std::size_t decodeUtf8Units(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileOffset,
                            char16_t* out) {
    return decodeUtf8<true>(bytes, size, fileOffset, out).units;
}

NotSlipText::NotSlipText(std::uint64_t byteOffset)
    : std::runtime_error("invalid UTF-8 at byte offset " + std::to_string(byteOffset)),
      byteOffset_(byteOffset) {}

// A byte-order mark decides first. Without one, only bytes with a 0A and no 00 count as UTF-8;
// everything else, empty input included, is taken as big-endian UTF-16.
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
    if (!bytes.empty() && std::memchr(bytes.data(), 0x00, bytes.size()) == nullptr &&
        std::memchr(bytes.data(), 0x0A, bytes.size()) != nullptr) {
        return {SlipEncoding::utf8, 0};
    }
    return {SlipEncoding::utf16BigEndian, 0};
}

// Takes over a buffer of raw bytes. UTF-16 is decoded inside it, which needs room for byteCount /
// 2 + 1 units; UTF-8 is decoded into a second buffer.
SlipLines SlipLines::fromRawBuffer(UnitBuffer buffer, std::size_t byteCount) {
    SlipLines slip;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.get());
    const DetectedEncoding detected = detectEncoding({bytes, byteCount});
    if (detected.encoding == SlipEncoding::utf8) {
        const std::uint8_t* text = bytes + detected.markBytes;
        const std::size_t size = byteCount - detected.markBytes;
        // The counting run also validates, so bad UTF-8 throws before the second buffer is
        // allocated, and that buffer can be sized exactly.
        const Utf8Count count = decodeUtf8<false>(text, size, detected.markBytes, nullptr);
        if (count.units > maxSlipUnits) {
            throw std::length_error("the slip holds more than 4 Gi characters, more than can be "
                                    "processed");
        }
        slip.text_ = allocateUnitBuffer(count.units);
        decodeUtf8<true>(text, size, detected.markBytes, slip.text_.get());
        // Frees the raw bytes before the line table is built, so the two are not held together.
        // `bytes` and `text` dangle from here on.
        buffer.reset();
        slip.lines_ = splitCountedLines({slip.text_.get(), count.units}, 0, count.lineFeeds);
        return slip;
    }
    slip.text_ = std::move(buffer);
    const DecodedText decoded =
        decodeUtf16InPlace(slip.text_.get(), byteCount,
                           detected.encoding == SlipEncoding::utf16BigEndian, detected.markBytes);
    // Line starts count from the start of the buffer, not of the text: after a mark the first line
    // starts at 1.
    slip.lines_ = splitCountedLines(decoded.text,
                                    static_cast<std::size_t>(decoded.text.data() - slip.text_.get()),
                                    decoded.lineFeeds);
    return slip;
}

SlipLines SlipLines::fromBytes(std::span<const std::byte> bytes) {
    // Five bytes need 3 units: two whole ones and one for the odd byte, which decoding overwrites
    // as a full unit.
    UnitBuffer buffer = allocateUnitBuffer(bytes.size() / 2 + 1);
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) {
        std::memcpy(buffer.get(), bytes.data(), bytes.size());
    }
    return fromRawBuffer(std::move(buffer), bytes.size());
}

// `removed` needs an entry for each current line, as it is indexed unchecked. Only the line table
// shrinks; the text stays where it is. `kept` never passes `i`, so no entry is overwritten before
// it has been read.
void SlipLines::removeFlaggedLines(const std::vector<bool>& removed) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (!removed[i]) {
            lines_[kept++] = lines_[i];
        }
    }
    lines_.resize(kept);
}

bool isMarkedLine(std::u16string_view line) { return !line.empty() && line.front() == itemMarker; }

std::size_t fieldCount(std::u16string_view line) {
    std::size_t bars = 0;
    for (char16_t unit : line) {
        bars += unit == fieldSeparator ? 1 : 0;
    }
    return bars + 1;
}

// Skips four separators and returns the trimmed fifth field as a view into `line`, valid only as
// long as the line's text. A fifth field that is there but blank gives an empty view, not nullopt.
std::optional<std::u16string_view> findItemField(std::u16string_view line) {
    std::size_t start = 0;
    for (int bar = 0; bar < 4; ++bar) {
        std::size_t found = line.find(fieldSeparator, start);
        if (found == std::u16string_view::npos) {
            return std::nullopt;
        }
        start = found + 1;
    }
    // No further separator means the fifth field is the last and runs to the end of the line. If
    // the fourth separator ends the line, `start` equals its size, which find and substr both
    // accept.
    std::size_t end = line.find(fieldSeparator, start);
    if (end == std::u16string_view::npos) {
        end = line.size();
    }
    return trimSlipWhitespace(line.substr(start, end - start));
}

std::u16string_view trimSlipWhitespace(std::u16string_view text) {
    while (!text.empty() && isSlipWhitespace(text.front())) {
        text.remove_prefix(1);
    }
    // Text of whitespace alone is already empty here, so the check must come before back().
    while (!text.empty() && isSlipWhitespace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string missingItemFieldReason(std::size_t fieldCount) {
    return "the marked line has " + std::to_string(fieldCount) +
           " fields; the item number is the 5th";
}

std::string missingItemFieldReason(std::u16string_view line) {
    return missingItemFieldReason(fieldCount(line));
}

// For callers that treat a missing item field as an error. The message, which scans the line again
// to count its fields, is built only on failure.
std::u16string_view itemFieldOf(std::u16string_view line) {
    if (auto field = findItemField(line)) {
        return *field;
    }
    throw std::out_of_range(missingItemFieldReason(line));
}

} // namespace slip_cleaning
