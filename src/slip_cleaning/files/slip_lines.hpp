// A slip's lines as whole texts, decoded by the stream decoder and encoded by the one encoder:
// what readSlipLines and writeSlipLines hand over, and what tests compare.
#pragma once

#include "slip_cleaning/reading/slip_stream.hpp"
#include "slip_cleaning/writing/slip_encoder.hpp"

#include <concepts>
#include <cstddef>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace slip_cleaning {

// The lines of one slip, without their line feeds.
using SlipLines = std::vector<std::u16string>;

// Any sequence of lines: SlipLines, or a container of string views.
template <class Lines>
concept LineRange = std::ranges::input_range<Lines> &&
    std::convertible_to<std::ranges::range_reference_t<Lines>, std::u16string_view>;

// Decodes a whole slip as decodeSlipStream does; bytes that are not slip text go to the
// source's raiseNotText (NotSlipText for bytes in memory).
SlipLines decodeSlipLines(const ByteSource& source);
SlipLines decodeSlipLines(std::span<const std::byte> bytes);

// Hands the slip's bytes to `write` in blocks: FE FF, then the lines joined by single line
// feeds, every code unit high byte first.
template <LineRange Lines, class Writer> void encodeSlipLines(const Lines& lines, Writer&& write) {
    SlipEncoder encoder(std::forward<Writer>(write));
    for (std::u16string_view line : lines) {
        encoder.startLine();
        encoder.put(line.data(), line.size());
    }
    encoder.finish();
}

// The slip's bytes as one string: handy for small slips, tests and fuzzing.
template <LineRange Lines> std::string encodeSlipToBytes(const Lines& lines) {
    std::string bytes;
    encodeSlipLines(lines, [&](const std::uint8_t* data, std::size_t count) {
        bytes.append(reinterpret_cast<const char*>(data), count);
    });
    return bytes;
}

} // namespace slip_cleaning
