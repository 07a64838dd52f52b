// Marked lines and their item fields.
#pragma once

#include "slip_cleaning/text/slip_format.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace slip_cleaning {

// The white space trimmed from item fields.
inline bool isSlipWhitespace(char16_t unit) {
    if (unit <= 0x00A0) {
        return (unit >= 0x0009 && unit <= 0x000D) || unit == 0x0020 || unit == 0x0085 ||
               unit == 0x00A0;
    }
    return unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 ||
           unit == 0x2029 || unit == 0x202F || unit == 0x205F || unit == 0x3000 || unit == 0xFEFF;
}

// The most UTF-16 units a done slip's item field may hold once trimmed: far more than any item
// number (a GTIN has 14 digits), and few enough that a field of gigabytes costs no memory.
inline constexpr std::size_t longestItemField = 4096;

// Why a done slip's marked line whose item field is longer than longestItemField is refused.
std::string itemFieldTooLongReason();

// Why a done slip without a marked line is refused at a line that starts with "?" or U+FFFD
// where a marked line's mark stands: saved as "ANSI", every mark became a question mark.
std::string lostMarkReason();

// Why a marked line with `fieldCount` '|'-separated fields has no item field (the fifth), in
// words for an operator. The pass finds item fields as it reads (marked_lines.hpp).
std::string missingItemFieldReason(std::size_t fieldCount);
// The text without the slip white space at its start and end.
std::u16string_view trimSlipWhitespace(std::u16string_view text);

} // namespace slip_cleaning
