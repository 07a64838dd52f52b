// Text from a slip or a name, made safe to show on a terminal, in a log or in the window: its
// controls escaped, so that no slip or name can move a cursor, retitle or clear a terminal, or
// reorder what a reader sees. The cleaned slip itself is never escaped.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace slip_cleaning {

// The text with its control characters (C0, DEL and C1) written as "\xNN" (a C1 character as
// the bytes of its UTF-8 form), the bidi controls (U+202A to U+202E, U+2066 to U+2069) as
// "\u{NNNN}", a byte that is no part of valid UTF-8 as "\xNN", and a backslash as "\\"
// (except where a backslash separates folders, as on Windows: there it is never part of a
// name, and a path is shown as the user knows it). The console lines of the window and of
// slip-clean, and the window's message list and file lines, all show text so.
std::string escapedControls(std::string_view text);

// Whether the system's paths separate folders with backslashes (Windows).
inline constexpr bool backslashSeparatesFolders =
    std::filesystem::path::preferred_separator == '\\';

// The length of the UTF-8 sequence at the front of `text`, 0 if it is not a whole, shortest,
// valid one (no surrogates, nothing past U+10FFFF).
std::size_t utf8Length(std::string_view text);

// The code point of one whole UTF-8 sequence (as utf8Length measured it).
char32_t codePointAt(std::string_view sequence);

// C0, DEL, C1, and the bidi embeddings, overrides and isolates, which reorder what follows
// them on a screen.
bool isControlCharacter(char32_t code);

} // namespace slip_cleaning
