// The removal pass: cleans the new slip of the item groups that the done slip names.
#pragma once

#include "console.hpp"
#include "slip_text.hpp"

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace slip_cleaning {

inline constexpr const char* doneSlipPath = "assets/Quorel EDI Week 42 2021-EDI-Pakbon_GEDAAN.txt";
inline constexpr const char* newSlipPath = "assets/Quorel EDI Week 42 2021-EDI-Pakbon_NIEUW.txt";
inline constexpr const char* cleanedSlipPath = "assets/Quorel EDI Week 42 2021-EDI-Pakbon.txt";

inline constexpr std::u16string_view notFoundPrefix = u"Not found: ";
inline constexpr std::u16string_view readyLine = u"Ready...";

// A slip line that the pass can't work with: a marked line without an item field, or an
// item group that runs past the start or the end of the slip. The message names the slip and
// the line number in its file.
class SlipRangeError : public std::out_of_range {
  public:
    using std::out_of_range::out_of_range;
};

// The item fields of the done slip's marked lines, in file order, duplicates kept.
// `slipName` names the slip in error messages ("done slip 'x.txt'").
std::vector<std::u16string_view> processedItemsOf(const SlipLines& doneSlip,
                                                  const std::string& slipName);

// What a removal pass did, for its caller to show.
struct RemovalCounts {
    std::size_t removedGroups = 0; // item groups removed from the new slip
    std::size_t notFound = 0;      // entries that removed nothing ("Not found: " lines)
};

// Removes from `newSlip` the item group (the line before, the marked line, the line after) of
// every marked line that carries an entry, one entry after the other. For each entry the slip
// is scanned from its last line towards its first; after a removal the scan skips the line
// directly above the removed group. An entry that removed nothing is printed as
// "Not found: <entry>". Raises SlipRangeError where the scan meets a marked line without an
// item field, or a matching group with no line before or after its marked line; `newSlip` is
// then left in an unspecified state.
// Runs in time linear in the slip and the matches, not in entries times lines.
RemovalCounts removeItemGroups(std::span<const std::u16string_view> processedItems,
                               SlipLines& newSlip, const ConsolePrinter& print,
                               const std::string& slipName);

struct SlipPaths {
    std::filesystem::path doneSlip = doneSlipPath;
    std::filesystem::path newSlip = newSlipPath;
    std::filesystem::path cleanedSlip = cleanedSlipPath;
};

// The whole pass: reads the done and the new slip, removes the processed items' groups, writes
// the cleaned slip and prints "Ready...". Any error ends the pass before the cleaned slip is
// written, so an earlier cleaned slip stays as it was. Relative paths are taken from the
// working folder, and errors name the full path. A cleaned slip's name that leads to one of
// the input slips is refused: the inputs are never written.
struct PassResult {
    RemovalCounts counts;
    std::filesystem::path cleanedSlip; // the full path of the written cleaned slip
};
PassResult cleanPackingSlip(const SlipPaths& paths, const ConsolePrinter& print);

} // namespace slip_cleaning
