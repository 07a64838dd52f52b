// What the Windows platform files share: names between UTF-8 (as the core holds them) and
// UTF-16 (as Windows takes them), Windows errors as errno values, handles behind the core's
// descriptors, and the ids the core knows users by. Only the Windows platform files include this.
#pragma once

#include "slip_cleaning/platform/file_types.hpp"

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace slip_cleaning::windows {

// A UTF-8 name as UTF-16; nothing (errno EILSEQ) where it is no UTF-8.
std::optional<std::wstring> wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The errno value that says what a Windows error (GetLastError) or an NT status means.
int errnoOf(DWORD windowsError);
int errnoOfStatus(long status);
// Sets errno from GetLastError() and returns -1: the way the table's calls fail.
int failed();

// The handle under one of the core's descriptors (a C runtime descriptor), and a descriptor
// made for a handle, which then owns it; -1 (errno EMFILE) where none can be made.
HANDLE handleOf(int fd);
int descriptorFor(HANDLE handle);

// The user ids of the core, given to Windows' security identifiers: 0 ("root") for the
// system itself and the Administrators group (what an administrator's files are owned by),
// other ids in the order the accounts are first met, the process's own user first. The same
// account has the same id for the whole run.
UserId idOfAccount(PSID account);
UserId runningUser();
// The name of the account behind an id ("" where none is known).
std::string accountName(UserId id);

} // namespace slip_cleaning::windows
