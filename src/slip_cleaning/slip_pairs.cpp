// Which slips a press cleans: pairs found by their names.
#include "slip_pairs.hpp"

#include <algorithm>
#include <map>
#include <system_error>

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

} // namespace

std::vector<SlipPair> findSlipPairs(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        throw std::system_error(error, "cannot list folder '" + folder.string() + "'");
    }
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
    if (!doneName.empty() && doneName == newName &&
        doneSlip.parent_path().lexically_normal() == newSlip.parent_path().lexically_normal()) {
        return {doneSlip, newSlip, newSlip.parent_path() / (newName + ".txt")};
    }
    std::filesystem::path cleaned =
        newSlip.parent_path() / (newSlip.stem().string() + "-cleaned.txt");
    while (cleaned == doneSlip || cleaned == newSlip) {
        cleaned.replace_filename(cleaned.stem().string() + "-cleaned.txt");
    }
    return {doneSlip, newSlip, cleaned};
}

} // namespace slip_cleaning
