// Packing-slip text: the format's constants, encoding detection (UTF-16 in either byte order,
// or UTF-8), decoding and encoding, lines, marked lines and their item fields.
#pragma once

#include "unit_scanning.hpp"

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace slip_cleaning {

inline constexpr char16_t replacementCharacter = u'\uFFFD';
inline constexpr char16_t lineFeed = u'\n';
inline constexpr char16_t itemMarker = u'\u25A1'; // WHITE SQUARE "□"
inline constexpr char16_t fieldSeparator = u'|';
inline constexpr std::uint8_t bigEndianMark[2] = {0xFE, 0xFF};
inline constexpr std::uint8_t littleEndianMark[2] = {0xFF, 0xFE};
inline constexpr std::uint8_t utf8Mark[3] = {0xEF, 0xBB, 0xBF};

enum class SlipEncoding { utf16BigEndian, utf16LittleEndian, utf8 };

struct DetectedEncoding {
    SlipEncoding encoding;
    std::size_t markBytes; // how many bytes of byte-order mark to skip
};

// How a slip's bytes are read:
// - FE FF at the start: UTF-16 big-endian; FF FE: UTF-16 little-endian (the mark is skipped);
// - otherwise UTF-8 when the bytes open with EF BB BF (skipped), or hold at least one byte 0A
//   and no byte 00. A UTF-16 slip with any line feed or field bar holds 00 bytes, so a slip
//   that the pass can use in UTF-16 is never taken for UTF-8;
// - otherwise UTF-16 big-endian.
DetectedEncoding detectEncoding(std::span<const std::uint8_t> bytes);

// Bytes read as UTF-8 that are not valid UTF-8: the slip is neither UTF-16 nor UTF-8 text.
class NotSlipText : public std::runtime_error {
  public:
    explicit NotSlipText(std::uint64_t byteOffset);
    // Where the first malformed sequence starts, counted from the file's first byte.
    std::uint64_t byteOffset() const { return byteOffset_; }

  private:
    std::uint64_t byteOffset_;
};

// Building blocks of the stream decoder.

// Replaces every surrogate that is not part of a pair with U+FFFD.
void replaceUnpairedSurrogates(char16_t* units, std::size_t count);

// Decodes valid UTF-8 into UTF-16 units at `out` (room for `size` units) and returns how many;
// raises NotSlipText naming `fileOffset` plus the offset of the first malformed sequence.
std::size_t decodeUtf8Units(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileOffset,
                            char16_t* out);

// The white space trimmed from item fields.
inline bool isSlipWhitespace(char16_t unit) {
    if (unit <= 0x00A0) {
        return (unit >= 0x0009 && unit <= 0x000D) || unit == 0x0020 || unit == 0x0085 ||
               unit == 0x00A0;
    }
    return unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 ||
           unit == 0x2029 || unit == 0x202F || unit == 0x205F || unit == 0x3000 || unit == 0xFEFF;
}
bool isMarkedLine(std::u16string_view line);

// The item field of a marked line: its fifth '|'-separated field, slip whitespace trimmed.
// Returns nothing when the line has fewer than five fields.
std::optional<std::u16string_view> findItemField(std::u16string_view line);
// Number of '|'-separated fields of a line (empty fields count).
std::size_t fieldCount(std::u16string_view line);
// Why a marked line has no item field, in words for an operator.
std::string missingItemFieldReason(std::u16string_view line);
std::string missingItemFieldReason(std::size_t fieldCount);
// The text without the slip white space at its start and end.
std::u16string_view trimSlipWhitespace(std::u16string_view text);
// As findItemField, but a line with fewer than five fields raises std::out_of_range.
std::u16string_view itemFieldOf(std::u16string_view line);

} // namespace slip_cleaning
