// Which slips a press cleans when the operator names a folder or two slips, not the fixed
// names: pairs found by their names, and the cleaned slip's name for a pair chosen by hand.
#pragma once

#include "slip_cleaning/slip_paths.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace slip_cleaning {

inline constexpr std::string_view doneSlipSuffix = "_GEDAAN.txt";
inline constexpr std::string_view newSlipSuffix = "_NIEUW.txt";

// A done slip "<name>_GEDAAN.txt" with a new slip "<name>_NIEUW.txt" beside it, cleaned as
// "<name>.txt" in the same folder.
struct SlipPair {
    std::string name;
    SlipPaths paths;
};

// The pairs in `folder` (regular files, or links to them), the one whose new slip was saved
// last first; pairs saved at the same moment by name. Raises std::system_error naming the
// folder if it can't be listed.
std::vector<SlipPair> findSlipPairs(const std::filesystem::path& folder);

// The slips a press reads and writes for a done and a new slip named by hand: a pair that
// follows the scheme (one folder, "<name>_GEDAAN.txt" and "<name>_NIEUW.txt") is cleaned as
// "<name>.txt"; any other as "<new slip's name without its extension>-cleaned.txt" beside the
// new slip. The cleaned slip's name is never one of the two.
SlipPaths slipPathsFor(const std::filesystem::path& doneSlip, const std::filesystem::path& newSlip);

// Where the two slips' file names carry different week or year words ("Week 50" against
// "Week 51", "2025" against "2026"): what they say, as "week 50 of 2025" against "week 51 of
// 2026" in one sentence ("the done slip's name says week 50, the new slip's week 51"); ""
// where they agree, or where either name carries none.
std::string weekMismatch(const std::filesystem::path& doneSlip,
                         const std::filesystem::path& newSlip);

} // namespace slip_cleaning
