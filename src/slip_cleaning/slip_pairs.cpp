// Which slips a press cleans: pairs found by their names.
#include "slip_cleaning/slip_pairs.hpp"

#include <algorithm>
#include <map>
#include <regex>
#include <system_error>

namespace slip_cleaning {

namespace {

// "<name>" of a file called "<name><suffix>", or "" if it is called otherwise.
std::string nameBefore(const std::string& fileName, std::string_view suffix) {
    // The strict size test gives "" for a file called just "_GEDAAN.txt" as well, so callers need
    // one check for both a missing suffix and an empty name.
    if (fileName.size() > suffix.size() && fileName.ends_with(suffix)) {
        return fileName.substr(0, fileName.size() - suffix.size());
    }
    return {};
}

bool isRegularFile(const std::filesystem::path& path) {
    // With the error code overload, an entry whose status can't be read counts as not regular and
    // is passed over; the throwing overload would end the whole search.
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
    // 0* takes leading zeros out of the captured number, so "week07" and "WEEK 7" both give "7"
    // and can be compared as text. The lookahead rejects a third digit, and the letter after
    // "week" in "weekly 3" stops the match.
    static const std::regex week(R"((?:^|[^A-Za-z])[Ww][Ee][Ee][Kk][ _-]*0*([0-9]{1,2})(?![0-9]))");
    // The character before the year is matched but not captured, since this regex syntax has no
    // lookbehind. With the lookahead it keeps four digits inside a longer number from passing as a
    // year.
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
        // The week is also given when only the years differ, to place the year: "week 51 of 2025"
        // against "week 51 of 2026". With equal years the year is left out, and a name without a
        // week gives the year alone.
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

std::vector<SlipPair> findSlipPairs(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        throw std::system_error(error, "cannot list folder '" + folder.string() + "'");
    }
    // Sorted maps, not hash maps: the name order they give the pairs is what the stable sort below
    // keeps for equal save times.
    std::map<std::string, std::filesystem::path> doneSlips;
    std::map<std::string, std::filesystem::path> newSlips;
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::string fileName = entry.path().filename().string();
        if (std::string name = nameBefore(fileName, doneSlipSuffix); !name.empty()) {
            doneSlips.emplace(std::move(name), entry.path());
        } else if (std::string other = nameBefore(fileName, newSlipSuffix); !other.empty()) {
            newSlips.emplace(std::move(other), entry.path());
        }
    }
    struct Found {
        SlipPair pair;
        std::filesystem::file_time_type saved;
    };
    std::vector<Found> found;
    for (const auto& [name, newSlip] : newSlips) {
        const auto done = doneSlips.find(name);
        if (done == doneSlips.end() || !isRegularFile(done->second) || !isRegularFile(newSlip)) {
            continue;
        }
        // A time that can't be read doesn't drop the pair; it gets the earliest possible time and
        // so sorts last.
        const auto saved = std::filesystem::last_write_time(newSlip, error);
        found.push_back({{name, {done->second, newSlip, folder / (name + ".txt")}},
                         error ? std::filesystem::file_time_type::min() : saved});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.saved > b.saved; });
    std::vector<SlipPair> pairs;
    pairs.reserve(found.size());
    for (Found& each : found) {
        pairs.push_back(std::move(each.pair));
    }
    return pairs;
}

SlipPaths slipPathsFor(const std::filesystem::path& doneSlip,
                       const std::filesystem::path& newSlip) {
    const std::string doneName = nameBefore(doneSlip.filename().string(), doneSlipSuffix);
    const std::string newName = nameBefore(newSlip.filename().string(), newSlipSuffix);
    // The test for an empty name is needed because two names outside the scheme both give "" and
    // would count as equal. Folders are compared as text without asking the disk, so "x/../w"
    // equals "w", but a relative and an absolute path to one folder don't match.
    if (!doneName.empty() && doneName == newName &&
        doneSlip.parent_path().lexically_normal() == newSlip.parent_path().lexically_normal()) {
        return {doneSlip, newSlip, newSlip.parent_path() / (newName + ".txt")};
    }
    std::filesystem::path cleaned =
        newSlip.parent_path() / (newSlip.stem().string() + "-cleaned.txt");
    // With "new.txt" as new slip and "new-cleaned.txt" as done slip, the first choice is the done
    // slip itself, so it becomes "new-cleaned-cleaned.txt". Each turn lengthens the name, so the
    // loop ends.
    while (cleaned == doneSlip || cleaned == newSlip) {
        cleaned.replace_filename(cleaned.stem().string() + "-cleaned.txt");
    }
    return {doneSlip, newSlip, cleaned};
}

} // namespace slip_cleaning
