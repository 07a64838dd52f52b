// Small POSIX building blocks of the file layer.
#include "slip_cleaning/files/posix_file.hpp"

namespace slip_cleaning {

namespace {

#if defined(__APPLE__)
const struct timespec& modifiedTime(const struct stat& info) {
    return info.st_mtimespec;
}
const struct timespec& changedTime(const struct stat& info) {
    return info.st_ctimespec;
}
#else
const struct timespec& modifiedTime(const struct stat& info) {
    return info.st_mtim;
}
const struct timespec& changedTime(const struct stat& info) {
    return info.st_ctim;
}
#endif

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

FileState::FileState(const struct stat& info)
    : identity(identityOf(info)), size(info.st_size), modified(modifiedTime(info)),
      changed(changedTime(info)) {}

bool FileState::operator==(const FileState& other) const {
    return identity == other.identity && size == other.size && sameTime(modified, other.modified) &&
           sameTime(changed, other.changed);
}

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

std::filesystem::path fullPathForMessages(const std::filesystem::path& name) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(name, error);
    return error ? name : full;
}

} // namespace slip_cleaning
