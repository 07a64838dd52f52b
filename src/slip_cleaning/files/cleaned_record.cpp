// What a pass records on the cleaned slip it writes.
#include "slip_cleaning/files/cleaned_record.hpp"

#include "slip_cleaning/files/name_lookup.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <sstream>

namespace slip_cleaning {

namespace {

// The whole first line of a record. decodeRecord takes a value with any other first line for no
// record, so a change to the fields or their order needs a new text here.
constexpr std::string_view recordVersion = "slip-cleaner-record 1";

void putState(std::ostringstream& out, const char* what, const FileState& state) {
    out << what << ' ' << state.identity.device << ' ' << state.identity.inode << ' ' << state.size
        << ' ' << state.modified.seconds << ' ' << state.modified.nanoseconds << ' '
        << state.changed.seconds << ' ' << state.changed.nanoseconds << '\n';
}

// Reads the fields in putState's order; change the two together. The label is compared only after
// the seven numbers are read, so on false `state` may be partly filled and must not be used.
bool getState(std::istringstream& in, const char* what, FileState& state) {
    std::string word;
    return static_cast<bool>(in >> word >> state.identity.device >> state.identity.inode >>
                             state.size >> state.modified.seconds >> state.modified.nanoseconds >>
                             state.changed.seconds >> state.changed.nanoseconds) &&
           word == what;
}

} // namespace

std::string encodeRecord(const CleanedRecord& record) {
    std::ostringstream out;
    out << recordVersion << '\n';
    putState(out, "done", record.doneSlip);
    putState(out, "new", record.newSlip);
    out << "cleaned " << record.cleanedSize << ' ' << record.cleanedModified.seconds << ' '
        << record.cleanedModified.nanoseconds << '\n';
    if (record.replaced) {
        putState(out, "replaced", *record.replaced);
    }
    return out.str();
}

std::optional<CleanedRecord> decodeRecord(std::string_view value) {
    std::istringstream in{std::string(value)};
    std::string version;
    // Taken as a line, not with >>, because the version text itself holds a space.
    if (!std::getline(in, version) || version != recordVersion) {
        return std::nullopt;
    }
    CleanedRecord record;
    std::string word;
    if (!getState(in, "done", record.doneSlip) || !getState(in, "new", record.newSlip) ||
        !(in >> word >> record.cleanedSize >> record.cleanedModified.seconds >>
          record.cleanedModified.nanoseconds) ||
        word != "cleaned") {
        return std::nullopt;
    }
    // The newline after the "cleaned" numbers is still unread. Skipping it first lets eof() tell a
    // record without a replaced file from one with more text, which must then start with a full
    // "replaced" line.
    if (in >> std::ws; !in.eof()) {
        FileState replaced;
        if (!getState(in, "replaced", replaced)) {
            return std::nullopt;
        }
        record.replaced = replaced;
    }
    return record;
}

std::optional<CleanedRecord> recordOf(const SystemCalls& calls, int fd) {
    char value[1024];
    const ssize_t got = calls.getAttribute(fd, cleanedRecordAttribute, value, sizeof value);
    // A negative count is a failure and 0 an empty value: neither holds a record.
    if (got <= 0) {
        return std::nullopt;
    }
    return decodeRecord(std::string_view(value, static_cast<std::size_t>(got)));
}

bool recordIsTrusted(const SystemCalls& calls, const FileStatus& file,
                     const std::filesystem::path& name) {
    if (file.links != 1) {
        return false; // a hard link to someone's file, or a kept version under another name
    }
    const UserId runner = calls.effectiveUser();
    if (file.owner == runner || file.owner == 0) {
        return true;
    }
    // Root's run hands the cleaned slip back to the folder's owner, who may change anything in
    // the folder anyway.
    if (runner != 0) {
        return false;
    }
    // A bare file name has an empty parent path; its folder is the current one.
    const std::optional<FileStatus> folder =
        statusByName(calls, name.has_parent_path() ? name.parent_path() : ".");
    // For example, root accepts user 1000's file in a folder of user 1000, but not in a folder of
    // user 1001.
    return folder && isFolder(folder->mode) && folder->owner == file.owner;
}

std::optional<CleanedRecord> recordAt(const SystemCalls& calls, const std::filesystem::path& path,
                                      FileStatus* state) {
    // By the link rule, never through a link at the name, never blocking on a FIFO: only a
    // regular file is opened, and only a file nobody else could have written the record on
    // counts.
    const std::optional<OpenedForLooking> opened = openForLooking(calls, path);
    if (!opened || !recordIsTrusted(calls, opened->status, path)) {
        return std::nullopt;
    }
    // Filled before the record is read, so a caller gets the status of an accepted file even when
    // it has no record. On the return above, `state` stays as it was.
    if (state != nullptr) {
        *state = opened->status;
    }
    return recordOf(calls, opened->file.get());
}

// The change time is left out on purpose: writing the record as an attribute changes it, and so
// does a new hard link, though the content stays the same.
bool unchangedSinceWritten(const CleanedRecord& record, const FileStatus& cleaned) {
    const FileState now(cleaned);
    return now.size == record.cleanedSize &&
           now.modified.seconds == record.cleanedModified.seconds &&
           now.modified.nanoseconds == record.cleanedModified.nanoseconds;
}

bool isReplacedFile(const CleanedRecord& record, const FileStatus& kept) {
    const FileState now(kept);
    // Without a replaced file the first test ends the comparison, before `replaced` is
    // dereferenced.
    return record.replaced && now.identity == record.replaced->identity &&
           now.size == record.replaced->size &&
           now.modified.seconds == record.replaced->modified.seconds &&
           now.modified.nanoseconds == record.replaced->modified.nanoseconds;
}

namespace {

std::string keptNameStem(const std::string& leaf) {
    return "." + leaf + ".earlier";
}

} // namespace

// Numbers have to start at 1: keptVersionNumber refuses "-0", as it does every leading zero, and
// reads the bare stem as 0.
std::string keptVersionName(const std::string& leaf, unsigned number) {
    return keptNameStem(leaf) + "-" + std::to_string(number);
}

std::optional<unsigned> keptVersionNumber(const std::string& leaf, std::string_view name) {
    const std::string stem = keptNameStem(leaf);
    if (!name.starts_with(stem)) {
        return std::nullopt;
    }
    name.remove_prefix(stem.size());
    if (name.empty()) {
        return 0U;
    }
    // "-<digits>", without a leading zero or a sign: one name for each number.
    if (name.size() < 2 || name.size() > 10 || name[0] != '-' || name[1] == '0') {
        return std::nullopt;
    }
    // At most nine digits can follow the dash here, so the largest number, 999,999,999, fits a
    // 32-bit unsigned.
    unsigned number = 0;
    const auto [end, error] = std::from_chars(name.data() + 1, name.data() + name.size(), number);
    // from_chars stops at the first character that is no digit: "-12" gives 12, while "-12a" ends
    // early and is refused.
    if (error != std::errc() || end != name.data() + name.size()) {
        return std::nullopt;
    }
    return number;
}

std::vector<std::string> keptVersionsAmong(const std::string& leaf,
                                           const std::vector<std::string>& names) {
    std::vector<std::pair<unsigned, std::string>> numbered;
    for (const std::string& name : names) {
        if (const std::optional<unsigned> number = keptVersionNumber(leaf, name)) {
            numbered.emplace_back(*number, name);
        }
    }
    // Sorted by number, not by name: as text, "-9" would come before "-10" in this descending
    // order.
    std::sort(numbered.begin(), numbered.end(), std::greater<>());
    std::vector<std::string> kept;
    for (auto& [number, name] : numbered) {
        kept.push_back(std::move(name));
    }
    return kept;
}

} // namespace slip_cleaning
