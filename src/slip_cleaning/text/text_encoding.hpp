// The encodings a slip may be saved in: how they are told apart, and the building blocks of
// decoding them.
#pragma once

#include "slip_cleaning/text/slip_format.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace slip_cleaning {

enum class SlipEncoding { utf16BigEndian, utf16LittleEndian, utf8 };

struct DetectedEncoding {
    SlipEncoding encoding;
    std::size_t markBytes; // how many bytes of byte-order mark to skip
    // UTF-8 decided from the opening bytes alone: a zero byte further on makes the slip
    // UTF-16 big-endian after all (see guessStreamEncoding).
    bool provisional = false;
};

// How a slip's bytes are read:
// - FE FF at the start: UTF-16 big-endian; FF FE: UTF-16 little-endian (the mark is skipped);
// - otherwise UTF-8 when the bytes open with EF BB BF (skipped), or hold at least one byte 0A
//   and no byte 00. A UTF-16 slip with any line feed or field bar holds 00 bytes, so a slip
//   that the pass can use in UTF-16 is never taken for UTF-8;
// - otherwise UTF-16 big-endian.
DetectedEncoding detectEncoding(std::span<const std::uint8_t> bytes);

// Bytes read as UTF-8 that are not valid UTF-8: the slip is neither UTF-16 nor UTF-8 text.
class NotSlipText : public std::runtime_error {
  public:
    explicit NotSlipText(std::uint64_t byteOffset);
    // Where the first malformed sequence starts, counted from the file's first byte.
    std::uint64_t byteOffset() const { return byteOffset_; }

  private:
    std::uint64_t byteOffset_;
};

// Replaces every surrogate that is not part of a pair with U+FFFD.
void replaceUnpairedSurrogates(char16_t* units, std::size_t count);

// Decodes valid UTF-8 into UTF-16 units at `out` (room for `size` units) and returns how many;
// raises NotSlipText naming `fileOffset` plus the offset of the first malformed sequence.
std::size_t decodeUtf8Units(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileOffset,
                            char16_t* out);

} // namespace slip_cleaning
