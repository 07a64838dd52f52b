// The system's facts on Windows, and what the Windows platform files share.
#include "slip_cleaning/platform/file_descriptor.hpp"
#include "slip_cleaning/platform/system_facts.hpp"
#include "slip_cleaning/platform/windows_support.hpp"

#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <shellapi.h>
#include <winternl.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

namespace slip_cleaning {

namespace windows {

// UTF-8 to UTF-16, or nothing with errno EILSEQ where the bytes are not valid UTF-8. The first
// call measures and the second fills: the two bytes of "é" give size 1, a four-byte emoji gives 2
// (a surrogate pair). As the length is passed in, no terminating null is counted.
std::optional<std::wstring> wide(std::string_view utf8) {
    // MultiByteToWideChar fails on a length of 0, which would make an empty text look like an
    // invalid one.
    if (utf8.empty()) {
        return std::wstring();
    }
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, 0);
    if (size <= 0) {
        errno = EILSEQ;
        return std::nullopt;
    }
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                          text.data(), size);
    return text;
}

// The way back, which does not report errors: with flags of 0 an unpaired surrogate becomes U+FFFD
// instead of failing the call, and a failed measurement gives "".
std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) {
        return {};
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), text.data(),
                          size, nullptr, nullptr);
    return text;
}

// Folds Windows' many error codes into the errno values that callers test and that WindowsErrors
// has words for. Several codes share one value, so the original cannot be recovered from errno; a
// code not listed becomes EIO.
int errnoOf(DWORD windowsError) {
    switch (windowsError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANNOT_MAKE:
    case ERROR_NETWORK_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
        return ETXTBSY; // in this category: "it is open in another program"
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING:
        return EAGAIN;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
        return ENOTSUP;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
        return EINVAL;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_TOO_MANY_LINKS:
        return EMLINK;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_CANT_RESOLVE_FILENAME:
    case 681: // ERROR_STOPPED_ON_SYMLINK
        return ELOOP;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_LOCKED:
        return ENOLCK;
    default:
        return EIO;
    }
}

// For the status codes of the native NT calls. They are compared as unsigned because error
// statuses have the top bit set and are negative as a long. RtlNtStatusToDosError turns
// STATUS_FILE_IS_A_DIRECTORY into ERROR_ACCESS_DENIED, which errnoOf would report as EACCES, so it
// is caught here first.
int errnoOfStatus(long status) {
    switch (static_cast<unsigned long>(status)) {
    case 0xC00000BAUL: // STATUS_FILE_IS_A_DIRECTORY
        return EISDIR;
    case 0xC0000103UL: // STATUS_NOT_A_DIRECTORY
        return ENOTDIR;
    case 0xC0000033UL: // STATUS_OBJECT_NAME_INVALID
        return EINVAL;
    default:
        return errnoOf(::RtlNtStatusToDosError(status));
    }
}

// To be called straight after the Windows call that failed, as any call in between may replace the
// value GetLastError gives. Returning -1 lets a caller write `return failed();`.
int failed() {
    errno = errnoOf(::GetLastError());
    return -1;
}

// The handle is borrowed: it still belongs to the descriptor and is closed with it.
HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Takes over the handle in either case. On success closing the descriptor closes the handle too;
// on failure it is closed here, so the caller must not close it again. errno is set after
// CloseHandle so that the cleanup cannot change it.
int descriptorFor(HANDLE handle) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

namespace {

// Every account met so far, in the order met: its id is firstUserId + its place.
constexpr UserId firstUserId = 1000;
// Turns variable-length SIDs into the plain numbers that UserId holds. Nothing is removed, and new
// accounts go at the end, so an id keeps its meaning while the program runs; it means nothing in
// another run. `guard` must be held for every access to `known`.
struct Accounts {
    std::mutex guard;
    std::vector<std::vector<BYTE>> known;
};
Accounts& accounts() {
    static Accounts all;
    return all;
}

bool isSystemAccount(PSID account) {
    return ::IsWellKnownSid(account, WinLocalSystemSid) ||
           ::IsWellKnownSid(account, WinBuiltinAdministratorsSid);
}

} // namespace

// Gives the same id each time for equal SIDs, adding an account at its first sight. With the
// running user at place 0 (id 1000), the next two accounts met get 1001 and 1002. The SID is
// copied, so the caller may free its own afterwards.
UserId idOfAccount(PSID account) {
    if (account == nullptr || !::IsValidSid(account)) {
        return firstUserId - 1; // nobody known: never the runner, never root
    }
    // LocalSystem and the Administrators group both become 0, the id root has on POSIX, and never
    // enter the table.
    if (isSystemAccount(account)) {
        return 0;
    }
    // Must come before the lock: runningUser() takes the same mutex on its first call, and a
    // std::mutex cannot be locked twice by one thread.
    runningUser(); // the process's own user is always the first
    Accounts& all = accounts();
    std::lock_guard lock(all.guard);
    for (std::size_t k = 0; k < all.known.size(); ++k) {
        if (::EqualSid(account, all.known[k].data())) {
            return firstUserId + static_cast<UserId>(k);
        }
    }
    const auto* bytes = static_cast<const BYTE*>(account);
    all.known.emplace_back(bytes, bytes + ::GetLengthSid(account));
    return firstUserId + static_cast<UserId>(all.known.size() - 1);
}

// The initialiser of the static runs once, even when several threads arrive together.
// idOfAccount() calls this before it adds anything, so the insertion at the front moves no id
// already given out.
UserId runningUser() {
    static const UserId user = [] {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return firstUserId;
        }
        std::vector<BYTE> buffer(256);
        DWORD size = 0;
        const bool got = ::GetTokenInformation(token, TokenUser, buffer.data(),
                                               static_cast<DWORD>(buffer.size()), &size) != 0;
        ::CloseHandle(token);
        if (!got) {
            return firstUserId;
        }
        // This SID points into `buffer`, not into the token, so it outlives the token's handle but
        // must be copied before the lambda returns.
        const PSID account = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        Accounts& all = accounts();
        std::lock_guard lock(all.guard);
        const auto* bytes = static_cast<const BYTE*>(account);
        all.known.insert(all.known.begin(),
                         std::vector<BYTE>(bytes, bytes + ::GetLengthSid(account)));
        return firstUserId;
    }();
    return user;
}

// The reverse of idOfAccount(): 1002 is looked up as known[2]. The result is "" for an id never
// given out, such as 999, and for an account Windows cannot name.
std::string accountName(UserId id) {
    if (id == 0) {
        return "Administrators";
    }
    std::vector<BYTE> account;
    {
        // The lock covers just the copying of the SID. LookupAccountSidW may have to ask a domain
        // controller, and other threads should not wait for that.
        Accounts& all = accounts();
        std::lock_guard lock(all.guard);
        // The lower bound is tested first, so the subtraction is never made for an id below
        // firstUserId.
        if (id < firstUserId || id - firstUserId >= all.known.size()) {
            return {};
        }
        account = all.known[id - firstUserId];
    }
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use{};
    if (!::LookupAccountSidW(nullptr, account.data(), name, &nameSize, domain, &domainSize, &use)) {
        return {};
    }
    // On success nameSize no longer counts the terminating null, so the view holds the name alone.
    return narrow(std::wstring_view(name, nameSize));
}

} // namespace windows

int closeDescriptor(int fd) {
    return ::_close(fd);
}

std::optional<UserEntry> userEntry(UserId user) {
    const std::string name = windows::accountName(user);
    if (name.empty()) {
        return std::nullopt;
    }
    // The user's own id serves as the main group too. groupEntry() reads the same table, so
    // looking that group up gives the account's name again.
    return UserEntry{name, user};
}

std::optional<GroupEntry> groupEntry(GroupId group) {
    const std::string name = windows::accountName(group);
    if (name.empty()) {
        return std::nullopt;
    }
    return GroupEntry{name, {}};
}

std::string hostName() {
    wchar_t name[256];
    DWORD size = 256;
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) {
        return {};
    }
    return windows::narrow(std::wstring_view(name, size));
}

int fillWithEntropy(std::span<std::uint8_t> bytes) {
    // Keeps getentropy's limit and its errno, so that a request too large fails alike on both
    // platforms.
    if (bytes.size() > 256) {
        errno = EIO;
        return -1;
    }
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        errno = EIO;
        return -1;
    }
    return 0;
}

namespace {

// GetConsoleMode succeeds for console handles alone. _isatty would also say yes to other character
// devices, such as NUL.
bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0;
}

} // namespace

// A console takes the lines as UTF-16, whatever its code page; a file or a pipe gets the
// bytes as they are: UTF-8, lines ending in "\n".
std::ptrdiff_t writeToStream(std::FILE* stream, const void* bytes, std::size_t count) {
    const HANDLE handle = windows::handleOf(::_fileno(stream));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    // WriteFile and WriteConsoleW count in a DWORD, so one call takes at most 1 GiB; a caller with
    // more must go on from the count returned.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(count, 1U << 30));
    if (isConsole(handle)) {
        const std::optional<std::wstring> text =
            windows::wide(std::string_view(static_cast<const char*>(bytes), piece));
        // Bytes that are not valid UTF-8, which includes a character cut off at the end of the
        // piece, make the whole piece appear as a single replacement character.
        const std::wstring shown = text ? *text : std::wstring(L"\uFFFD");
        DWORD written = 0;
        if (!::WriteConsoleW(handle, shown.data(), static_cast<DWORD>(shown.size()), &written,
                             nullptr)) {
            return windows::failed();
        }
        // The caller counts bytes, not UTF-16 units: "é" is one unit written but 2 is returned.
        // Returning `written` would make the caller send part of the text again.
        return static_cast<std::ptrdiff_t>(piece);
    }
    DWORD written = 0;
    if (!::WriteFile(handle, bytes, piece, &written, nullptr)) {
        return windows::failed();
    }
    return static_cast<std::ptrdiff_t>(written);
}

std::FILE* streamWritingTo(int fd) {
    // The "b" keeps the C library from turning "\n" into "\r\n".
    return ::_fdopen(fd, "wb");
}

bool isTerminal(std::FILE* stream) {
    return isConsole(windows::handleOf(::_fileno(stream)));
}

std::tm localTime(std::time_t moment) {
    std::tm local{};
    ::localtime_s(&local, &moment);
    return local;
}

namespace {

// Atomic because Windows runs the console handler on a thread of its own.
std::atomic<void (*)(int)> stopCall{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event) {
    // The exchange takes the function and clears it in one step, so even two events arriving
    // together call it once.
    void (*const stop)(int) = stopCall.exchange(nullptr);
    if (stop == nullptr) {
        return FALSE; // the second time: what Windows always does, which ends the program
    }
    const bool closing =
        event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    // Closing, logging off and shutting down count as SIGHUP (1); Ctrl+C and Ctrl+Break count as
    // SIGINT (2).
    stop(closing ? 1 : 2);
    if (closing) {
        // Windows ends the program once this returns: the pass gets the moment it needs to stop
        // and remove what it made, and the program ends on its own before this sleep does.
        ::Sleep(4000);
    }
    return TRUE;
}

} // namespace

void stopOnSignals(void (*stop)(int signal)) {
    // Stored before the handler is registered; an event in between would otherwise find null and
    // end the program without calling `stop`.
    stopCall = stop;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

std::size_t atomicPipeWrite() {
    return 4096;
}

namespace {

// The C library of Windows has texts for the errno values of C alone ("Unknown error" for the
// rest); these are the words of the GNU C library, which the program's messages use on every
// platform, and one of Windows' own.
class WindowsErrors : public std::error_category {
  public:
    const char* name() const noexcept override { return "generic"; }
    // std::errc values belong to the generic category, and categories compare by address, not by
    // name. This mapping is what makes an error of this category equal to, say,
    // std::errc::no_such_file_or_directory.
    std::error_condition default_error_condition(int error) const noexcept override {
        return {error, std::generic_category()};
    }
    std::string message(int error) const override {
        switch (error) {
        case EPERM:
            return "Operation not permitted";
        case ENOENT:
            return "No such file or directory";
        case ESRCH:
            return "No such process";
        case EINTR:
            return "Interrupted system call";
        case EIO:
            return "Input/output error";
        case ENXIO:
            return "No such device or address";
        case EBADF:
            return "Bad file descriptor";
        // Two different numbers on Windows, as are ENOTSUP and EOPNOTSUPP below. On Linux each
        // pair is one number, and these labels would not compile there.
        case EAGAIN:
        case EWOULDBLOCK:
            return "Resource temporarily unavailable";
        case ENOMEM:
            return "Cannot allocate memory";
        case EACCES:
            return "Permission denied";
        case EBUSY:
            return "Device or resource busy";
        case EEXIST:
            return "File exists";
        case EXDEV:
            return "Invalid cross-device link";
        case ENODEV:
            return "No such device";
        case ENOTDIR:
            return "Not a directory";
        case EISDIR:
            return "Is a directory";
        case EINVAL:
            return "Invalid argument";
        case ENFILE:
            return "Too many open files in system";
        case EMFILE:
            return "Too many open files";
        case ENOTTY:
            return "Inappropriate ioctl for device";
        // errnoOf() gives this value for ERROR_SHARING_VIOLATION, so the text speaks of that case
        // and not of a busy program file.
        case ETXTBSY:
            return "it is open in another program; close it and press again";
        case EFBIG:
            return "File too large";
        case ENOSPC:
            return "No space left on device";
        case ESPIPE:
            return "Illegal seek";
        case EROFS:
            return "Read-only file system";
        case EMLINK:
            return "Too many links";
        case EPIPE:
            return "Broken pipe";
        case ERANGE:
            return "Numerical result out of range";
        case ENAMETOOLONG:
            return "File name too long";
        case ENOLCK:
            return "No locks available";
        case ENOSYS:
            return "Function not implemented";
        case ENOTEMPTY:
            return "Directory not empty";
        case ELOOP:
            return "Too many levels of symbolic links";
        case ENODATA:
            return "No data available";
        case ENOTSUP:
        case EOPNOTSUPP:
            return "Operation not supported";
        case EILSEQ:
            return "Invalid or incomplete multibyte or wide character";
        case ECANCELED:
            return "Operation canceled";
        case ETIMEDOUT:
            return "Connection timed out";
        case EDEADLK:
            return "Resource deadlock avoided";
        case EOVERFLOW:
            return "Value too large for defined data type";
        default:
            return "Unknown error " + std::to_string(error);
        }
    }
};

} // namespace

const std::error_category& systemErrors() {
    // A single object for the whole program: error codes are equal only when they refer to the
    // same category object.
    static const WindowsErrors category;
    return category;
}

std::string errorText(int error) {
    return systemErrors().message(error);
}

// The category's texts are English already.
MessagesInEnglish::MessagesInEnglish() = default;
// previous_ stays null here, as no locale is switched and none has to be put back.
MessagesInEnglish::~MessagesInEnglish() = default;

// Needed for output that goes through the C library's streams. writeToStream() writes to the
// handle itself and hands a console UTF-16, so it depends on neither setting.
void standardStreamsAsBytes() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    ::SetConsoleOutputCP(CP_UTF8);
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    // The arguments as Windows holds them, in UTF-16, not as the code page spells argv.
    int count = 0;
    // The pointers and the strings come as one block, which a single LocalFree releases.
    const std::unique_ptr<LPWSTR, HLOCAL (*)(HLOCAL)> wideArguments(
        ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
    std::vector<std::string> arguments;
    if (wideArguments == nullptr) {
        // If Windows cannot split the command line, the arguments are taken from argv as they
        // stand, in the code page's bytes.
        for (int k = 1; k < argc; ++k) {
            arguments.emplace_back(argv[k]);
        }
        return arguments;
    }
    for (int k = 1; k < count; ++k) {
        arguments.push_back(windows::narrow(wideArguments.get()[k]));
    }
    return arguments;
}

} // namespace slip_cleaning
