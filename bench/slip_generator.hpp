// Generates realistic packing slips for benchmarks: a header, then three-line groups around
// marked lines carrying 13-digit GTINs, and a done slip naming a tenth as many items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace slip_bench {

struct GeneratedSlips {
    std::filesystem::path doneSlip;
    std::filesystem::path newSlip;
    std::filesystem::path cleanedSlip;
};

// Writes the done and new slips for `itemCount` items into `folder`/assets under the program's
// fixed names (unless they are there already) and returns their paths. One entry in ten of the
// done slip names an item the new slip doesn't hold.
GeneratedSlips generateSlips(const std::filesystem::path& folder, std::size_t itemCount,
                             std::uint64_t seed = 1);

// Like generateSlips, but every one of the done slip's `entries` items is missing from the new
// slip: the wrong week's done slip, which prints one "Not found" line per entry.
GeneratedSlips generateSlipsNoneFound(const std::filesystem::path& folder, std::size_t itemCount,
                                      std::size_t entries);

// Slips that no exporter should make, for checking that the pass stays linear on them.
enum class HostileKind {
    oneLongLine,     // tens of megabytes without a line feed
    emptyLines,      // millions of empty lines
    onlyMarkedLines, // every line a marked line, the done slip naming many of them
    manyBars,        // lines with thousands of field separators
};
const char* nameOf(HostileKind kind);

// Writes a hostile done and new slip of about `megabytes` MB into `folder`/assets.
GeneratedSlips generateHostileSlips(const std::filesystem::path& folder, HostileKind kind,
                                    std::size_t megabytes);

// Writes a done slip of `entries` marked lines, each naming a distinct short item (eight
// digits, UTF-8, about 16 bytes a line), beside a new slip of a thousand items that holds none
// of them: the done slip's memory per distinct entry, with nothing else of size.
GeneratedSlips generateDistinctEntries(const std::filesystem::path& folder, std::size_t entries);

// The bytes of one generated slip file (big-endian with its mark).
std::string newSlipBytes(std::size_t itemCount, std::uint64_t seed = 1);

} // namespace slip_bench
