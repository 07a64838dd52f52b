// Slip text read as a stream: bytes in pieces of a quarter megabyte, decoded into lines without ever
// holding the whole slip, so that memory stays small whatever the slip's size.
#pragma once

#include "slip_text.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace slip_cleaning {

// Where a slip's bytes come from: a file, or memory. Read errors are raised by the source.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to `bytes.size()` bytes; returns how many, 0 at the end.
    virtual std::size_t read(std::span<std::uint8_t> bytes) = 0;
    // Starts again at the first byte.
    virtual void rewind() = 0;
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
        : MemoryByteSource(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size()),
                           piece) {}

    std::size_t read(std::span<std::uint8_t> out) override;
    void rewind() override { position_ = 0; }
    std::uint64_t sizeHint() const override { return bytes_.size(); }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t piece_;
    std::size_t position_ = 0;
};

// Receives decoded slip text line by line, each line in one or more pieces.
class LineVisitor {
  public:
    virtual ~LineVisitor() = default;
    // More text of the current line (never a line feed).
    virtual void lineText(const char16_t* units, std::size_t count) = 0;
    // The current line ends: at a line feed, and once more at the end of the text for the last
    // line (which is empty after a final line feed).
    virtual void lineEnd() = 0;
    // `count` line ends in a row: the current line's, then empty lines'. By default lineEnd
    // `count` times; a slip of millions of empty lines goes faster with one call.
    virtual void lineEnds(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            lineEnd();
        }
    }
    // More text of the current line, as big-endian UTF-16 stands in the file, on a machine of
    // the other byte order: each unit byte-swapped, and none a surrogate. Saves turning the
    // units around for a visitor that looks at few of them or copies them to big-endian
    // output. By default the units are turned around and handed to lineText.
    virtual void lineTextInFileOrder(const char16_t* units, std::size_t count);
};

// A unit as it stands in big-endian file order on a little-endian machine.
constexpr char16_t inFileOrder(char16_t unit) {
    return static_cast<char16_t>((unit << 8) | (unit >> 8));
}

// What one read of a source saw: its length and a checksum of its bytes.
struct StreamDigest {
    std::uint64_t byteCount = 0;
    std::uint64_t checksum = 0;
    bool operator==(const StreamDigest&) const = default;
};

// Finds the encoding as detectEncoding does for the whole text: reads until the first zero
// byte (in UTF-16 text, within the first few characters) or the end, then rewinds.
DetectedEncoding detectStreamEncoding(ByteSource& source);

// Reads the source from its start to its end, decodes it under the same rules as
// SlipLines::fromBytes, and hands the lines to `visitor`. Invalid UTF-8 goes to the source's
// raiseNotText.
StreamDigest decodeSlipStream(ByteSource& source, DetectedEncoding encoding,
                              LineVisitor& visitor);

// The size of the pieces the decoder reads.
inline constexpr std::size_t streamPieceBytes = 256 * 1024;

// Encodes slip text as the cleaned slip (FE FF, then big-endian units) into a writer, in
// blocks; lines are joined with single line feeds.
class SlipEncoder {
  public:
    template <class Writer>
    explicit SlipEncoder(Writer&& write) : write_(std::forward<Writer>(write)) {
        put(u"\uFEFF", 1);
    }

    void put(const char16_t* units, std::size_t count);
    // Units already in big-endian byte order, as LineVisitor::lineTextInFileOrder gives them.
    void putInFileOrder(const char16_t* units, std::size_t count);
    // Starts a new line: a line feed unless nothing was written yet.
    void startLine();
    // Starts `count` new lines, as many calls of startLine.
    void startLines(std::size_t count);
    // Writes whatever is pending.
    void finish();

  private:
    std::function<void(const std::uint8_t*, std::size_t)> write_;
    static constexpr std::size_t blockSize = 64 * 1024;
    std::unique_ptr<std::uint8_t[]> block_{new std::uint8_t[blockSize]};
    std::size_t filled_ = 0;
    bool firstLine_ = true;
};

} // namespace slip_cleaning
