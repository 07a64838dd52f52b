// Marked lines and their item fields.
#pragma once

#include "slip_format.hpp"

#include <cstddef>
#include <optional>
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
