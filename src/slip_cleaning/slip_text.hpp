// Packing-slip text: the format's constants, encoding detection (UTF-16 in either byte order,
// or UTF-8), decoding and encoding, lines, marked lines and their item fields.
#pragma once

#include "large_memory.hpp"
#include "unit_scanning.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <concepts>
#include <cstring>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace slip_cleaning {

inline constexpr char16_t replacementCharacter = u'\uFFFD';
inline constexpr char16_t lineFeed = u'\n';
inline constexpr char16_t itemMarker = u'\u25A1'; // WHITE SQUARE "□"
inline constexpr char16_t fieldSeparator = u'|';
inline constexpr std::uint8_t bigEndianMark[2] = {0xFE, 0xFF};
inline constexpr std::uint8_t littleEndianMark[2] = {0xFF, 0xFE};
inline constexpr std::uint8_t utf8Mark[3] = {0xEF, 0xBB, 0xBF};

enum class SlipEncoding { utf16BigEndian, utf16LittleEndian, utf8 };

struct DetectedEncoding {
    SlipEncoding encoding;
    std::size_t markBytes; // how many bytes of byte-order mark to skip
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

// Frees a buffer made by allocateUnitBuffer.
struct UnitBufferDeleter {
    std::size_t units = 0;
    void operator()(char16_t* buffer) const noexcept;
};
using UnitBuffer = std::unique_ptr<char16_t[], UnitBufferDeleter>;

// A buffer of `units` 16-bit code units, uninitialised.
UnitBuffer allocateUnitBuffer(std::size_t units);

// Where one line stands in a slip's text. Eight bytes a line keeps slips of millions of short
// lines small; it limits a slip to 4 Gi code units (an 8 GB file).
struct LineSpan {
    std::uint32_t start;
    std::uint32_t length;
};
using LineTable = std::vector<LineSpan, LargeAllocator<LineSpan>>;
inline constexpr std::size_t maxSlipUnits = std::numeric_limits<std::uint32_t>::max();

// The lines of one slip, without their line feeds. The decoded text is held once and each line
// is a view into it; the views stay valid as long as this object lives (moving it keeps them).
class SlipLines {
  public:
    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::u16string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::u16string_view;

        Iterator() = default;
        Iterator(const SlipLines* slip, std::size_t index) : slip_(slip), index_(index) {}
        std::u16string_view operator*() const { return (*slip_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

      private:
        const SlipLines* slip_ = nullptr;
        std::size_t index_ = 0;
    };

    SlipLines() = default;
    SlipLines(SlipLines&&) noexcept = default;
    SlipLines& operator=(SlipLines&&) noexcept = default;
    SlipLines(const SlipLines&) = delete;
    SlipLines& operator=(const SlipLines&) = delete;

    // Decodes raw slip bytes in the encoding that detectEncoding finds. UTF-16 rules:
    // - a single byte left over at the end becomes U+FFFD;
    // - a surrogate pair stays as it is; any surrogate that is not part of a pair becomes
    //   U+FFFD, and the unit after an unpaired high surrogate is decoded afresh.
    // UTF-8 must be valid (no overlong forms, no surrogates), or NotSlipText is raised; it
    // decodes to the same text as the slip's UTF-16 form.
    // More than maxSlipUnits code units raise std::length_error.
    static SlipLines fromBytes(std::span<const std::byte> bytes);
    // Takes over a buffer that holds `byteCount` raw file bytes and decodes it: UTF-16 where it
    // stands (each code unit maps to one), UTF-8 into a buffer of the exact decoded size.
    // The buffer must have room for (byteCount + 1) / 2 code units.
    static SlipLines fromRawBuffer(UnitBuffer buffer, std::size_t byteCount);

    std::size_t size() const { return lines_.size(); }
    std::u16string_view operator[](std::size_t index) const {
        return {text_.get() + lines_[index].start, lines_[index].length};
    }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, lines_.size()}; }

    // Drops every line whose flag is set, keeping the others in order.
    void removeFlaggedLines(const std::vector<bool>& removed);

  private:
    UnitBuffer text_;
    LineTable lines_;
};

// Building blocks of decoding, shared by whole-text and streamed decoding.

// Replaces every surrogate that is not part of a pair with U+FFFD.
void replaceUnpairedSurrogates(char16_t* units, std::size_t count);

// Decodes valid UTF-8 into UTF-16 units at `out` (room for `size` units) and returns how many;
// raises NotSlipText naming `fileOffset` plus the offset of the first malformed sequence.
std::size_t decodeUtf8Units(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileOffset,
                            char16_t* out);

// Calls onLineFeed(position) for every line feed.
template <class OnLineFeed>
void forEachLineFeed(const char16_t* data, std::size_t size, OnLineFeed&& onLineFeed) {
    for (std::size_t at = findUnit(data, size, 0, lineFeed); at < size;
         at = findUnit(data, size, at + 1, lineFeed)) {
        onLineFeed(at);
    }
}

// Any sequence of lines: SlipLines, or a container of string views or strings.
template <class Lines>
concept LineRange = std::ranges::input_range<Lines> &&
                    std::convertible_to<std::ranges::range_reference_t<Lines>, std::u16string_view>;

// Calls `sink(const std::uint8_t* bytes, std::size_t count)` with the encoded slip in chunks:
// FE FF, then the lines joined by single line feeds, every code unit high byte first.
template <LineRange Lines, class ByteSink>
void encodeSlip(const Lines& lines, ByteSink&& sink);

// Number of bytes encodeSlip produces for these lines.
template <LineRange Lines>
std::uint64_t encodedSize(const Lines& lines) {
    std::uint64_t units = 0;
    bool first = true;
    for (std::u16string_view line : lines) {
        units += line.size() + (first ? 0 : 1);
        first = false;
    }
    return 2 + 2 * units;
}

// The slip bytes as one string: handy for small slips, tests and fuzzing.
template <LineRange Lines>
std::string encodeSlipToBytes(const Lines& lines) {
    std::string bytes;
    bytes.reserve(encodedSize(lines));
    encodeSlip(lines, [&](const std::uint8_t* data, std::size_t count) {
        bytes.append(reinterpret_cast<const char*>(data), count);
    });
    return bytes;
}

// The white space trimmed from item fields.
inline bool isSlipWhitespace(char16_t unit) {
    if (unit <= 0x00A0) {
        return (unit >= 0x0009 && unit <= 0x000D) || unit == 0x0020 || unit == 0x0085 ||
               unit == 0x00A0;
    }
    return unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 ||
           unit == 0x2029 || unit == 0x202F || unit == 0x205F || unit == 0x3000 ||
           unit == 0xFEFF;
}
bool isMarkedLine(std::u16string_view line);

// The item field of a marked line: its fifth '|'-separated field, slip whitespace trimmed.
// Returns nothing when the line has fewer than five fields.
std::optional<std::u16string_view> findItemField(std::u16string_view line);
// Number of '|'-separated fields of a line (empty fields count).
std::size_t fieldCount(std::u16string_view line);
// Why a marked line has no item field, in words for an operator.
std::string missingItemFieldReason(std::u16string_view line);
std::string missingItemFieldReason(std::size_t fieldCount);
// The text without the slip white space at its start and end.
std::u16string_view trimSlipWhitespace(std::u16string_view text);
// As findItemField, but a line with fewer than five fields raises std::out_of_range.
std::u16string_view itemFieldOf(std::u16string_view line);

// ---- implementation of the template ----

template <LineRange Lines, class ByteSink>
void encodeSlip(const Lines& lines, ByteSink&& sink) {
    constexpr std::size_t chunkUnits = 32 * 1024;
    std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[2 * chunkUnits]);
    std::size_t filled = 0;
    auto flush = [&] {
        if (filled != 0) {
            sink(static_cast<const std::uint8_t*>(chunk.get()), filled * 2);
            filled = 0;
        }
    };
    auto put = [&](char16_t unit) {
        chunk[2 * filled] = static_cast<std::uint8_t>(unit >> 8);
        chunk[2 * filled + 1] = static_cast<std::uint8_t>(unit & 0xFF);
        if (++filled == chunkUnits) {
            flush();
        }
    };
    put(0xFEFF);
    bool first = true;
    for (std::u16string_view line : lines) {
        if (!first) {
            put(lineFeed);
        }
        first = false;
        std::size_t done = 0;
        while (done < line.size()) {
            // Copy in runs that fit the chunk: this loop is what the compiler vectorises.
            std::size_t run = std::min(line.size() - done, chunkUnits - filled);
            std::uint8_t* out = chunk.get() + 2 * filled;
            const char16_t* in = line.data() + done;
            for (std::size_t k = 0; k < run; ++k) {
                out[2 * k] = static_cast<std::uint8_t>(in[k] >> 8);
                out[2 * k + 1] = static_cast<std::uint8_t>(in[k] & 0xFF);
            }
            filled += run;
            done += run;
            if (filled == chunkUnits) {
                flush();
            }
        }
    }
    flush();
}

} // namespace slip_cleaning
