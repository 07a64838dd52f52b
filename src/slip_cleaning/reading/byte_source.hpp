// Where a slip's bytes come from, and what a read of them saw.
#pragma once

#include "slip_cleaning/text/text_encoding.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace slip_cleaning {

// Where a slip's bytes come from: a file, or memory. Read errors are raised by the source.
// Reads name their position, so that several readers may share one source.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to `bytes.size()` bytes from `offset`; returns how many, 0 at the end. Safe to
    // call from several threads at once.
    virtual std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const = 0;
    // About how many bytes the source holds, so that small slips get small buffers.
    virtual std::uint64_t sizeHint() const { return std::uint64_t(-1); }
    // Raises the error for bytes that are not slip text, naming the source where it can.
    [[noreturn]] virtual void raiseNotText(const NotSlipText& error) const { throw error; }
};

// Bytes in memory, handed out in pieces of at most `piece` bytes (small pieces put every
// boundary case of the decoder to work).
class MemoryByteSource : public ByteSource {
  public:
    explicit MemoryByteSource(std::span<const std::uint8_t> bytes,
                              std::size_t piece = std::size_t(-1))
        : bytes_(bytes), piece_(piece == 0 ? 1 : piece) {}
    explicit MemoryByteSource(std::string_view bytes, std::size_t piece = std::size_t(-1))
        : MemoryByteSource(
              std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), piece) {
    }

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) const override;
    std::uint64_t sizeHint() const override { return bytes_.size(); }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t piece_;
};

// A stretch of a source's bytes: from `begin` up to `end`, or to the source's end when `end`
// is unbounded. Every stretch but the last holds whole lines: it ends just after a line feed.
struct ByteRange {
    static constexpr std::uint64_t unbounded = std::uint64_t(-1);
    std::uint64_t begin = 0;
    std::uint64_t end = unbounded;
    bool operator==(const ByteRange&) const = default;
};

// What one read of a source saw: its length and a checksum of its bytes, and, for a range
// that stops before the source's end, whether the range was there whole and ended just after
// a line feed (only a file that changed under the reader cuts a range elsewhere).
struct StreamDigest {
    std::uint64_t byteCount = 0;
    std::uint64_t checksum = 0;
    bool endsAtLineEnd = true;
    bool operator==(const StreamDigest&) const = default;
};

// Whether the decoder reads the bytes where it needs them, or a thread of its own reads the
// next few pieces ahead while it decodes.
enum class ReadAhead : bool { no, onThread };

} // namespace slip_cleaning
