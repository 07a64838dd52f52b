// Fuzzes decoding, of the whole text at once and in pieces: any bytes become lines exactly as
// the plain model decodes them (or fail as invalid UTF-8 at the same byte), without a single
// unpaired surrogate, and the lines written back and read again are the same lines.
#include "reference/reference_model.hpp"
#include "slip_cleaning/files/slip_lines.hpp"
#include "slip_cleaning/text/slip_text.hpp"

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

using namespace slip_cleaning;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const slip_reference::DecodeOutcome decoded = slip_reference::realWholeDecodeOutcome(raw);
    const slip_reference::DecodeOutcome expected = slip_reference::referenceDecodeOutcome(raw);
    // The streamed decoding, in whole reads and in pieces of a few bytes.
    if (decoded != expected ||
        slip_reference::realStreamDecodeOutcome(raw, std::size_t(-1)) != expected ||
        slip_reference::realStreamDecodeOutcome(raw, 1 + size % 5) != expected) {
        std::abort();
    }
    if (!decoded.error.empty()) {
        return 0;
    }
    const std::vector<std::u16string>& lines = decoded.lines;
    for (const std::u16string& line : lines) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char16_t unit = line[i];
            const bool high = unit >= 0xD800 && unit <= 0xDBFF;
            const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
            if (low ||
                (high && (i + 1 == line.size() || line[i + 1] < 0xDC00 || line[i + 1] > 0xDFFF))) {
                std::abort(); // an unpaired surrogate survived
            }
            i += high ? 1 : 0;
        }
    }
    const std::string written = encodeSlipToBytes(lines);
    SlipLines reread = decodeSlipLines(std::as_bytes(std::span(written)));
    std::size_t units = 0;
    for (const std::u16string& line : lines) {
        units += line.size();
    }
    // FE FF, the units, and a line feed between each two lines.
    if (reread != lines || written.size() != 2 + 2 * (units + lines.size() - 1)) {
        std::abort();
    }
    return 0;
}
