// The system-call table on Windows. Files and folders are opened by the NT call beneath
// CreateFileW (NtCreateFile), relative to an open folder as openat opens them, in UTF-16, with
// long paths; links are reparse points (symbolic links, junctions), never followed where a
// POSIX system would not follow them; a replacement is a rename by handle that replaces the
// old file in one step; the press record is an alternate data stream of the cleaned slip; the
// access list is the file's DACL; locks are byte-range locks (mandatory on Windows, so each
// lock takes a byte far past any data: nobody's reads are stopped by them).
#include "slip_cleaning/platform/system_calls.hpp"
#include "slip_cleaning/platform/windows_support.hpp"

#include <aclapi.h>
#include <io.h>
#include <sddl.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace slip_cleaning {

namespace {

using windows::errnoOf;
using windows::failed;
using windows::handleOf;
using windows::wide;

// The classes of Windows 10's POSIX renames and removals, which the headers name only for
// later versions than they need.
constexpr auto dispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto renameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Owns a handle of its own, closed at the end of a scope.
class OwnedHandle {
  public:
    explicit OwnedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() {
        if (valid()) {
            ::CloseHandle(handle_);
        }
    }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE release() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }

  private:
    HANDLE handle_;
};

// What a call writes into a buffer of the size it is given: it answers the length written, the
// size it needs (with the closing null) where the buffer is too small, or 0 where it fails.
template <class Call> std::optional<std::wstring> grownText(Call&& call) {
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = call(text.data(), static_cast<DWORD>(text.size()));
        if (size == 0) {
            failed();
            return std::nullopt;
        }
        if (size < text.size()) {
            text.resize(size);
            return text;
        }
        text.resize(size);
    }
}

// The full path of an open folder ("\\?\C:\Slips"), or of the working folder.
std::optional<std::wstring> folderPath(int folder) {
    if (folder == kCurrentFolder) {
        return grownText([](wchar_t* path, DWORD size) {
            return ::GetFullPathNameW(L".", size, path, nullptr);
        });
    }
    return grownText([&](wchar_t* path, DWORD size) {
        return ::GetFinalPathNameByHandleW(handleOf(folder), path, size, FILE_NAME_NORMALIZED);
    });
}

bool isAbsolute(std::string_view name) {
    return (name.size() >= 2 && name[1] == ':') || name.starts_with("\\\\") ||
           name.starts_with("//") || name.starts_with("\\") || name.starts_with("/");
}

// A name in the NT form NtCreateFile takes without a folder: "\??\C:\Slips\x.txt",
// "\??\UNC\server\share\x.txt".
std::optional<std::wstring> ntPath(const std::wstring& name) {
    std::optional<std::wstring> found = grownText([&](wchar_t* path, DWORD size) {
        return ::GetFullPathNameW(name.c_str(), size, path, nullptr);
    });
    if (!found) {
        return std::nullopt;
    }
    const std::wstring& full = *found;
    if (full.starts_with(L"\\\\?\\")) {
        return L"\\??\\" + full.substr(4);
    }
    if (full.starts_with(L"\\\\")) {
        return L"\\??\\UNC\\" + full.substr(2);
    }
    return L"\\??\\" + full;
}

struct Opening {
    ACCESS_MASK access = 0;
    ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    ULONG disposition = FILE_OPEN;
    ULONG options = 0;
    ULONG attributes = FILE_ATTRIBUTE_NORMAL;
};

// Opens `name` in an open folder (kCurrentFolder: the working folder; "." or "": the folder
// itself; an absolute name: wherever it is), or a stream of an open file (`name` ":stream").
HANDLE openHandle(int folder, const char* name, const Opening& how) {
    const std::string_view given(name);
    std::optional<std::wstring> path;
    HANDLE root = nullptr;
    if (given == "." || given.empty()) {
        if (folder == kCurrentFolder) {
            path = ntPath(L".");
        } else {
            path = std::wstring();
            root = handleOf(folder);
        }
    } else if (given == "..") {
        const std::optional<std::wstring> here = folderPath(folder);
        if (here) {
            path = ntPath(*here + L"\\..");
        }
    } else if (folder == kCurrentFolder || isAbsolute(given)) {
        if (const std::optional<std::wstring> named = wide(given)) {
            path = ntPath(*named);
        }
    } else {
        path = wide(given);
        root = handleOf(folder);
    }
    if (!path) {
        return INVALID_HANDLE_VALUE;
    }
    UNICODE_STRING objectName;
    objectName.Buffer = path->data();
    objectName.Length = static_cast<USHORT>(path->size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &objectName, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE handle = INVALID_HANDLE_VALUE;
    const NTSTATUS result = ::NtCreateFile(&handle, how.access | SYNCHRONIZE, &object, &status,
                                           nullptr, how.attributes, how.share, how.disposition,
                                           how.options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (result < 0) {
        errno = windows::errnoOfStatus(result);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

// Whether an open file is a symbolic link or a junction (a reparse point that names another
// file), not a file of another kind that keeps reparse data (a cloud placeholder, say).
bool isNameLink(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        return false;
    }
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
            tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

int openFile(int folder, const char* name, OpenWay way, FileMode mode) {
    Opening how;
    const OpenWay access = way & 3U;
    const bool writes = access == open_way::writing || access == open_way::readingAndWriting;
    if (access != open_way::writing) {
        how.access |= FILE_GENERIC_READ;
    }
    if (writes) {
        how.access |= (way & open_way::appending) != 0 ? (FILE_GENERIC_WRITE & ~FILE_WRITE_DATA)
                                                       : FILE_GENERIC_WRITE;
        how.access |= FILE_READ_ATTRIBUTES | READ_CONTROL;
    }
    if ((way & open_way::onlyFolder) != 0) {
        how.options |= FILE_DIRECTORY_FILE;
        how.access |= FILE_TRAVERSE;
    }
    if ((way & open_way::notFollowing) != 0) {
        how.options |= FILE_OPEN_REPARSE_POINT;
    }
    if ((way & open_way::durableWrites) != 0) {
        how.options |= FILE_WRITE_THROUGH;
    }
    // What is only read may not be written by another program meanwhile: a slip half-saved by
    // an editor is never read. Another program that holds it open for writing makes the open
    // fail, in words that say so.
    if (!writes && (way & open_way::onlyFolder) == 0) {
        how.share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    }
    const bool create = (way & open_way::create) != 0;
    const bool emptied = (way & open_way::emptied) != 0;
    if (create && (way & open_way::onlyNew) != 0) {
        how.disposition = FILE_CREATE;
    } else if (create) {
        how.disposition = emptied ? FILE_OVERWRITE_IF : FILE_OPEN_IF;
    } else {
        how.disposition = emptied ? FILE_OVERWRITE : FILE_OPEN;
    }
    if (create && (mode & file_mode::ownerWrite) == 0) {
        how.attributes = FILE_ATTRIBUTE_READONLY;
    }
    OwnedHandle handle(openHandle(folder, name, how));
    if (!handle.valid()) {
        return -1;
    }
    if ((way & open_way::notFollowing) != 0 && isNameLink(handle.get())) {
        errno = ELOOP; // as O_NOFOLLOW answers at a link
        return -1;
    }
    return windows::descriptorFor(handle.release());
}

// 100-nanosecond ticks since 1601 as a moment since 1970.
FileTime fileTimeOf(LARGE_INTEGER ticks) {
    constexpr std::int64_t ticksFrom1601To1970 = 116444736000000000LL;
    const std::int64_t since1970 = ticks.QuadPart - ticksFrom1601To1970;
    std::int64_t seconds = since1970 / 10000000;
    std::int64_t rest = since1970 % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    return {seconds, rest * 100};
}

constexpr ACCESS_MASK writeToFolder = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD;

// Whether the DACL lets everyone, or every signed-in user, add or remove entries: the folder
// is then one that others can write, as a POSIX folder with o+w is.
bool othersMayWrite(PACL list) {
    if (list == nullptr) {
        return true; // no DACL: anyone may do anything
    }
    for (DWORD k = 0; k < list->AceCount; ++k) {
        void* entry = nullptr;
        if (!::GetAce(list, k, &entry)) {
            continue;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        const PSID who = const_cast<DWORD*>(&allowed->SidStart);
        const bool anyone = ::IsWellKnownSid(who, WinWorldSid) ||
                            ::IsWellKnownSid(who, WinAuthenticatedUserSid) ||
                            ::IsWellKnownSid(who, WinBuiltinUsersSid);
        if (anyone && (allowed->Mask & (writeToFolder | GENERIC_WRITE | GENERIC_ALL)) != 0) {
            return true;
        }
    }
    return false;
}

int statusOfHandle(HANDLE handle, FileStatus* status) {
    *status = FileStatus{};
    const DWORD type = ::GetFileType(handle);
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
        status->mode =
            (type == FILE_TYPE_CHAR ? file_mode::characterDevice : file_mode::fifo) | 0666;
        status->owner = windows::runningUser();
        status->group = status->owner;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION file{};
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandle(handle, &file) ||
        !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        return failed();
    }
    status->device = file.dwVolumeSerialNumber;
    status->inode = (static_cast<std::uint64_t>(file.nFileIndexHigh) << 32) | file.nFileIndexLow;
    status->links = file.nNumberOfLinks;
    status->size = static_cast<FileOffset>((static_cast<std::uint64_t>(file.nFileSizeHigh) << 32) |
                                           file.nFileSizeLow);
    status->modified = fileTimeOf(basic.LastWriteTime);
    // The change time: when the content or the file's status (its name, its attributes) last
    // changed, which no program sets.
    status->changed = fileTimeOf(basic.ChangeTime);
    const bool readOnly = (file.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const bool secured =
        ::GetSecurityInfo(handle, SE_FILE_OBJECT,
                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                          &list, nullptr, &descriptor) == ERROR_SUCCESS;
    status->owner = secured ? windows::idOfAccount(owner) : windows::runningUser();
    status->group = status->owner;
    const bool link =
        (file.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && isNameLink(handle);
    if (link) {
        status->mode = file_mode::link | 0777;
    } else if ((file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        status->mode = file_mode::folder | 0755;
        if (secured && othersMayWrite(list)) {
            status->mode |= file_mode::othersWrite;
        }
    } else {
        status->mode = file_mode::regular | (readOnly ? 0444 : 0644);
    }
    if (descriptor != nullptr) {
        ::LocalFree(descriptor);
    }
    return 0;
}

int statFile(int fd, FileStatus* status) {
    return statusOfHandle(handleOf(fd), status);
}

constexpr ACCESS_MASK lookAt = FILE_READ_ATTRIBUTES | READ_CONTROL;

int statName(int folder, const char* name, FileStatus* status, bool followLink) {
    OwnedHandle handle(openHandle(
        folder, name,
        {.access = lookAt, .options = followLink ? 0UL : ULONG{FILE_OPEN_REPARSE_POINT}}));
    if (!handle.valid()) {
        return -1;
    }
    return statusOfHandle(handle.get(), status);
}

// The reparse data of a symbolic link or junction, as FSCTL_GET_REPARSE_POINT gives it.
struct LinkData {
    ULONG ReparseTag;
    USHORT ReparseDataLength;
    USHORT Reserved;
    USHORT SubstituteNameOffset;
    USHORT SubstituteNameLength;
    USHORT PrintNameOffset;
    USHORT PrintNameLength;
};

std::ptrdiff_t readLink(int folder, const char* name, char* target, std::size_t size) {
    OwnedHandle handle(openHandle(
        folder, name, {.access = FILE_READ_ATTRIBUTES, .options = FILE_OPEN_REPARSE_POINT}));
    if (!handle.valid()) {
        return -1;
    }
    std::vector<BYTE> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!::DeviceIoControl(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                           static_cast<DWORD>(data.size()), &got, nullptr)) {
        errno = EINVAL; // no link
        return -1;
    }
    LinkData link{};
    std::memcpy(&link, data.data(), sizeof link);
    // Names follow the header, and a symbolic link's flags before them.
    std::size_t names = sizeof link;
    if (link.ReparseTag == IO_REPARSE_TAG_SYMLINK) {
        names += sizeof(ULONG);
    } else if (link.ReparseTag != IO_REPARSE_TAG_MOUNT_POINT) {
        errno = EINVAL;
        return -1;
    }
    const auto* chars = reinterpret_cast<const wchar_t*>(data.data() + names);
    std::wstring_view shown(chars + link.PrintNameOffset / sizeof(wchar_t),
                            link.PrintNameLength / sizeof(wchar_t));
    if (shown.empty()) {
        shown = std::wstring_view(chars + link.SubstituteNameOffset / sizeof(wchar_t),
                                  link.SubstituteNameLength / sizeof(wchar_t));
        if (shown.starts_with(L"\\??\\")) {
            shown.remove_prefix(4);
        }
    }
    const std::string text = windows::narrow(shown);
    const std::size_t copied = std::min(size, text.size());
    std::memcpy(target, text.data(), copied);
    return static_cast<std::ptrdiff_t>(copied);
}

int checkAccess(int folder, const char* name, AccessWay way) {
    Opening how;
    how.access = FILE_READ_ATTRIBUTES;
    if ((way & access_way::read) != 0) {
        how.access |= FILE_READ_DATA;
    }
    if ((way & access_way::write) != 0) {
        how.access |= FILE_WRITE_DATA; // FILE_ADD_FILE, for a folder
    }
    if ((way & access_way::search) != 0) {
        how.access |= FILE_TRAVERSE;
    }
    OwnedHandle handle(openHandle(folder, name, how));
    return handle.valid() ? 0 : -1;
}

int listFolder(int folder, std::vector<std::string>& names) {
    OwnedHandle listed(
        openHandle(folder, "", {.access = FILE_LIST_DIRECTORY, .options = FILE_DIRECTORY_FILE}));
    if (!listed.valid()) {
        return -1;
    }
    std::vector<std::uint64_t> buffer(8192); // aligned as the entries must be
    FILE_INFO_BY_HANDLE_CLASS next = FileFullDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(listed.get(), next, buffer.data(),
                                            static_cast<DWORD>(buffer.size() * 8))) {
            if (::GetLastError() == ERROR_NO_MORE_FILES) {
                return 0;
            }
            return failed();
        }
        next = FileFullDirectoryInfo;
        const auto* bytes = reinterpret_cast<const BYTE*>(buffer.data());
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(bytes);
            const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                names.push_back(windows::narrow(name));
            }
            if (entry->NextEntryOffset == 0) {
                break;
            }
            bytes += entry->NextEntryOffset;
        }
    }
}

unsigned noChangeLimits(int, const char*) {
    return 0;
}

long nameLimit(int) {
    return 255;
}

int closeFile(int fd) {
    return ::_close(fd);
}

DWORD pieceOf(std::size_t count) {
    return static_cast<DWORD>(std::min<std::size_t>(count, 1U << 30));
}

OVERLAPPED at(FileOffset offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFU);
    position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return position;
}

std::ptrdiff_t readFile(int fd, void* bytes, std::size_t count, FileOffset offset) {
    OVERLAPPED position = at(offset);
    DWORD got = 0;
    if (!::ReadFile(handleOf(fd), bytes, pieceOf(count), &got, &position)) {
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : failed();
    }
    return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t writeFile(int fd, const void* bytes, std::size_t count) {
    DWORD wrote = 0;
    if (!::WriteFile(handleOf(fd), bytes, pieceOf(count), &wrote, nullptr)) {
        return failed();
    }
    return static_cast<std::ptrdiff_t>(wrote);
}

std::ptrdiff_t writeAt(int fd, const void* bytes, std::size_t count, FileOffset offset) {
    OVERLAPPED position = at(offset);
    DWORD wrote = 0;
    if (!::WriteFile(handleOf(fd), bytes, pieceOf(count), &wrote, &position)) {
        return failed();
    }
    return static_cast<std::ptrdiff_t>(wrote);
}

int truncateFile(int fd, FileOffset length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    return ::SetFileInformationByHandle(handleOf(fd), FileEndOfFileInfo, &end, sizeof end)
               ? 0
               : failed();
}

int alwaysBlocking(int) {
    return 0;
}

// The owner's write bit is the read-only attribute; Windows keeps no other bits.
int changeMode(int fd, FileMode mode) {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(handleOf(fd), FileBasicInfo, &basic, sizeof basic)) {
        return failed();
    }
    const DWORD readOnly = (mode & file_mode::ownerWrite) == 0 ? FILE_ATTRIBUTE_READONLY : 0;
    if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == readOnly) {
        return 0;
    }
    basic.FileAttributes = (basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY) | readOnly;
    if (basic.FileAttributes == 0) {
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    basic.CreationTime.QuadPart = 0; // times of 0 stay as they are
    basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = 0;
    basic.ChangeTime.QuadPart = 0;
    return ::SetFileInformationByHandle(handleOf(fd), FileBasicInfo, &basic, sizeof basic)
               ? 0
               : failed();
}

// Owners are set with the security descriptor (putAccessList), where the user may.
int noOwnerChange(int, UserId, GroupId) {
    errno = ENOTSUP;
    return -1;
}

std::optional<std::wstring> pathIn(int folder, const char* name) {
    const std::optional<std::wstring> base = folderPath(folder);
    const std::optional<std::wstring> leaf = wide(name);
    if (!base || !leaf) {
        return std::nullopt;
    }
    return *base + L"\\" + *leaf;
}

// A moment's refusal of a rename by a virus scanner or the search indexer, which open new
// files to look at them, is waited out as SQLite and LevelDB wait it out on Windows.
bool momentaryRefusal(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_LOCK_VIOLATION;
}
constexpr int renameAttempts = 20;
constexpr DWORD renamePause = 50; // milliseconds

int renameFile(int fromFolder, const char* from, int toFolder, const char* to) {
    OwnedHandle file(
        openHandle(fromFolder, from,
                   {.access = DELETE | FILE_READ_ATTRIBUTES, .options = FILE_OPEN_REPARSE_POINT}));
    if (!file.valid()) {
        return -1;
    }
    const std::optional<std::wstring> target = pathIn(toFolder, to);
    if (!target) {
        return -1;
    }
    std::vector<std::uint64_t> buffer((sizeof(FILE_RENAME_INFO) + target->size() * 2 + 7) / 8 + 1);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target->size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, target->c_str(), (target->size() + 1) * sizeof(wchar_t));
    const DWORD size = static_cast<DWORD>(buffer.size() * 8);
    for (int attempt = 0;; ++attempt) {
        // Replacing in one step, as POSIX does: the old file goes even while another program
        // has it open.
        rename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
        if (::SetFileInformationByHandle(file.get(), renameInfoEx, rename, size)) {
            return 0;
        }
        DWORD error = ::GetLastError();
        if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
            error == ERROR_INVALID_FUNCTION) {
            // Before Windows 10 1709, and on file systems without POSIX renames.
            rename->Flags = 0;
            rename->ReplaceIfExists = TRUE;
            if (::SetFileInformationByHandle(file.get(), FileRenameInfo, rename, size)) {
                return 0;
            }
            error = ::GetLastError();
        }
        if (!momentaryRefusal(error) || attempt + 1 == renameAttempts) {
            errno = errnoOf(error);
            return -1;
        }
        ::Sleep(renamePause);
    }
}

int linkFile(int fromFolder, const char* from, int toFolder, const char* to) {
    const std::optional<std::wstring> existing = pathIn(fromFolder, from);
    const std::optional<std::wstring> link = pathIn(toFolder, to);
    if (!existing || !link) {
        return -1;
    }
    return ::CreateHardLinkW(link->c_str(), existing->c_str(), nullptr) ? 0 : failed();
}

int noUnnamedFiles(int) {
    errno = EOPNOTSUPP;
    return -1;
}

int noUnnamedFilesNamed(int, int, const char*) {
    errno = EOPNOTSUPP;
    return -1;
}

int removeName(int folder, const char* name) {
    OwnedHandle file(openHandle(folder, name,
                                {.access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                 .options = FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE}));
    if (!file.valid()) {
        return -1;
    }
    // The name goes at once, even while another program has the file open, as unlink's does.
    FILE_DISPOSITION_INFO_EX removal{};
    removal.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                    FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
    if (::SetFileInformationByHandle(file.get(), dispositionInfoEx, &removal, sizeof removal)) {
        return 0;
    }
    FILE_DISPOSITION_INFO onClose{};
    onClose.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &onClose, sizeof onClose)
               ? 0
               : failed();
}

FileMode fixedMask() {
    return 022;
}

bool isFolderHandle(HANDLE handle) {
    FILE_BASIC_INFO basic{};
    return ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
           (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int syncToDevice(int fd) {
    const HANDLE handle = handleOf(fd);
    if (isFolderHandle(handle)) {
        errno = EINVAL; // NTFS makes a rename durable in its log; a folder can't be flushed
        return -1;
    }
    return ::FlushFileBuffers(handle) ? 0 : failed();
}

int noCacheAdvice(int, FileOffset, FileOffset) {
    return 0;
}

// The bytes that stand for the locks: far past the end of any slip, so that the mandatory
// locks of Windows stop nobody's reads or writes of the data. A record lock (lockForWriting,
// or another program's) is anywhere below the temporary file's lock byte.
constexpr std::uint64_t fileLockByte = 1ULL << 62;
constexpr std::uint64_t writeLockByte = fileLockByte - 1;

int lockBytes(HANDLE handle, std::uint64_t from, std::uint64_t length, DWORD flags) {
    OVERLAPPED position = at(static_cast<FileOffset>(from));
    if (::LockFileEx(handle, flags, 0, static_cast<DWORD>(length & 0xFFFFFFFFU),
                     static_cast<DWORD>(length >> 32), &position)) {
        return 0;
    }
    const DWORD error = ::GetLastError();
    errno =
        error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ? ENOLCK : errnoOf(error);
    return -1;
}

int lockFile(int fd, bool wait) {
    return lockBytes(handleOf(fd), fileLockByte, 1,
                     LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY));
}

int lockForWriting(int fd) {
    return lockBytes(handleOf(fd), writeLockByte, 1,
                     LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
}

int hasRecordLock(int fd) {
    const HANDLE handle = handleOf(fd);
    if (lockBytes(handle, 0, fileLockByte, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY) ==
        0) {
        OVERLAPPED position = at(0);
        ::UnlockFileEx(handle, 0, 0, static_cast<DWORD>(fileLockByte >> 32), &position);
        return 0;
    }
    return errno == EAGAIN ? 1 : -1;
}

int notProcessInformation(int) {
    return 0;
}

// Extended attributes are alternate data streams of the file, ":<attribute>"; file systems
// without streams (FAT, many shares) keep none.
int streamError() {
    return errno == EINVAL || errno == ENOENT ? ENOTSUP : errno;
}

HANDLE openStream(int fd, const char* attribute, const Opening& how) {
    const std::string name = std::string(":") + attribute;
    return openHandle(fd, name.c_str(), how);
}

int setAttribute(int fd, const char* attribute, const void* value, std::size_t size) {
    OwnedHandle stream(openStream(
        fd, attribute, {.access = FILE_GENERIC_WRITE, .disposition = FILE_OVERWRITE_IF}));
    if (!stream.valid()) {
        errno = streamError();
        return -1;
    }
    DWORD wrote = 0;
    if (!::WriteFile(stream.get(), value, static_cast<DWORD>(size), &wrote, nullptr) ||
        wrote != size) {
        return failed();
    }
    return 0;
}

std::ptrdiff_t readStream(HANDLE stream, void* value, std::size_t size) {
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(stream, &length)) {
        return failed();
    }
    if (static_cast<std::uint64_t>(length.QuadPart) > size) {
        errno = ERANGE;
        return -1;
    }
    DWORD got = 0;
    if (!::ReadFile(stream, value, static_cast<DWORD>(length.QuadPart), &got, nullptr)) {
        return failed();
    }
    return static_cast<std::ptrdiff_t>(got);
}

// Where the file has no such stream, ENODATA, as for a missing attribute.
int missingStreamError() {
    return errno == ENOENT ? ENODATA : streamError();
}

std::ptrdiff_t getAttribute(int fd, const char* attribute, void* value, std::size_t size) {
    OwnedHandle stream(openStream(fd, attribute, {.access = FILE_GENERIC_READ}));
    if (!stream.valid()) {
        errno = missingStreamError();
        return -1;
    }
    return readStream(stream.get(), value, size);
}

int removeAttribute(int fd, const char* attribute) {
    OwnedHandle stream(openStream(fd, attribute, {.access = DELETE}));
    if (!stream.valid()) {
        errno = missingStreamError();
        return -1;
    }
    FILE_DISPOSITION_INFO onClose{};
    onClose.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(stream.get(), FileDispositionInfo, &onClose, sizeof onClose)
               ? 0
               : failed();
}

std::ptrdiff_t getNameAttribute(const char* path, const char* attribute, void* value,
                                std::size_t size) {
    OwnedHandle file(
        openHandle(kCurrentFolder, path,
                   {.access = FILE_READ_ATTRIBUTES, .options = FILE_OPEN_REPARSE_POINT}));
    if (!file.valid()) {
        return -1;
    }
    const int fd = windows::descriptorFor(file.release());
    if (fd < 0) {
        return -1;
    }
    const std::ptrdiff_t got = getAttribute(fd, attribute, value, size);
    const int error = errno;
    ::_close(fd);
    errno = error;
    return got;
}

bool noSuchAttribute(int error) {
    return error == ENODATA;
}

// The access list is the file's DACL, as SDDL text; what the file inherits from its folder
// comes again from the folder, so only its own entries and whether it is protected matter.
int readAccessList(int folder, const char* name, std::string& list) {
    OwnedHandle file(
        openHandle(folder, name, {.access = READ_CONTROL, .options = FILE_OPEN_REPARSE_POINT}));
    if (!file.valid()) {
        return errno == ENOENT ? 0 : -1;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return 0; // a file system that keeps none
    }
    LPWSTR text = nullptr;
    ULONG length = 0;
    const bool converted =
        ::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, &length) != 0;
    ::LocalFree(descriptor);
    if (!converted) {
        return -1;
    }
    list = windows::narrow(text);
    ::LocalFree(text);
    return 1;
}

int putAccessList(int fd, const std::string* list) {
    if (list == nullptr) {
        return 0; // the new file has what its folder gives it
    }
    const std::optional<std::wstring> text = wide(*list);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!text || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                     text->c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        errno = EINVAL;
        return -1;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    OwnedHandle writable(::ReOpenFile(handleOf(fd), WRITE_DAC | READ_CONTROL,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
    DWORD result = ERROR_INVALID_HANDLE;
    if (writable.valid()) {
        result = ::SetSecurityInfo(writable.get(), SE_FILE_OBJECT, which, nullptr, nullptr,
                                   present ? dacl : nullptr, nullptr);
    }
    ::LocalFree(descriptor);
    if (result == ERROR_SUCCESS || result == ERROR_NOT_SUPPORTED ||
        result == ERROR_INVALID_FUNCTION) {
        return 0;
    }
    errno = errnoOf(result);
    return -1;
}

void noAccessListRegrouped(std::string&, GroupId) {}

UserId effectiveUser() {
    return windows::runningUser();
}

// Another user's view can't be taken here: the caller says it can't be told.
int unknownToOthers(UserId, const std::vector<std::string>&) {
    return -1;
}

ProcessId processId() {
    return static_cast<ProcessId>(::GetCurrentProcessId());
}

int checkProcess(ProcessId pid) {
    OwnedHandle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process.valid()) {
        if (::GetLastError() == ERROR_ACCESS_DENIED) {
            return 0; // another user's: it runs
        }
        errno = ESRCH;
        return -1;
    }
    DWORD exitCode = 0;
    if (::GetExitCodeProcess(process.get(), &exitCode) && exitCode != STILL_ACTIVE) {
        errno = ESRCH;
        return -1;
    }
    return 0;
}

std::string processStartTime(ProcessId pid) {
    OwnedHandle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!process.valid() || !::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
        return {};
    }
    return std::to_string((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) |
                          created.dwLowDateTime);
}

// Windows tells the boot time only to the tick, which drifts: no boot is named, and start
// times with process ids tell processes apart.
std::string unknownBoot() {
    return {};
}

int enterFolder(int folder) {
    const std::optional<std::wstring> path = folderPath(folder);
    if (!path) {
        return -1;
    }
    return ::SetCurrentDirectoryW(path->c_str()) ? 0 : failed();
}

} // namespace

const SystemCalls& standardSystemCalls() {
    static const SystemCalls calls{
        .openFile = openFile,
        .readFile = readFile,
        .statFile = statFile,
        .statName = statName,
        .readLink = readLink,
        .checkAccess = checkAccess,
        .listFolder = listFolder,
        .changeLimits = noChangeLimits,
        .nameLimit = nameLimit,
        .close = closeFile,
        .write = writeFile,
        .writeAt = writeAt,
        .truncateFile = truncateFile,
        .makeBlocking = alwaysBlocking,
        .changeMode = changeMode,
        .changeOwner = noOwnerChange,
        .renameFile = renameFile,
        .linkFile = linkFile,
        .nameUnnamedFile = noUnnamedFilesNamed,
        .removeName = removeName,
        .creationMask = fixedMask,
        .syncToDevice = syncToDevice,
        .syncData = nullptr,
        .dropCachedPages = noCacheAdvice,
        .lockFile = lockFile,
        .lockForWriting = lockForWriting,
        .hasRecordLock = hasRecordLock,
        .createsLocked = false,
        .openUnnamed = noUnnamedFiles,
        .lookupOnlyOpens = false,
        .holdsProcessInformation = notProcessInformation,
        .setAttribute = setAttribute,
        .getAttribute = getAttribute,
        .removeAttribute = removeAttribute,
        .getNameAttribute = getNameAttribute,
        .noSuchAttribute = noSuchAttribute,
        .readAccessList = readAccessList,
        .putAccessList = putAccessList,
        .regroupAccessList = noAccessListRegrouped,
        .effectiveUser = effectiveUser,
        .userMayRead = unknownToOthers,
        .processId = processId,
        .checkProcess = checkProcess,
        .processStartTime = processStartTime,
        .bootIdentity = unknownBoot,
        .enterFolder = enterFolder,
    };
    return calls;
}

} // namespace slip_cleaning
