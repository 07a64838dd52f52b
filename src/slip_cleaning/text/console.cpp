// Console lines: how the pass reports what it did.
#include "slip_cleaning/text/console.hpp"

#include "slip_cleaning/platform/system_facts.hpp"

#include <cerrno>
#include <cstdio>

namespace slip_cleaning {

// Walks the text once and resolves each surrogate before any byte is written, so the branches
// below see only valid code points. The reserve allows one byte per unit, exact for ASCII; other
// text makes the string grow.
std::string toUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = U+1F600; the extra step of
            // i keeps the low half from being read again.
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
    return printUtf8(toUtf8(line));
}

bool ConsoleLineWriter::printUtf8(std::string_view line) {
    constexpr std::size_t blockSize = 64 * 1024;
    pending_ += line;
    pending_ += '\n';
    // True may only mean that the line is pending: a refused write shows at the print that reaches
    // 64 KiB, or at flush().
    return pending_.size() < blockSize || flush();
}

// Pending lines are dropped on failure too, so the destructor's flush does not send them again.
bool ConsoleLineWriter::flush() {
    // What the stream itself holds goes first, then the lines, past its buffer.
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
        pending_.clear();
        return false;
    }
    std::string_view left = pending_;
    bool written = true;
    while (!left.empty() && written) {
        std::size_t piece = left.size();
        if (piece > atomicPipeWrite()) {
            // The last line end within one pipe write; a longer line goes out whole.
            const std::size_t lineEnd = left.substr(0, atomicPipeWrite()).rfind('\n');
            // Where even the first line exceeds the limit, find gives its own end. If that fails
            // as well, npos + 1 wraps round to 0, which the next test catches.
            piece = lineEnd != std::string_view::npos ? lineEnd + 1 : left.find('\n') + 1;
            if (piece == 0) {
                piece = left.size(); // no line feed at all: not from print()
            }
        }
        // A write may take only part of the piece, so the rest is offered again before a new piece
        // is measured.
        while (piece > 0) {
            const std::ptrdiff_t wrote = writeToStream(stream_, left.data(), piece);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                // A write of nothing sets no error of its own, so EIO gives callers a reason to
                // report, and stopping here prevents an endless loop.
                if (wrote == 0) {
                    errno = EIO;
                }
                written = false;
                break;
            }
            left.remove_prefix(static_cast<std::size_t>(wrote));
            piece -= static_cast<std::size_t>(wrote);
        }
    }
    pending_.clear();
    return written;
}

} // namespace slip_cleaning
