// Reading and writing packing-slip files.
#pragma once

#include "slip_text.hpp"

#include <filesystem>
#include <span>
#include <string_view>

namespace slip_cleaning {

// Reads and decodes the whole slip file. A file that can't be opened or read raises
// std::system_error naming the file and the reason.
SlipLines readSlipLines(const std::filesystem::path& path);

// Writes the lines as a slip file (FE FF, lines joined by line feeds, big-endian), replacing
// any file at the path in one step: a crash or a failure leaves the old file as it was.
void writeSlipLines(const std::filesystem::path& path, std::span<const std::u16string_view> lines);
void writeSlipLines(const std::filesystem::path& path, const SlipLines& lines);

} // namespace slip_cleaning
