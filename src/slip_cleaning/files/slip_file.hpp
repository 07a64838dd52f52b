// Reading and writing packing-slip files whole: the public operations on slip files.
#pragma once

#include "slip_cleaning/files/file_io.hpp"
#include "slip_cleaning/files/slip_lines.hpp"

#include <filesystem>
#include <span>
#include <string_view>

namespace slip_cleaning {

// Reads and decodes the slip file. A file that can't be opened or read, that is not a regular
// file, or that is not slip text raises std::system_error naming the file and the reason.
SlipLines readSlipLines(const std::filesystem::path& path);

// Writes the lines as a slip file (FE FF, lines joined by line feeds, big-endian), replacing
// any file at the path in one step: a crash or a failure leaves the old file as it was.
// A path that leads to one of `inputs` is refused before anything is written.
void writeSlipLines(const std::filesystem::path& path, std::span<const std::u16string_view> lines,
                    std::span<const ProtectedFile> inputs = {});
void writeSlipLines(const std::filesystem::path& path, const SlipLines& lines,
                    std::span<const ProtectedFile> inputs = {});

} // namespace slip_cleaning
