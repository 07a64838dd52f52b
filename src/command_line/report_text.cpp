// How slip-clean puts names and texts on a stream.
#include "report_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace slip_command_line {

// Turns names and texts into what a reader or a script can take in: full paths for messages, and
// JSON records for a report. jsonRecord and addNameField build on jsonString and jsonObject, and
// text reaches the JSON through jsonString, which does the escaping. Field values are pasted in
// unescaped, so a caller must pass finished JSON: a number, true or a quoted string. Names may
// hold bytes that are not UTF-8, which isUtf8 detects and base64 carries unharmed.
std::string fullPath(const std::filesystem::path& path) {
    std::error_code unknown;
    const std::filesystem::path full = std::filesystem::absolute(path, unknown);
    return (unknown ? path : full.lexically_normal()).string();
}

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // A length of 0 marks bytes that start no valid character; it must end the loop, since
        // adding 0 would never move on.
        const std::size_t length = slip_cleaning::utf8Length(text.substr(i));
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
        // The last group may hold one or two bytes. "Ma" gives count 2 and group 0x4D6100, whose
        // digits 19, 22 and 4 are "TWE"; the fourth place, k = 3, is past count and becomes '='.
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
        const std::size_t length = slip_cleaning::utf8Length(text.substr(i));
        if (length == 0) {
            out += "\\ufffd";
            // One byte is skipped, not the rest of the text, so reading picks up again at the next
            // valid character.
            ++i;
            continue;
        }
        const char32_t code = slip_cleaning::codePointAt(text.substr(i, length));
        // Testing the first byte is enough: in UTF-8 the bytes of a longer character are all 0x80
        // or above.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (slip_cleaning::isControlCharacter(code)) {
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
        // More than the opening brace means that a field came before; no fields at all give "{}".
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
    // Two names that differ only in a bad byte look alike once it is U+FFFD; the second field
    // keeps them apart.
    if (!isUtf8(name)) {
        fields.emplace_back(std::string(field) + "Base64", jsonString(base64(name)));
    }
}

} // namespace slip_command_line
