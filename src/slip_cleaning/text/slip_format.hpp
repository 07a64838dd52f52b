// The slip format's constants: the units that shape a slip, and the byte-order marks.
#pragma once

#include <cstdint>

namespace slip_cleaning {

inline constexpr char16_t replacementCharacter = u'\uFFFD';
inline constexpr char16_t lineFeed = u'\n';
inline constexpr char16_t itemMarker = u'\u25A1'; // WHITE SQUARE "□"
inline constexpr char16_t fieldSeparator = u'|';
inline constexpr std::uint8_t bigEndianMark[2] = {0xFE, 0xFF};
inline constexpr std::uint8_t littleEndianMark[2] = {0xFF, 0xFE};
inline constexpr std::uint8_t utf8Mark[3] = {0xEF, 0xBB, 0xBF};

} // namespace slip_cleaning
