// The encodings a slip may be saved in: how they are told apart, and the building blocks of
// decoding them.
#pragma once

#include "slip_cleaning/text/slip_format.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

namespace slip_cleaning {

enum class SlipEncoding { utf16BigEndian, utf16LittleEndian, utf8 };

struct DetectedEncoding {
    SlipEncoding encoding;
    std::size_t markBytes; // how many bytes of byte-order mark to skip
    // UTF-8 decided from the opening bytes alone: a zero byte further on makes the slip
    // UTF-16 big-endian after all, or not slip text (see guessStreamEncoding).
    bool provisional = false;
    // The opening reads as UTF-8 text with lines: a zero byte anywhere in the slip is a stray
    // zero in UTF-8 text, not UTF-16 (see checkOpening).
    bool zeroByteIsNotText = false;
};

// How a slip's bytes are read:
// - FE FF at the start: UTF-16 big-endian; FF FE: UTF-16 little-endian (the mark is skipped);
// - otherwise UTF-8 when the bytes open with EF BB BF (skipped), or hold at least one byte 0A
//   and no byte 00. A UTF-16 slip with any line feed or field bar holds 00 bytes, so a slip
//   that the pass can use in UTF-16 is never taken for UTF-8;
// - otherwise, where zero bytes show it is UTF-16, little-endian when more of its line feeds
//   read as 0A 00 than as 00 0A (a slip saved without a mark by a Windows program);
// - otherwise UTF-16 big-endian.
DetectedEncoding detectEncoding(std::span<const std::uint8_t> bytes);

// A slip's bytes are not slip text: bytes read as UTF-8 that are not valid UTF-8, or bytes
// that no encoding the pass reads can make sensible lines of.
class NotSlipText : public std::runtime_error {
  public:
    enum class Reason {
        invalidUtf8,          // at byteOffset, the first malformed sequence
        zeroByteInUtf8,       // at byteOffset, the first zero byte of otherwise UTF-8 text
        utf32Mark,            // the slip opens with a UTF-32 byte-order mark
        carriageReturnsAlone, // lines end in a carriage return without a line feed
        binaryFormat,         // the slip opens as a file of a known binary format
    };
    explicit NotSlipText(std::uint64_t byteOffset, Reason reason = Reason::invalidUtf8);
    explicit NotSlipText(Reason reason); // a reason without a place
    // binaryFormat: `format` names it ("a gzip archive").
    NotSlipText(Reason reason, const char* format);
    Reason reason() const { return reason_; }
    // Where the bytes went wrong, counted from the file's first byte; none for the reasons
    // that concern the whole slip.
    std::optional<std::uint64_t> byteOffset() const { return byteOffset_; }

  private:
    std::optional<std::uint64_t> byteOffset_;
    Reason reason_;
};

// Files that a slip's name may hide (an .xlsx saved under it, a download still packed), by
// the bytes they open with, and what they are in words ("a gzip archive"): never cleaned
// into garbage (see checkOpening).
struct BinaryFormat {
    std::string_view opening;
    const char* name;
};
std::span<const BinaryFormat> knownBinaryFormats();

// How many opening bytes of a slip decide its encoding (or all of a shorter slip).
inline constexpr std::size_t encodingOpeningBytes = 64 * 1024;

// What a slip's opening (its first encodingOpeningBytes, or all of it: `whole`) says beyond its
// encoding. Raises NotSlipText where the slip can't be slip text whatever follows:
// - it opens with a UTF-32 byte-order mark (00 00 FE FF or FF FE 00 00);
// - the opening holds no line feed and at least two carriage returns, counted in the encoding
//   of the mark, or as UTF-16 big-endian units where it holds a zero byte, or else as bytes:
//   lines that end in a carriage return alone;
// - it has no mark, holds a zero byte, and is valid UTF-8 (a sequence cut short by its end
//   aside, unless whole) with more than four times as many line feed bytes as UTF-16 big-endian
//   line feeds: UTF-8 text with a stray zero byte, at the first zero byte.
// A UTF-16 slip that can mark a line (U+25A1 is the bytes 25 A1) is never valid UTF-8, and in
// UTF-16 text that is, every line feed byte but those of a few rare characters belongs to a line
// feed. Otherwise returns `detected` (detectEncoding's answer), with zeroByteIsNotText set where
// a zero byte beyond the opening would be such a stray zero byte.
DetectedEncoding checkOpening(std::span<const std::uint8_t> opening, bool whole,
                              DetectedEncoding detected);

// Replaces every surrogate that is not part of a pair with U+FFFD.
void replaceUnpairedSurrogates(char16_t* units, std::size_t count);

// How many bytes at the end of `bytes` start a UTF-8 sequence that the end cuts short (one
// that continues in the next piece), judged by its lead byte.
std::size_t incompleteUtf8Tail(const std::uint8_t* bytes, std::size_t count);

// Decodes valid UTF-8 into UTF-16 units at `out` (room for `size` units) and returns how many;
// raises NotSlipText naming `fileOffset` plus the offset of the first malformed sequence.
std::size_t decodeUtf8Units(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileOffset,
                            char16_t* out);

} // namespace slip_cleaning
