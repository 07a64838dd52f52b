// Reading and writing packing-slip files.
#include "slip_file.hpp"

namespace slip_cleaning {

namespace {

// Turns slip files into decoded lines and lines back into files: both writeSlipLines overloads end
// in this template, which encodes straight into the writer that replaceFileAtomically hands it,
// passing `inputs` along as the files to protect.
template <LineRange Lines>
void writeLines(const std::filesystem::path& path, const Lines& lines,
                std::span<const ProtectedFile> inputs) {
    replaceFileAtomically(
        path, [&](const ByteWriter& write) { encodeSlip(lines, write); }, inputs);
}

} // namespace

SlipFile readSlipFile(const std::filesystem::path& path) {
    RawFile raw = readWholeFile(path);
    // The decoder gets just the units and the byte count, so the path is joined to its error here;
    // errors of readWholeFile lie outside the try and pass through unchanged.
    try {
        return {SlipLines::fromRawBuffer(std::move(raw.units), raw.byteCount), raw.identity};
    } catch (const NotSlipText& error) {
        raiseNotSlipText(path, error);
    }
}

SlipLines readSlipLines(const std::filesystem::path& path) { return readSlipFile(path).lines; }

void writeSlipLines(const std::filesystem::path& path, std::span<const std::u16string_view> lines,
                    std::span<const ProtectedFile> inputs) {
    writeLines(path, lines, inputs);
}

void writeSlipLines(const std::filesystem::path& path, const SlipLines& lines,
                    std::span<const ProtectedFile> inputs) {
    writeLines(path, lines, inputs);
}

} // namespace slip_cleaning
