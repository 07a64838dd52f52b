// Reading and writing packing-slip files whole.
#include "slip_cleaning/files/slip_file.hpp"

namespace slip_cleaning {

namespace {

// Connects paths to the slip decoder and encoder. Reading opens a byte source on the path and
// decodes it into lines; both writing overloads end in this template, which lets the encoder feed
// its blocks straight to the atomic replacement, without first building the whole file in memory.
template <LineRange Lines>
void writeLines(const std::filesystem::path& path, const Lines& lines,
                std::span<const ProtectedFile> inputs) {
    replaceFileAtomically(
        standardSystemCalls(), path,
        [&](const ByteWriter& write) { encodeSlipLines(lines, write); }, inputs);
}

} // namespace

SlipLines readSlipLines(const std::filesystem::path& path) {
    const FileByteSource source(standardSystemCalls(), path);
    return decodeSlipLines(source);
}

void writeSlipLines(const std::filesystem::path& path, std::span<const std::u16string_view> lines,
                    std::span<const ProtectedFile> inputs) {
    writeLines(path, lines, inputs);
}

// SlipLines holds strings, not views, so it doesn't convert to the other overload's span.
void writeSlipLines(const std::filesystem::path& path, const SlipLines& lines,
                    std::span<const ProtectedFile> inputs) {
    writeLines(path, lines, inputs);
}

} // namespace slip_cleaning
