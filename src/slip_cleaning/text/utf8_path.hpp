// Paths from names held in UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace slip_cleaning {

// The path of a name the program holds in UTF-8 (from the command line, a folder's listing, a
// link's target). Where the system's names are bytes (POSIX), the bytes as they are, whatever
// they are; where they are UTF-16 (Windows), decoded as UTF-8, which a path made from a plain
// string would take for the ANSI code page. A path's string() gives UTF-8 back on both.
inline std::filesystem::path utf8Path(std::string_view name) {
    if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
        return std::filesystem::path(name);
    } else {
        return std::filesystem::path(std::u8string(name.begin(), name.end()));
    }
}

} // namespace slip_cleaning
