// Reading and writing packing-slip files.
#include "slip_file.hpp"

#include "file_io.hpp"

#include <cerrno>
#include <system_error>

namespace slip_cleaning {

namespace {

template <LineRange Lines>
void writeLines(const std::filesystem::path& path, const Lines& lines) {
    replaceFileAtomically(path, [&](const ByteWriter& write) { encodeSlip(lines, write); });
}

} // namespace

SlipLines readSlipLines(const std::filesystem::path& path) {
    RawFile raw = readWholeFile(path);
    if (raw.byteCount / 2 + 1 > maxSlipUnits) {
        throw std::system_error(EFBIG, std::generic_category(),
                                "cannot read file '" + path.string() + "'");
    }
    return SlipLines::fromRawBuffer(std::move(raw.units), raw.byteCount);
}

void writeSlipLines(const std::filesystem::path& path, std::span<const std::u16string_view> lines) {
    writeLines(path, lines);
}

void writeSlipLines(const std::filesystem::path& path, const SlipLines& lines) {
    writeLines(path, lines);
}

} // namespace slip_cleaning
