// Which pair of a folder a press cleans: the rule every front end shows and presses by.
#pragma once

#include "slip_cleaning/operations/slip_pairs.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace slip_cleaning {

// A pair of the folder, and when it was cleaned if it was (and none of its files changed
// since).
struct PairInFolder {
    SlipPair pair;
    std::optional<std::chrono::system_clock::time_point> cleanedAt;
    // Not cleaned as it stands, but its cleaned slip is there holding what no press left
    // (edited by hand, or saved by another program): a press asks before it replaces it.
    bool cleanedSlipChanged = false;
};

// What a folder offers a press, and the pair chosen.
struct FolderChoice {
    std::filesystem::path folder; // as given
    // The folder's pairs, newest week first; or, where the folder holds no pair of its own,
    // those of the folders inside it (one folder a week), each named "<folder>/<pair>".
    std::vector<PairInFolder> pairs;
    bool pairsInSubfolders = false;
    // The pair a press cleans, as an index into `pairs`; none where nothing is chosen.
    std::optional<std::size_t> chosen;
    // Nothing is chosen: why, where the folder holds no pair or can't be listed ("" where the
    // pair in view vanished: `vanishedPair` names it).
    std::string noPair;
    // The pair in view that is gone from the folder. No other pair is chosen in its place, so
    // that a press never cleans a pair the operator did not choose.
    std::string vanishedPair;
    // Pairs of the folder that are never cleaned, each with why.
    std::vector<std::string> refused;
    // A pair refused for a copy of one of its slips saved after the slip itself (the copy may
    // be this week's slip): unless the operator has another pair in view, no pair is chosen in
    // its place, and this says which and what to do, in words.
    std::string blockedByCopy;
    // Where the one pair of a folder of one week is cleaned: the newest folder beside it that
    // holds a pair not cleaned yet (next week's), in full; empty where there is none.
    std::filesystem::path nextWeekFolder;

    const PairInFolder* chosenPair() const { return chosen ? &pairs[*chosen] : nullptr; }
};

// The pairs of `folder` and the one a press cleans: the pair named `keep` (the one in view)
// while it is there, and none once it is gone; with no `keep`, the newest pair not cleaned yet,
// or the newest where every pair is. A pair refused for a newer copy of one of its slips is
// never passed over for another: with no other pair in view, none is chosen (blockedByCopy). A
// folder that holds no pair but week folders offers theirs. Only looks at the files.
FolderChoice choosePair(const std::filesystem::path& folder, const std::string& keep = {});

} // namespace slip_cleaning
