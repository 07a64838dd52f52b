// Marked lines and their item fields.
#include "slip_cleaning/text/item_fields.hpp"

#include <string>

namespace slip_cleaning {

// Only the view's ends move: nothing is copied, so the result lives no longer than the text it was
// cut from. Text of nothing but white space comes back empty.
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

std::string lostMarkReason() {
    // The escaped bytes are the UTF-8 forms of U+FFFD and of itemMarker, U+25A1, so this message
    // is UTF-8 already.
    return "the done slip has no marked line, and this line starts with \"?\" or "
           "\"\xEF\xBF\xBD\" where a marked line starts with \"\xE2\x96\xA1\": the done "
           "slip was saved in an encoding without \"\xE2\x96\xA1\" (\"ANSI\"), so none of its "
           "items can be found; save it as UTF-8 or as Unicode (UTF-16)";
}

// The number comes from the constant, so the message follows any change of the limit.
std::string itemFieldTooLongReason() {
    return "the item number has more than " + std::to_string(longestItemField) +
           " characters, more than any item number";
}

} // namespace slip_cleaning
