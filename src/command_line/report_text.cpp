// How slip-clean puts names and texts on a stream.
#include "report_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace slip_command_line {

namespace {

std::string hexByte(unsigned char byte, const char* form) {
    char text[8];
    std::snprintf(text, sizeof text, form, static_cast<unsigned>(byte));
    return text;
}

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
bool isControl(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

} // namespace

std::string fullPath(const std::filesystem::path& path) {
    std::error_code unknown;
    const std::filesystem::path full = std::filesystem::absolute(path, unknown);
    return (unknown ? path : full.lexically_normal()).string();
}

std::string escapedControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            out += hexByte(c, "\\x%02X");
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // A C1 control (U+0080 to U+009F), which some terminals obey as an escape.
            out += "\\xC2" + hexByte(static_cast<unsigned char>(text[i + 1]), "\\x%02X");
            ++i;
        } else if (c == 0xE2 && utf8Length(text.substr(i)) == 3 &&
                   isControl(codePointAt(text.substr(i, 3)))) {
            // A bidi control, which would reorder the rest of the line on a screen.
            char escaped[12];
            std::snprintf(escaped, sizeof escaped, "\\u{%04X}",
                          static_cast<unsigned>(codePointAt(text.substr(i, 3))));
            out += escaped;
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8Length(text.substr(i));
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string base64(std::string_view bytes) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            group = group << 8 | (k < count ? static_cast<unsigned char>(bytes[i + k]) : 0U);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            out += k <= count ? digits[(group >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    return out;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8Length(text.substr(i));
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        const char32_t code = codePointAt(text.substr(i, length));
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (isControl(code)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
            out += escaped;
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out + "\"";
}

std::string jsonObject(const JsonFields& fields) {
    std::string out = "{";
    for (const auto& [name, value] : fields) {
        if (out.size() > 1) {
            out += ',';
        }
        out += jsonString(name) + ":" + value;
    }
    return out + "}";
}

std::string jsonRecord(std::string_view type, const JsonFields& fields) {
    JsonFields typed{{"type", jsonString(type)}};
    typed.insert(typed.end(), fields.begin(), fields.end());
    return jsonObject(typed);
}

void addNameField(JsonFields& fields, std::string_view field, std::string_view name) {
    fields.emplace_back(std::string(field), jsonString(name));
    if (!isUtf8(name)) {
        fields.emplace_back(std::string(field) + "Base64", jsonString(base64(name)));
    }
}

} // namespace slip_command_line
