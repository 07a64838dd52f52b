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

namespace {

// The report's file opened (see openReportStream): the descriptor, or -1 with errno (ELOOP: a
// link at the name; ENXIO: a FIFO nobody reads).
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

std::string reportFileShown(const std::filesystem::path& file) {
    std::error_code unknown;
    const std::filesystem::path full = std::filesystem::absolute(file, unknown);
    return (unknown ? file : full.lexically_normal()).string();
}

} // namespace

std::FILE* openReportStream(const std::filesystem::path& file,
                            std::span<const std::filesystem::path> neverWritten,
                            const SystemCalls& calls) {
    const auto refused = [&](const std::string& why) {
        return ReportNotOpened("cannot write the report to '" + reportFileShown(file) +
                               "': " + why);
    };
    int fd = -1;
    try {
        fd = openReportFile(file, calls);
    } catch (const std::system_error& error) {
        throw ReportNotOpened(error.what()); // a link on the way that may be someone else's
    }
    if (fd < 0) {
        const int error = errno;
        throw refused(error == ELOOP   ? "it is a link; name the file itself"
                      : error == ENXIO ? "it is a FIFO that nobody reads"
                                       : errorText(error));
    }
    // Opened without waiting for a FIFO's reader; written to as any stream is.
    calls.makeBlocking(fd);
    std::FILE* const report = streamWritingTo(fd);
    if (report == nullptr) {
        const int error = errno;
        closeDescriptor(fd);
        throw refused(errorText(error));
    }
    // From here on the stream owns the descriptor.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned(report, std::fclose);
    FileStatus opened{};
    if (calls.statFile(fd, &opened) != 0) {
        throw refused(errorText(errno));
    }
    if (!isRegularFile(opened.mode) && !isFifo(opened.mode)) {
        throw refused("it is no regular file");
    }
    for (const std::filesystem::path& slip : neverWritten) {
        FileStatus slipStatus{};
        if (calls.statName(kCurrentFolder, slip.string().c_str(), &slipStatus, true) == 0 &&
            slipStatus.device == opened.device && slipStatus.inode == opened.inode) {
            throw refused("it is the slip '" + reportFileShown(slip) + "', which is never written");
        }
    }
    if (isRegularFile(opened.mode) && calls.truncateFile(fd, 0) != 0) {
        throw refused(errorText(errno));
    }
    return owned.release();
}

} // namespace slip_cleaning
