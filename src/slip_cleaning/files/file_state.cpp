// Small building blocks of the file layer.
#include "slip_cleaning/files/file_state.hpp"

namespace slip_cleaning {

const char* kindOf(FileMode mode) {
    // The mode also holds permission bits, which would keep any case from matching.
    switch (mode & file_mode::typeBits) {
    case file_mode::fifo:
        return "a FIFO";
    case file_mode::characterDevice:
        return "a character device";
    case file_mode::blockDevice:
        return "a block device";
    case file_mode::socket:
        return "a socket";
    // Folders land here too, so openRegularFile raises EISDIR for them before asking.
    default:
        return "not a regular file";
    }
}

std::filesystem::path fullPathForMessages(const std::filesystem::path& name) {
    std::error_code error;
    // The error code overload reports an unreachable working folder without throwing; links in the
    // name stay unresolved.
    std::filesystem::path full = std::filesystem::absolute(name, error);
    return error ? name : full;
}

} // namespace slip_cleaning
