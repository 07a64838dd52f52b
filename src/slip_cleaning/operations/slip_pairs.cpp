// Which slips a press cleans: pairs found by their names.
#include "slip_cleaning/operations/slip_pairs.hpp"

#include "slip_cleaning/files/file_errors.hpp"
#include "slip_cleaning/files/name_lookup.hpp"

#include "slip_cleaning/files/cleaned_record.hpp"
#include "slip_cleaning/files/file_state.hpp"
#include "slip_cleaning/platform/system_facts.hpp"
#include "slip_cleaning/text/utf8_path.hpp"

#include <algorithm>
#include <map>
#include <regex>
#include <system_error>
#include <tuple>

namespace slip_cleaning {

namespace {

// "<name>" of a file called "<name><suffix>", or "" if it is called otherwise.
std::string nameBefore(const std::string& fileName, std::string_view suffix) {
    if (fileName.size() > suffix.size() && fileName.ends_with(suffix)) {
        return fileName.substr(0, fileName.size() - suffix.size());
    }
    return {};
}

bool isRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// The week ("Week 51", any case, spaces or none before the number) and the year (a word of
// four digits from 1900 to 2099) that a file name carries, "" for what it doesn't.
struct WeekWords {
    std::string week;
    std::string year;
};

WeekWords weekWordsOf(const std::filesystem::path& path) {
    static const std::regex week(R"((?:^|[^A-Za-z])[Ww][Ee][Ee][Kk][ _-]*0*([0-9]{1,2})(?![0-9]))");
    static const std::regex year(R"((?:^|[^0-9])((?:19|20)[0-9]{2})(?![0-9]))");
    const std::string name = path.filename().string();
    WeekWords words;
    if (std::smatch found; std::regex_search(name, found, week)) {
        words.week = found[1];
    }
    if (std::smatch found; std::regex_search(name, found, year)) {
        words.year = found[1];
    }
    return words;
}

} // namespace

std::string weekMismatch(const std::filesystem::path& doneSlip,
                         const std::filesystem::path& newSlip) {
    const WeekWords done = weekWordsOf(doneSlip);
    const WeekWords fresh = weekWordsOf(newSlip);
    const bool weeksDiffer = !done.week.empty() && !fresh.week.empty() && done.week != fresh.week;
    const bool yearsDiffer = !done.year.empty() && !fresh.year.empty() && done.year != fresh.year;
    if (!weeksDiffer && !yearsDiffer) {
        return {};
    }
    const auto said = [&](const WeekWords& words) {
        std::string text;
        if (weeksDiffer || (!words.week.empty() && yearsDiffer)) {
            text = "week " + words.week;
        }
        if (yearsDiffer) {
            text += (text.empty() ? "" : " of ") + words.year;
        }
        return text;
    };
    return "the done slip's name says " + said(done) + ", the new slip's " + said(fresh);
}

namespace {

// The file name in lower case (ASCII letters alone), for the case-blind comparisons.
std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// "<name>" of a file named almost like a slip of pair "<name>": "_GEDAAN" or "_NIEUW" followed
// by something more before ".txt" (" (1)", " - Copy", a stray space), in any case; "" for
// other names.
std::string nearlySlipName(const std::string& fileName) {
    const std::string lower = lowered(fileName);
    if (!lower.ends_with(".txt")) {
        return {};
    }
    for (const std::string_view mark : {std::string_view("_gedaan"), std::string_view("_nieuw")}) {
        if (const std::size_t at = lower.rfind(mark); at != std::string::npos && at > 0) {
            return fileName.substr(0, at);
        }
    }
    return {};
}

// A file's name in a message: its full path, since the operator may not know which folder
// the program runs in.
std::string inQuotes(const std::filesystem::path& path) {
    return "'" + fullPathForMessages(path).string() + "'";
}

constexpr std::string_view doneSuffixLowered = "_gedaan.txt";
constexpr std::string_view newSuffixLowered = "_nieuw.txt";

// Why `pair` is not cleaned where a copy of one of its slips ("<name>_NIEUW (1).txt") was
// saved after the slip itself: the copy may be this week's slip, and the older one would be
// cleaned. "" where no copy is newer.
std::string newerCopyOf(const SlipPair& pair) {
    for (const std::filesystem::path& copy : pair.copies) {
        const std::string lower = lowered(copy.filename().string());
        const bool ofNew = lower.rfind("_nieuw") != std::string::npos &&
                           (lower.rfind("_gedaan") == std::string::npos ||
                            lower.rfind("_nieuw") > lower.rfind("_gedaan"));
        const std::filesystem::path& slip = ofNew ? pair.paths.newSlip : pair.paths.doneSlip;
        std::error_code error;
        const auto copySaved = std::filesystem::last_write_time(copy, error);
        const auto slipSaved = error ? copySaved : std::filesystem::last_write_time(slip, error);
        if (!error && copySaved > slipSaved) {
            return "the pair '" + pair.name + "' is not cleaned: " + inQuotes(copy) +
                   " was saved after " + inQuotes(slip) + ", so it may be this week's " +
                   (ofNew ? "new" : "done") + " slip; keep the right one under the name '" +
                   slip.filename().string() + "' and move the other away";
        }
    }
    return {};
}

// Orders pairs by the week and year in their new slips' names, the newest first; pairs whose
// names carry no week after those, as they stood (the caller's order: saved last first).
void newestWeekFirst(std::vector<SlipPair>& pairs) {
    const auto weekKey = [](const SlipPair& pair) {
        const WeekWords words = weekWordsOf(pair.paths.newSlip);
        const int week = words.week.empty() ? -1 : std::stoi(words.week);
        const int year = words.year.empty() ? 0 : std::stoi(words.year);
        return std::tuple(week >= 0, year, week);
    };
    std::stable_sort(pairs.begin(), pairs.end(),
                     [&](const SlipPair& a, const SlipPair& b) { return weekKey(a) > weekKey(b); });
}

} // namespace

bool isSlipFileName(const std::string& fileName) {
    const std::string lower = lowered(fileName);
    return lower.ends_with(doneSuffixLowered) || lower.ends_with(newSuffixLowered);
}

namespace {

// A folder opened by the link rule and the names in it, listed through its own descriptor:
// another user's link can't lead a listing into a folder of the user's, and names from there
// into messages.
struct ListedFolder {
    FileDescriptor folder;
    std::vector<std::string> names; // sorted
};
ListedFolder listFolderByName(const SystemCalls& calls, const std::filesystem::path& folder) {
    ListedFolder listed{openFolderByName(calls, FileName(folder, fullPathForMessages(folder)),
                                         "list folder", open_way::reading),
                        {}};
    if (calls.listFolder(listed.folder.get(), listed.names) != 0) {
        raiseFileError(errno, "list folder", fullPathForMessages(folder));
    }
    std::sort(listed.names.begin(), listed.names.end());
    return listed;
}

} // namespace

FolderSlips lookInFolder(const std::filesystem::path& folder) {
    const MessagesInEnglish english;
    const SystemCalls& calls = standardSystemCalls();
    const auto [listed, names] = listFolderByName(calls, folder);
    std::map<std::string, std::filesystem::path> doneSlips;
    std::map<std::string, std::filesystem::path> newSlips;
    std::map<std::string, std::vector<std::filesystem::path>> nearly;
    for (const std::string& fileName : names) {
        // Regular files, or links to them, as a pass opens them.
        FileStatus info{};
        if (calls.statName(listed.get(), fileName.c_str(), &info, 0) != 0 ||
            !isRegularFile(info.mode)) {
            continue;
        }
        const std::filesystem::path entry = folder / utf8Path(fileName);
        if (std::string name = nameBefore(fileName, doneSlipSuffix); !name.empty()) {
            doneSlips.emplace(std::move(name), entry);
        } else if (std::string other = nameBefore(fileName, newSlipSuffix); !other.empty()) {
            newSlips.emplace(std::move(other), entry);
        } else if (std::string almost = nearlySlipName(fileName); !almost.empty()) {
            nearly[almost].push_back(entry);
        }
    }
    struct Found {
        SlipPair pair;
        std::filesystem::file_time_type saved;
    };
    std::vector<Found> found;
    FolderSlips slips;
    for (const auto& [name, newSlip] : newSlips) {
        const auto done = doneSlips.find(name);
        if (done == doneSlips.end()) {
            slips.unpaired.push_back(newSlip);
            continue;
        }
        const SlipPaths paths{done->second, newSlip, folder / utf8Path(name + ".txt")};
        if (isSlipFileName(paths.cleanedSlip.filename().string())) {
            slips.refused.push_back(
                {name, paths,
                 "the pair '" + name + "' (" + inQuotes(paths.doneSlip) + " and " +
                     inQuotes(paths.newSlip) + ") is not cleaned: its cleaned slip would be " +
                     inQuotes(paths.cleanedSlip) +
                     ", a slip's name, and slips are never written; rename the two slips"});
            continue;
        }
        std::error_code unknown;
        const auto saved = std::filesystem::last_write_time(newSlip, unknown);
        const bool savedKnown = !unknown;
        SlipPair pair{name, paths, {}};
        if (const auto copies = nearly.find(name); copies != nearly.end()) {
            pair.copies = std::move(copies->second);
            std::sort(pair.copies.begin(), pair.copies.end());
            nearly.erase(copies);
        }
        if (const std::string newer = newerCopyOf(pair); !newer.empty()) {
            slips.refused.push_back({name, paths, newer, RefusedPair::Reason::newerCopy});
            continue;
        }
        found.push_back(
            {std::move(pair), savedKnown ? saved : std::filesystem::file_time_type::min()});
    }
    for (const auto& [name, doneSlip] : doneSlips) {
        if (!newSlips.contains(name)) {
            slips.unpaired.push_back(doneSlip);
        }
    }
    for (auto& [name, files] : nearly) {
        slips.unpaired.insert(slips.unpaired.end(), files.begin(), files.end());
    }
    std::sort(slips.unpaired.begin(), slips.unpaired.end());
    // Saved last first, for pairs that the week in their names does not order.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.saved > b.saved; });
    slips.pairs.reserve(found.size());
    for (Found& each : found) {
        slips.pairs.push_back(std::move(each.pair));
    }
    newestWeekFirst(slips.pairs);
    return slips;
}

FolderSlips lookInSubfolders(const std::filesystem::path& folder) {
    const MessagesInEnglish english;
    const SystemCalls& calls = standardSystemCalls();
    const auto [listed, names] = listFolderByName(calls, folder);
    FolderSlips all;
    for (const std::string& name : names) {
        // Folders of their own, never a link to one.
        FileStatus info{};
        if (calls.statName(listed.get(), name.c_str(), &info, false) != 0 || !isFolder(info.mode)) {
            continue;
        }
        FolderSlips inside;
        try {
            inside = lookInFolder(folder / utf8Path(name));
        } catch (const std::system_error&) {
            continue;
        }
        const std::string prefix = name + "/";
        for (SlipPair& pair : inside.pairs) {
            pair.name = prefix + pair.name;
            all.pairs.push_back(std::move(pair));
        }
        for (RefusedPair& refused : inside.refused) {
            refused.name = prefix + refused.name;
            all.refused.push_back(std::move(refused));
        }
        all.unpaired.insert(all.unpaired.end(), inside.unpaired.begin(), inside.unpaired.end());
    }
    std::sort(all.unpaired.begin(), all.unpaired.end());
    const auto saved = [](const SlipPair& pair) {
        std::error_code unknown;
        const auto time = std::filesystem::last_write_time(pair.paths.newSlip, unknown);
        return unknown ? std::filesystem::file_time_type::min() : time;
    };
    std::stable_sort(all.pairs.begin(), all.pairs.end(),
                     [&](const SlipPair& a, const SlipPair& b) { return saved(a) > saved(b); });
    newestWeekFirst(all.pairs);
    return all;
}

std::vector<SlipPair> findSlipPairs(const std::filesystem::path& folder) {
    return lookInFolder(folder).pairs;
}

std::string noPairInFolder(const std::filesystem::path& folder, const FolderSlips& found) {
    std::string text = "no slip pairs in the folder " + inQuotes(folder) + ": a pair is a '<name>" +
                       std::string(doneSlipSuffix) + "' with a '<name>" +
                       std::string(newSlipSuffix) + "' beside it";
    for (const RefusedPair& refused : found.refused) {
        text += "; " + refused.why;
    }
    if (!found.unpaired.empty()) {
        text += "; slips without their other half, or named otherwise: ";
        for (std::size_t k = 0; k < found.unpaired.size(); ++k) {
            text += (k > 0 ? ", '" : "'") + found.unpaired[k].filename().string() + "'";
        }
    }
    return text;
}

std::string wrongPair(const SlipPaths& paths, const SystemCalls& calls) {
    const std::string done = paths.doneSlip.filename().string();
    const std::string fresh = paths.newSlip.filename().string();
    // Looked at by the link rule, as the pass opens them: a link that another user may have
    // put at a name is not looked through.
    const std::optional<FileStatus> doneFile = statusByName(calls, paths.doneSlip);
    const std::optional<FileStatus> newFile = statusByName(calls, paths.newSlip);
    if (doneFile && newFile && identityOf(*doneFile) == identityOf(*newFile)) {
        return "the done slip " + inQuotes(paths.doneSlip) + " and the new slip " +
               inQuotes(paths.newSlip) + " are the same file";
    }
    const auto namedDone = [](const std::string& name) {
        return lowered(name).ends_with(doneSuffixLowered);
    };
    const auto namedNew = [](const std::string& name) {
        return lowered(name).ends_with(newSuffixLowered);
    };
    // Named as the other kind, exactly or nearly ("<name>_NIEUW (1).txt").
    const bool doneLooksNew = !namedDone(done) && lowered(done).find("_nieuw") != std::string::npos;
    const bool newLooksDone =
        !namedNew(fresh) && lowered(fresh).find("_gedaan") != std::string::npos;
    if (doneLooksNew && newLooksDone) {
        return "the done slip and the new slip are swapped: " + inQuotes(paths.doneSlip) +
               " is named as a new slip and " + inQuotes(paths.newSlip) + " as a done slip";
    }
    if (doneLooksNew) {
        return "both slips are named as new slips: " + inQuotes(paths.doneSlip) + " and " +
               inQuotes(paths.newSlip) + "; the done slip is the '<name>" +
               std::string(doneSlipSuffix) + "'";
    }
    if (newLooksDone) {
        return "both slips are named as done slips: " + inQuotes(paths.doneSlip) + " and " +
               inQuotes(paths.newSlip) + "; the new slip is the '<name>" +
               std::string(newSlipSuffix) + "'";
    }
    const std::string cleanedWarning =
        ", which holds the items still to pick, not those already done: a pass would remove "
        "exactly the items still to pick";
    // "<name>.txt" beside "<name>_GEDAAN.txt" or "<name>_NIEUW.txt" is that pair's cleaned slip.
    if (paths.doneSlip.extension() == ".txt" && !isSlipFileName(done)) {
        const std::string name = paths.doneSlip.stem().string();
        for (const std::string_view suffix : {doneSlipSuffix, newSlipSuffix}) {
            const std::filesystem::path slip =
                paths.doneSlip.parent_path() / utf8Path(name + std::string(suffix));
            if (isRegularFile(slip)) {
                return "the done slip " + inQuotes(paths.doneSlip) +
                       " is named as the cleaned slip of the pair beside it (" + inQuotes(slip) +
                       ")" + cleanedWarning;
            }
        }
    }
    if (recordAt(calls, paths.doneSlip)) {
        return "the done slip " + inQuotes(paths.doneSlip) +
               " is a cleaned slip, written by an earlier press" + cleanedWarning;
    }
    return {};
}

SlipPaths slipPathsFor(const std::filesystem::path& doneSlip,
                       const std::filesystem::path& newSlip) {
    const std::string doneName = nameBefore(doneSlip.filename().string(), doneSlipSuffix);
    const std::string newName = nameBefore(newSlip.filename().string(), newSlipSuffix);
    if (!doneName.empty() && doneName == newName &&
        doneSlip.parent_path().lexically_normal() == newSlip.parent_path().lexically_normal()) {
        return {doneSlip, newSlip, newSlip.parent_path() / utf8Path(newName + ".txt")};
    }
    std::filesystem::path cleaned =
        newSlip.parent_path() / utf8Path(newSlip.stem().string() + "-cleaned.txt");
    while (cleaned == doneSlip || cleaned == newSlip) {
        cleaned.replace_filename(cleaned.stem().string() + "-cleaned.txt");
    }
    return {doneSlip, newSlip, cleaned};
}

} // namespace slip_cleaning
