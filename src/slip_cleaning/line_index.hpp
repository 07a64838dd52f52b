// Line numbers of a slip as the pass keeps them: 32 bits, with one value that names no line.
#pragma once

#include <cstdint>
#include <limits>

namespace slip_cleaning {

using LineIndex = std::uint32_t;
inline constexpr LineIndex noLine = std::numeric_limits<LineIndex>::max();

} // namespace slip_cleaning
