// The encodings a slip may be saved in.
#include "slip_cleaning/text/text_encoding.hpp"

#include <cstring>
#include <string>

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
    constexpr std::uint64_t highBits = 0x8080808080808080ULL;
    std::size_t i = 0;
    std::size_t units = 0;
    while (i < size) {
        while (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, in + i, sizeof word);
            if ((word & highBits) != 0) {
                break;
            }
            for (std::size_t k = 0; k < 8; ++k) {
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
        const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
        if (overlong || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            throw NotSlipText(fileOffset + i);
        }
        if (c >= 0x10000) {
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

std::size_t decodeUtf8Units(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileOffset,
                            char16_t* out) {
    return decodeUtf8(bytes, size, fileOffset, out);
}

NotSlipText::NotSlipText(std::uint64_t byteOffset)
    : std::runtime_error("invalid UTF-8 at byte offset " + std::to_string(byteOffset)),
      byteOffset_(byteOffset) {}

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

} // namespace slip_cleaning
