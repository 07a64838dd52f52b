// Changing the working folder by the same rule as every slip's name.
#include "slip_cleaning/slip_cleaning.hpp"

#include "slip_cleaning/files/file_errors.hpp"
#include "slip_cleaning/files/name_lookup.hpp"
#include "slip_cleaning/files/posix_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace slip_cleaning {

// Resolves the name to an open parent folder and a leaf, opens the leaf from there, and makes the
// opened folder the working folder of the whole process; a failure at either call raises before
// anything has changed.
void changeWorkingFolder(const std::filesystem::path& folder, const SystemCalls& calls) {
    const FileName name(folder, fullPathForMessages(folder));
    const std::string action = "change to the folder";
    const ResolvedName resolved = resolveName(calls, name, action, action);
    FileDescriptor opened(retryInterrupted([&] {
        return calls.openFile(resolved.folder.get(), resolved.leaf.c_str(),
                              calls.lookupOnlyFlag | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    }));
    if (opened.get() < 0) {
        raiseFileError(errno, action, name.shown);
    }
    // Going by descriptor enters the very folder opened above, even if its name has since come to
    // mean another.
    if (::fchdir(opened.get()) != 0) {
        raiseFileError(errno, action, name.shown);
    }
}

} // namespace slip_cleaning
