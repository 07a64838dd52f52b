// How slip-clean puts names and texts on a stream: escaped where they could do harm, as JSON
// where a script reads them.
#pragma once

#include "slip_cleaning/slip_cleaning.hpp"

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

// Names and texts go out with their controls escaped, as the window shows them.
using slip_cleaning::escapedControls;

// Whether the text is UTF-8 throughout (no overlong forms, no surrogates).
bool isUtf8(std::string_view text);

// The bytes in base64 (RFC 4648, with padding).
std::string base64(std::string_view bytes);

// The text as a JSON string, quotes included. Bytes that are not UTF-8 become U+FFFD: JSON
// holds Unicode text only. Control characters (C0, DEL, C1) and the bidi controls are written
// as \uNNNN, so that a record shown on a terminal can neither move nor reorder its text.
std::string jsonString(std::string_view text);

// A JSON object's fields in order, each value already JSON.
using JsonFields = std::vector<std::pair<std::string, std::string>>;

// One JSON object on one line, its fields in the order given.
std::string jsonObject(const JsonFields& fields);

// The form of the JSON records; raised when a record loses a field or a field changes its
// meaning (new fields and record types keep it).
inline constexpr int jsonReportVersion = 1;

// One record of the JSON report: `"type"` first, then the fields.
std::string jsonRecord(std::string_view type, const JsonFields& fields);

// Adds a name's field, and where the name is not UTF-8, "<field>Base64" with its bytes, so
// that a script can open the very file a record names.
void addNameField(JsonFields& fields, std::string_view field, std::string_view name);

} // namespace slip_command_line
