// How slip-clean puts names and texts on a stream: escaped where they could do harm, as JSON
// where a script reads them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace slip_command_line {

// The full path of a name given on the command line, for messages: the name as given where
// the working folder's path can't be had.
std::string fullPath(const std::filesystem::path& path);

// The text with its control characters (C0, DEL and C1) written as "\xNN" (a C1 character as
// the bytes of its UTF-8 form), and a backslash as "\\", so that a name or a GTIN can neither
// split a line nor send an escape sequence to a terminal.
std::string escapedControls(std::string_view text);

// The text as a JSON string, quotes included. Bytes that are not UTF-8 become U+FFFD: JSON
// holds Unicode text only.
std::string jsonString(std::string_view text);

// One JSON object on one line, its fields in the order given; each value is already JSON.
std::string jsonObject(const std::vector<std::pair<std::string_view, std::string>>& fields);

} // namespace slip_command_line
