// Text from a slip or a name, made safe to show: its controls escaped.
#include "slip_cleaning/text/escaped_text.hpp"

#include <cstdint>
#include <cstdio>

namespace slip_cleaning {

namespace {

std::string hexByte(unsigned char byte, const char* form) {
    char text[8];
    std::snprintf(text, sizeof text, form, static_cast<unsigned>(byte));
    return text;
}

} // namespace

// The length of the UTF-8 sequence at the front of `text`, 0 if it is not one.
std::size_t utf8Length(std::string_view text) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t least = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, least = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, least = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, least = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) {
            return 0;
        }
        code = code << 6 | (byte(k) & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code < least || code > 0x10FFFF || surrogate ? 0 : length;
}

// The code point of one whole UTF-8 sequence.
char32_t codePointAt(std::string_view sequence) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(sequence[k]); };
    if (sequence.size() == 1) {
        return byte(0);
    }
    char32_t code = byte(0) & (0x7F >> sequence.size());
    for (std::size_t k = 1; k < sequence.size(); ++k) {
        code = code << 6 | (byte(k) & 0x3F);
    }
    return code;
}

// C0, DEL, C1, and the bidi embeddings, overrides and isolates, which reorder what follows
// them on a screen.
bool isControlCharacter(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

std::string escapedControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += hexByte(c, "\\x%02X");
        } else if (c == '\\' && !backslashSeparatesFolders) {
            out += "\\\\";
        } else if (c >= 0x80 && utf8Length(text.substr(i)) == 0) {
            // A byte that is no part of UTF-8 (a name in another encoding): a terminal in an
            // 8-bit mode would obey 0x9B as an escape, and a window can't show it.
            out += hexByte(c, "\\x%02X");
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // A C1 control (U+0080 to U+009F), which some terminals obey as an escape.
            out += "\\xC2" + hexByte(static_cast<unsigned char>(text[i + 1]), "\\x%02X");
            ++i;
        } else if (c == 0xE2 && utf8Length(text.substr(i)) == 3 &&
                   isControlCharacter(codePointAt(text.substr(i, 3)))) {
            // A bidi control, which would reorder the rest of the line on a screen.
            char escaped[12];
            std::snprintf(escaped, sizeof escaped, "\\u{%04X}",
                          static_cast<unsigned>(codePointAt(text.substr(i, 3))));
            out += escaped;
            i += 2;
        } else if (c >= 0x80) {
            const std::size_t length = utf8Length(text.substr(i)); // a whole sequence: see above
            out += text.substr(i, length);
            i += length - 1;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace slip_cleaning
