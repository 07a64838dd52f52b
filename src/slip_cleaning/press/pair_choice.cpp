// Which pair of a folder a press cleans.
#include "slip_cleaning/press/pair_choice.hpp"

#include "slip_cleaning/operations/operations.hpp"

#include <algorithm>
#include <system_error>

namespace slip_cleaning {

namespace {

// The folder beside `folder` (in the same parent) that holds the newest pair not cleaned yet,
// in full; empty where none does.
std::filesystem::path nextWeekBeside(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(folder, error).lexically_normal();
    if (!absolute.has_filename()) {
        absolute = absolute.parent_path(); // "…/Week 51/"
    }
    if (error || !absolute.has_parent_path() || absolute.parent_path() == absolute) {
        return {};
    }
    FolderSlips beside;
    try {
        beside = lookInSubfolders(absolute.parent_path());
    } catch (const std::system_error&) {
        return {};
    }
    for (const SlipPair& pair : beside.pairs) {
        const std::filesystem::path holder = pair.paths.newSlip.parent_path();
        if (holder.filename() != absolute.filename() && !alreadyCleaned(pair.paths)) {
            return holder;
        }
    }
    return {};
}

// The folder's own pairs, or where it holds none (and refuses none), those of its week
// folders.
FolderSlips pairsOf(const std::filesystem::path& folder, bool& inSubfolders) {
    FolderSlips found = lookInFolder(folder);
    if (found.pairs.empty() && found.refused.empty()) {
        try {
            if (FolderSlips inside = lookInSubfolders(folder); !inside.pairs.empty()) {
                inSubfolders = true;
                return inside;
            }
        } catch (const std::system_error&) {
            // listed a moment ago: whatever went, it says no more than the folder's own pairs
        }
    }
    return found;
}

} // namespace

FolderChoice choosePair(const std::filesystem::path& folder, const std::string& keep) {
    FolderChoice choice;
    choice.folder = folder;
    FolderSlips found;
    try {
        found = pairsOf(folder, choice.pairsInSubfolders);
    } catch (const std::system_error& error) {
        choice.noPair = error.what();
        return choice;
    }
    // The folder's own refused pairs (a folder of week folders refuses none of its own).
    for (const RefusedPair& refused : found.refused) {
        if (!choice.pairsInSubfolders) {
            choice.refused.push_back(refused.why);
        }
    }
    for (SlipPair& pair : found.pairs) {
        const auto cleanedAt = alreadyCleaned(pair.paths);
        const bool changed = !cleanedAt && cleanedSlipChangedSincePress(pair.paths.cleanedSlip);
        choice.pairs.push_back({std::move(pair), cleanedAt, changed});
    }
    // A pair whose newer copy may be this week's slip: no other week takes its place unseen.
    const bool keptThere =
        std::any_of(choice.pairs.begin(), choice.pairs.end(),
                    [&](const PairInFolder& each) { return each.pair.name == keep; });
    for (const RefusedPair& refused : found.refused) {
        if (!keptThere && refused.reason == RefusedPair::Reason::newerCopy &&
            (keep.empty() || keep == refused.name)) {
            choice.blockedByCopy = refused.why;
            return choice;
        }
    }
    if (choice.pairs.empty()) {
        choice.noPair = noPairInFolder(folder, found);
        return choice;
    }
    const auto first = [&](auto&& test) {
        return std::find_if(choice.pairs.begin(), choice.pairs.end(), test);
    };
    auto chosen = first([&](const PairInFolder& each) { return each.pair.name == keep; });
    if (chosen == choice.pairs.end() && !keep.empty()) {
        // The pair in view went (moved to an archive, renamed): no other takes its place unseen.
        choice.vanishedPair = keep;
        return choice;
    }
    if (chosen == choice.pairs.end()) {
        chosen = first([](const PairInFolder& each) { return !each.cleanedAt; });
    }
    if (chosen == choice.pairs.end()) {
        chosen = choice.pairs.begin();
    }
    choice.chosen = static_cast<std::size_t>(chosen - choice.pairs.begin());
    // One week's folder, all cleaned: next week's is likely a folder beside it.
    if (choice.pairs.size() == 1 && chosen->cleanedAt && !choice.pairsInSubfolders) {
        choice.nextWeekFolder = nextWeekBeside(folder);
    }
    return choice;
}

} // namespace slip_cleaning
