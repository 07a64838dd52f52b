// Changing the working folder by the same rule as every slip's name.
#include "slip_cleaning/operations/operations.hpp"

#include "slip_cleaning/files/file_errors.hpp"
#include "slip_cleaning/files/file_state.hpp"
#include "slip_cleaning/files/name_lookup.hpp"

#include <cerrno>

namespace slip_cleaning {

void changeWorkingFolder(const std::filesystem::path& folder, const SystemCalls& calls) {
    const FileName name(folder, fullPathForMessages(folder));
    const std::string action = "change to the folder";
    const FileDescriptor opened = openFolderByName(calls, name, action, folderLookupWay(calls));
    if (calls.enterFolder(opened.get()) != 0) {
        raiseFileError(errno, action, name.shown);
    }
}

} // namespace slip_cleaning
