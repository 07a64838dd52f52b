// Console lines: how the pass reports what it did.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace slip_cleaning {

// Receives one console line, without a line feed.
using ConsolePrinter = std::function<void(std::u16string_view line)>;

// UTF-8 form of UTF-16 text; a surrogate that is not part of a pair becomes U+FFFD.
std::string toUtf8(std::u16string_view text);

// Console lines for standard error, written in blocks of many lines: a write and a flush for
// each of a hundred thousand lines costs more than the pass that prints them. Whatever is
// pending goes out at flush() and when the writer ends, so every line arrives, in order.
class StandardErrorWriter {
  public:
    StandardErrorWriter() = default;
    StandardErrorWriter(const StandardErrorWriter&) = delete;
    StandardErrorWriter& operator=(const StandardErrorWriter&) = delete;
    ~StandardErrorWriter() { flush(); }

    void print(std::u16string_view line);
    void flush();

  private:
    std::string pending_;
};

} // namespace slip_cleaning
