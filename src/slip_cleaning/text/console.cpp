// Console lines: how the pass reports what it did.
#include "slip_cleaning/text/console.hpp"

#include <cstdio>

namespace slip_cleaning {

std::string toUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool ConsoleLineWriter::print(std::u16string_view line) {
    constexpr std::size_t blockSize = 64 * 1024;
    pending_ += toUtf8(line);
    pending_ += '\n';
    return pending_.size() < blockSize || flush();
}

bool ConsoleLineWriter::flush() {
    if (!pending_.empty()) {
        std::fwrite(pending_.data(), 1, pending_.size(), stream_);
        pending_.clear();
    }
    return std::fflush(stream_) == 0 && !std::ferror(stream_);
}

} // namespace slip_cleaning
