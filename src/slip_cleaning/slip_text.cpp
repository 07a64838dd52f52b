// Packing-slip text: UTF-16 decoding and encoding, lines, marked lines and their item fields.
#include "slip_text.hpp"

#include <bit>
#include <cstring>

namespace slip_cleaning {

namespace {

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
            unit = static_cast<char16_t>((unit << 8) | (unit >> 8));
            units[i] = unit;
        }
        lineFeeds += unit == lineFeed ? 1 : 0;
        surrogates |= (unit & 0xF800) == 0xD800 ? 1u : 0u;
    }
    return {lineFeeds, surrogates != 0};
}

// Calls onLineFeed(position) for every line feed, testing 4 units at a time so that a word
// without one is passed over in one step.
template <class OnLineFeed>
void forEachLineFeed(const char16_t* data, std::size_t size, OnLineFeed&& onLineFeed) {
    constexpr std::uint64_t lineFeeds = 0x000A000A000A000AULL;
    constexpr std::uint64_t ones = 0x0001000100010001ULL;
    constexpr std::uint64_t highBits = 0x8000800080008000ULL;
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        std::uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        const std::uint64_t diff = word ^ lineFeeds; // a zero lane where a line feed stands
        if (((diff - ones) & ~diff & highBits) == 0) {
            continue;
        }
        for (std::size_t k = i; k < i + 4; ++k) {
            if (data[k] == lineFeed) {
                onLineFeed(k);
            }
        }
    }
    for (; i < size; ++i) {
        if (data[i] == lineFeed) {
            onLineFeed(i);
        }
    }
}

// Replaces every surrogate that is not part of a pair with U+FFFD.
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

} // namespace

void UnitBufferDeleter::operator()(char16_t* buffer) const noexcept {
    releaseLarge(buffer, units * sizeof(char16_t));
}

UnitBuffer allocateUnitBuffer(std::size_t units) {
    units = units == 0 ? 1 : units;
    return UnitBuffer(static_cast<char16_t*>(allocateLarge(units * sizeof(char16_t))),
                      UnitBufferDeleter{units});
}

namespace {

struct DecodedText {
    std::u16string_view text;
    std::size_t lineFeeds;
};

DecodedText decodeAndCount(char16_t* units, std::size_t byteCount) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(units);
    bool bigEndian = true;
    std::size_t skippedUnits = 0;
    if (byteCount >= 2 && bytes[0] == bigEndianMark[0] && bytes[1] == bigEndianMark[1]) {
        skippedUnits = 1;
    } else if (byteCount >= 2 && bytes[0] == littleEndianMark[0] &&
               bytes[1] == littleEndianMark[1]) {
        skippedUnits = 1;
        bigEndian = false;
    }
    const std::size_t wholeUnits = byteCount / 2;
    const bool oddByte = byteCount % 2 != 0;
    if (oddByte) {
        units[wholeUnits] = replacementCharacter;
    }
    const std::size_t count = wholeUnits + (oddByte ? 1 : 0) - skippedUnits;
    char16_t* text = units + skippedUnits;
    const bool swap = bigEndian != (std::endian::native == std::endian::big);
    const UnitSurvey survey = surveyUnits(text, wholeUnits - skippedUnits, swap);
    if (survey.hasSurrogates) {
        replaceUnpairedSurrogates(text, count);
    }
    return {{text, count}, survey.lineFeeds};
}

// `text` starts at units + offset.
LineTable splitCountedLines(std::u16string_view text, std::size_t offset, std::size_t lineFeeds) {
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
    lines.push_back({static_cast<std::uint32_t>(offset + start),
                     static_cast<std::uint32_t>(text.size() - start)});
    return lines;
}

} // namespace

std::u16string_view decodeUnitsInPlace(char16_t* units, std::size_t byteCount) {
    return decodeAndCount(units, byteCount).text;
}

SlipLines SlipLines::fromRawBuffer(UnitBuffer buffer, std::size_t byteCount) {
    SlipLines slip;
    slip.text_ = std::move(buffer);
    const DecodedText decoded = decodeAndCount(slip.text_.get(), byteCount);
    slip.lines_ = splitCountedLines(decoded.text,
                                    static_cast<std::size_t>(decoded.text.data() - slip.text_.get()),
                                    decoded.lineFeeds);
    return slip;
}

SlipLines SlipLines::fromBytes(std::span<const std::byte> bytes) {
    UnitBuffer buffer = allocateUnitBuffer(bytes.size() / 2 + 1);
    if (!bytes.empty()) {
        std::memcpy(buffer.get(), bytes.data(), bytes.size());
    }
    return fromRawBuffer(std::move(buffer), bytes.size());
}

void SlipLines::removeFlaggedLines(const std::vector<bool>& removed) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (!removed[i]) {
            lines_[kept++] = lines_[i];
        }
    }
    lines_.resize(kept);
}

bool isSlipWhitespace(char16_t unit) {
    if (unit <= 0x00A0) {
        return (unit >= 0x0009 && unit <= 0x000D) || unit == 0x0020 || unit == 0x0085 ||
               unit == 0x00A0;
    }
    return unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 ||
           unit == 0x2029 || unit == 0x202F || unit == 0x205F || unit == 0x3000 ||
           unit == 0xFEFF;
}

bool isMarkedLine(std::u16string_view line) { return !line.empty() && line.front() == itemMarker; }

std::size_t fieldCount(std::u16string_view line) {
    std::size_t bars = 0;
    for (char16_t unit : line) {
        bars += unit == fieldSeparator ? 1 : 0;
    }
    return bars + 1;
}

std::optional<std::u16string_view> findItemField(std::u16string_view line) {
    std::size_t start = 0;
    for (int bar = 0; bar < 4; ++bar) {
        std::size_t found = line.find(fieldSeparator, start);
        if (found == std::u16string_view::npos) {
            return std::nullopt;
        }
        start = found + 1;
    }
    std::size_t end = line.find(fieldSeparator, start);
    if (end == std::u16string_view::npos) {
        end = line.size();
    }
    while (start < end && isSlipWhitespace(line[start])) {
        ++start;
    }
    while (end > start && isSlipWhitespace(line[end - 1])) {
        --end;
    }
    return line.substr(start, end - start);
}

std::string missingItemFieldReason(std::u16string_view line) {
    return "the marked line has " + std::to_string(fieldCount(line)) +
           " fields; the item number is the 5th";
}

std::u16string_view itemFieldOf(std::u16string_view line) {
    if (auto field = findItemField(line)) {
        return *field;
    }
    throw std::out_of_range(missingItemFieldReason(line));
}

} // namespace slip_cleaning
