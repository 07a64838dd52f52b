// Whether a slip may still be arriving: written by an upload that has not ended yet; and a
// file's state as text, to tell whether it changed between two runs.
#include "slip_cleaning/operations/operations.hpp"

#include "slip_cleaning/files/file_state.hpp"
#include "slip_cleaning/files/name_lookup.hpp"
#include "slip_cleaning/platform/system_facts.hpp"

namespace slip_cleaning {

namespace {

std::chrono::system_clock::time_point timePoint(const FileTime& time) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(time.seconds) + std::chrono::nanoseconds(time.nanoseconds)));
}

} // namespace

bool mayStillBeArriving(std::chrono::system_clock::time_point changed,
                        std::chrono::system_clock::time_point now,
                        std::chrono::milliseconds minimumAge) {
    // A time ahead of the clock is a share's or another machine's clock: the slip changed
    // moments ago on that clock too, unless it is further ahead than any upload lasts.
    const auto apart = now > changed ? now - changed : changed - now;
    return apart < minimumAge;
}

std::optional<ArrivingSlip> slipStillArriving(const SlipPaths& paths,
                                              std::chrono::milliseconds minimumAge,
                                              std::chrono::system_clock::time_point now,
                                              const SystemCalls& calls) {
    if (minimumAge <= std::chrono::milliseconds(0)) {
        return std::nullopt;
    }
    const MessagesInEnglish english;
    std::optional<ArrivingSlip> latest; // the one that changed last: it settles last
    for (const std::filesystem::path* slip : {&paths.doneSlip, &paths.newSlip}) {
        const FileName file(*slip, fullPathForMessages(*slip));
        FileStatus info{};
        try {
            const ResolvedName name = resolveName(calls, file, "open file", "open the folder of");
            if (calls.statName(name.folder.get(), name.leaf.c_str(), &info, false) != 0) {
                continue; // missing or unreadable: the pass says so in its own words
            }
        } catch (const std::exception&) {
            continue;
        }
        // The change time moves with every write and rename and can't be set back, so a copy
        // that keeps the original's modification time is seen arriving too.
        const auto modified = timePoint(FileState(info).modified);
        const auto changed = timePoint(FileState(info).changed);
        const auto changedAt = std::max(modified, changed);
        if (mayStillBeArriving(changedAt, now, minimumAge) &&
            (!latest || changedAt > latest->changedAt)) {
            latest = ArrivingSlip{file.shown, changedAt};
        }
    }
    return latest;
}

std::string fileStateText(const std::filesystem::path& path) {
    FileStatus info{};
    if (standardSystemCalls().statName(kCurrentFolder, path.string().c_str(), &info, false) != 0) {
        return {};
    }
    const FileState state(info);
    std::string text;
    for (const long long part :
         {static_cast<long long>(state.identity.device),
          static_cast<long long>(state.identity.inode), static_cast<long long>(state.size),
          static_cast<long long>(state.modified.seconds),
          static_cast<long long>(state.modified.nanoseconds),
          static_cast<long long>(state.changed.seconds),
          static_cast<long long>(state.changed.nanoseconds)}) {
        text += std::to_string(part) + ' ';
    }
    return text;
}

} // namespace slip_cleaning
