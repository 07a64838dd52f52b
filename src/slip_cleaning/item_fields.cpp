// Marked lines and their item fields.
#include "item_fields.hpp"

#include <stdexcept>

namespace slip_cleaning {

// Finds the fifth field of a slip line by counting separators, without copying: the returned views
// point into the caller's text, which must outlive them. Only isMarkedLine looks at the marker;
// the rest accept unmarked lines too.
bool isMarkedLine(std::u16string_view line) {
    return !line.empty() && line.front() == itemMarker;
}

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
        // Without this return, npos + 1 would wrap to 0 and the search would restart at the line's
        // beginning.
        if (found == std::u16string_view::npos) {
            return std::nullopt;
        }
        start = found + 1;
    }
    // If the fourth bar ends the line, start equals line.size() and the field is empty, not
    // missing.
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

std::u16string_view itemFieldOf(std::u16string_view line) {
    // An empty field still counts as found; only too few bars throw.
    if (auto field = findItemField(line)) {
        return *field;
    }
    throw std::out_of_range(missingItemFieldReason(line));
}

} // namespace slip_cleaning
