// Which slips a press cleans when the operator names a folder or two slips, not the fixed
// names: pairs found by their names, the cleaned slip's name for a pair chosen by hand, and
// the judgements that keep a press off the wrong slips.
#pragma once

#include "slip_cleaning/operations/slip_paths.hpp"
#include "slip_cleaning/pass/pass_options.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace slip_cleaning {

inline constexpr std::string_view doneSlipSuffix = "_GEDAAN.txt";
inline constexpr std::string_view newSlipSuffix = "_NIEUW.txt";

// Whether a file name ("x_GEDAAN.txt", "x_nieuw.TXT") is one that the pairing rule reads as a
// done or a new slip, in any case: on a file system that ignores case, "A_gedaan.txt" is the
// file "A_GEDAAN.txt". No pass ever writes a file of such a name.
bool isSlipFileName(const std::string& fileName);

// A done slip "<name>_GEDAAN.txt" with a new slip "<name>_NIEUW.txt" beside it, cleaned as
// "<name>.txt" in the same folder.
struct SlipPair {
    std::string name;
    SlipPaths paths;
    // Files named like a copy of either slip ("<name>_NIEUW (1).txt", "<name>_NIEUW - Copy.txt")
    // that the pair does not read.
    std::vector<std::filesystem::path> copies;
};

// A pair that is not cleaned, and why (`why` says so, naming the files):
// - its cleaned slip's name would be a slip's name ("A_GEDAAN" of "A_GEDAAN_GEDAAN.txt" and
//   "A_GEDAAN_NIEUW.txt" would write "A_GEDAAN.txt", pair A's done slip);
// - a copy of one of its slips ("A_NIEUW (1).txt") was saved after the slip itself: which of
//   the two is this week's is for the operator to say, by keeping one under the slip's name.
struct RefusedPair {
    enum class Reason { cleanedNameIsASlip, newerCopy };
    std::string name;
    SlipPaths paths;
    std::string why;
    Reason reason = Reason::cleanedNameIsASlip;
};

// What a folder holds by the pairing rule.
struct FolderSlips {
    // The newest week first, by the week and year in the new slip's name ("Week 1 2027" before
    // "Week 52 2026"); pairs whose names carry no week after those, the one saved last first.
    std::vector<SlipPair> pairs;
    std::vector<RefusedPair> refused;
    // Done or new slips without their other half, and files named almost like a slip (a copy
    // suffix, a stray space) that belong to no pair, by name.
    std::vector<std::filesystem::path> unpaired;
};

// The slips in `folder` (regular files, or links to them); pairs saved at the same moment by
// name. Raises std::system_error naming the folder if it can't be listed.
FolderSlips lookInFolder(const std::filesystem::path& folder);
// The pairs in the folders directly inside `folder` ("Pakbonnen/Week 51/…"), for a folder
// that holds the weeks one folder each: ordered as lookInFolder orders them, each named
// "<subfolder>/<name>"; refused pairs and unpaired slips as lookInFolder finds them. Folders
// that can't be listed, and links to folders, are passed over.
FolderSlips lookInSubfolders(const std::filesystem::path& folder);
// The pairs of lookInFolder alone.
std::vector<SlipPair> findSlipPairs(const std::filesystem::path& folder);

// What a folder holds, said for the operator when it holds no pair to clean: the rule, the
// refused pairs and the unpaired slips, with the folder's full path.
std::string noPairInFolder(const std::filesystem::path& folder, const FolderSlips& found);

// The slips a press reads and writes for a done and a new slip named by hand: a pair that
// follows the scheme (one folder, "<name>_GEDAAN.txt" and "<name>_NIEUW.txt") is cleaned as
// "<name>.txt"; any other as "<new slip's name without its extension>-cleaned.txt" beside the
// new slip. The cleaned slip's name is never one of the two, nor any slip's name.
SlipPaths slipPathsFor(const std::filesystem::path& doneSlip, const std::filesystem::path& newSlip);

// Why `paths` are not a done and a new slip of one pair, in a sentence that names the files,
// or "" when nothing says so: the done slip is a cleaned slip (named as a pair's cleaned slip
// beside that pair's slips, or written by a pass, as its record says), the two are swapped or
// are the same file, or both are named as new slips (or as done slips). A pass over such slips
// gives a slip with the wrong items, or none.
std::string wrongPair(const SlipPaths& paths, const SystemCalls& calls = standardSystemCalls());

// Where the two slips' file names carry different week or year words ("Week 50" against
// "Week 51", "2025" against "2026"): what they say, as "week 50 of 2025" against "week 51 of
// 2026" in one sentence ("the done slip's name says week 50, the new slip's week 51"); ""
// where they agree, or where either name carries none.
std::string weekMismatch(const std::filesystem::path& doneSlip,
                         const std::filesystem::path& newSlip);

} // namespace slip_cleaning
