// Writing the cleaned slip's text: big-endian UTF-16 with a mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace slip_cleaning {

// Receives one chunk of the new content; returns normally or raises.
using ByteWriter = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

// Lines that go on a cleaned slip begun elsewhere: no mark before them, and a line feed before
// the first of them too.
struct ContinuedSlip {};

// Encodes slip text as the cleaned slip (FE FF, then big-endian units) into a writer, in
// blocks; lines are joined with single line feeds.
class SlipEncoder {
  public:
    template <class Writer>
    explicit SlipEncoder(Writer&& write) : write_(std::forward<Writer>(write)) {
        put(u"\uFEFF", 1);
    }
    template <class Writer>
    SlipEncoder(Writer&& write, ContinuedSlip)
        : write_(std::forward<Writer>(write)), firstLine_(false) {}

    void put(const char16_t* units, std::size_t count);
    // Units already in big-endian byte order, as LineVisitor::lineTextInFileOrder gives them.
    void putInFileOrder(const char16_t* units, std::size_t count);
    // Starts a new line: a line feed unless nothing was written yet.
    void startLine();
    // Writes whatever is pending.
    void finish();
    // How many bytes were encoded so far, written or pending.
    std::uint64_t position() const { return written_ + filled_; }

  private:
    void writeBlock();

    std::function<void(const std::uint8_t*, std::size_t)> write_;
    static constexpr std::size_t blockSize = 64 * 1024;
    std::unique_ptr<std::uint8_t[]> block_{new std::uint8_t[blockSize]};
    std::size_t filled_ = 0;
    std::uint64_t written_ = 0;
    bool firstLine_ = true;
};

} // namespace slip_cleaning
