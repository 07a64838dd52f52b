// Small POSIX building blocks of the file layer.
#include "slip_cleaning/files/posix_file.hpp"

namespace slip_cleaning {

namespace {

// Linux calls the times st_mtim and st_ctim, macOS st_mtimespec and st_ctimespec.
template <class Status> const struct timespec& modifiedTime(const Status& info) {
    // The condition depends on the template parameter, so a member that Status lacks merely makes
    // it false, and the branch not taken is never instantiated. With plain struct stat as the
    // parameter type, naming the other system's member would not compile.
    if constexpr (requires { info.st_mtim; }) {
        return info.st_mtim;
    } else {
        return info.st_mtimespec;
    }
}
template <class Status> const struct timespec& changedTime(const Status& info) {
    if constexpr (requires { info.st_ctim; }) {
        return info.st_ctim;
    } else {
        return info.st_ctimespec;
    }
}

// Two changes within one second differ only in their nanoseconds, so both parts count.
bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

FileState::FileState(const struct stat& info)
    : identity(identityOf(info)), size(info.st_size), modified(modifiedTime(info)),
      changed(changedTime(info)) {}

// Size and modified time alone would miss a rewrite of equal length whose modified time was put
// back afterwards; the change time tells those apart.
bool FileState::operator==(const FileState& other) const {
    return identity == other.identity && size == other.size && sameTime(modified, other.modified) &&
           sameTime(changed, other.changed);
}

// Regular files and directories both fall through to the last answer, so a caller must have ruled
// out a regular file first.
const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

// The overload with an error code doesn't throw, so building a message can't replace the error
// being reported. Links in the name are not resolved.
std::filesystem::path fullPathForMessages(const std::filesystem::path& name) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(name, error);
    return error ? name : full;
}

} // namespace slip_cleaning
