// Saving a file of the window's (its messages) by the rules that keep the cleaned slip safe.
#include "slip_cleaning/operations/operations.hpp"

#include "slip_cleaning/files/file_errors.hpp"
#include "slip_cleaning/files/file_io.hpp"
#include "slip_cleaning/files/file_state.hpp"
#include "slip_cleaning/files/name_lookup.hpp"
#include "slip_cleaning/operations/slip_pairs.hpp"
#include "slip_cleaning/platform/system_facts.hpp"

namespace slip_cleaning {

void saveFile(const std::filesystem::path& file,
              const std::function<void(const ByteWriter&)>& produce,
              std::span<const std::filesystem::path> slips, const SystemCalls& calls) {
    const FileName name(file, fullPathForMessages(file));
    if (isSlipFileName(file.filename().string())) {
        raiseFileProblem(FileProblem::namedLikeASlip, "write file", name.shown);
    }
    // The slips as they stand now: one that is gone can't be written over.
    std::vector<ProtectedFile> protectedSlips;
    for (const std::filesystem::path& slip : slips) {
        try {
            const FileByteSource opened(calls, FileName(slip, fullPathForMessages(slip)));
            protectedSlips.push_back(opened.asProtected());
        } catch (const std::system_error&) {
        }
    }
    replaceFileAtomically(calls, name, produce, protectedSlips);
}

std::optional<std::filesystem::path> linkLeadsTo(const std::filesystem::path& file) {
    std::error_code unknown;
    if (!std::filesystem::is_symlink(file, unknown)) {
        return std::nullopt;
    }
    const std::filesystem::path target = std::filesystem::read_symlink(file, unknown);
    if (unknown) {
        return std::nullopt;
    }
    return target.is_absolute() ? target : (file.parent_path() / target).lexically_normal();
}

int openReportFile(const std::filesystem::path& file, const SystemCalls& calls) {
    const MessagesInEnglish english;
    // The folder by the link rule; the report's own name is never followed, not even the
    // runner's own link there (a report is written in place, so a link would lead it over
    // whatever the link names).
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    const FileDescriptor opened =
        openFolderByName(calls, FileName(folder, fullPathForMessages(folder)),
                         "write the report into the folder", folderLookupWay(calls));
    const std::string leaf = file.filename().string();
    if (leaf.empty() || leaf == "." || leaf == "..") {
        errno = EISDIR;
        return -1;
    }
    return retryInterrupted([&] {
        return calls.openFile(opened.get(), leaf.c_str(),
                              open_way::writing | open_way::create | open_way::notFollowing |
                                  open_way::notBlocking,
                              0666);
    });
}

} // namespace slip_cleaning
