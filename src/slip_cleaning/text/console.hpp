// Console lines: how the pass reports what it did.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace slip_cleaning {

// The console lines a pass prints: one for each entry that removed nothing, then the last.
inline constexpr std::u16string_view notFoundPrefix = u"Not found: ";
inline constexpr std::u16string_view readyLine = u"Ready...";

// Receives one console line, without a line feed.
using ConsolePrinter = std::function<void(std::u16string_view line)>;

// UTF-8 form of UTF-16 text; a surrogate that is not part of a pair becomes U+FFFD.
std::string toUtf8(std::u16string_view text);

// Console lines for a stream (standard error for the window, standard output for the command
// line), written in blocks of many lines: a write and a flush for each of a hundred thousand
// lines costs more than the pass that prints them. Each write holds whole lines only, and at
// most PIPE_BUF bytes (unless one line is longer), so that programs that share a pipe never
// tear each other's lines. Whatever is pending goes out at flush() and when the writer ends,
// so every line arrives, in order.
class ConsoleLineWriter {
  public:
    explicit ConsoleLineWriter(std::FILE* stream) : stream_(stream) {}
    ConsoleLineWriter(const ConsoleLineWriter&) = delete;
    ConsoleLineWriter& operator=(const ConsoleLineWriter&) = delete;
    ~ConsoleLineWriter() { flush(); }

    // All three return false once the stream has refused a write; errno then says why.
    bool print(std::u16string_view line);
    bool printUtf8(std::string_view line); // a line that is UTF-8 already
    bool flush();

  private:
    std::FILE* stream_;
    std::string pending_;
};

} // namespace slip_cleaning
