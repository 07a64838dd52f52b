// Reading and writing packing-slip files.
#include "slip_file.hpp"

#include "file_io.hpp"

namespace slip_cleaning {

SlipLines readSlipLines(const std::filesystem::path& path) {
    RawFile raw = readWholeFile(path);
    return SlipLines::fromRawBuffer(std::move(raw.units), raw.byteCount);
}

void writeSlipLines(const std::filesystem::path& path, std::span<const std::u16string_view> lines) {
    replaceFileAtomically(path, [&](const ByteWriter& write) { encodeSlip(lines, write); });
}

} // namespace slip_cleaning
