// Line numbers of a slip as the pass keeps them: 32 bits, with one value that names no line.
#pragma once

#include <cstdint>
#include <limits>

namespace slip_cleaning {

using LineIndex = std::uint32_t;
inline constexpr LineIndex noLine = std::numeric_limits<LineIndex>::max();

// The most lines a slip may have, however it is read: its line numbers (from 0) and its line
// count both stay below noLine.
inline constexpr std::uint64_t mostLines = noLine - 1;

// Whether a slip of `lines` lines, and `more` after them, stays within mostLines.
constexpr bool withinLineLimit(std::uint64_t lines, std::uint64_t more) {
    return lines <= mostLines && more <= mostLines - lines;
}

} // namespace slip_cleaning
