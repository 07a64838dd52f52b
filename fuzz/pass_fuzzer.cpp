// Fuzzes the streaming removal pass against the plain model. The input is split into a done slip and a
// new slip: its first two bytes give the done slip's length (big-endian), the rest follows.
#include "reference/reference_model.hpp"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t doneLength = std::min<std::size_t>((data[0] << 8) | data[1], size - 2);
    const std::string done(reinterpret_cast<const char*>(data + 2), doneLength);
    const std::string fresh(reinterpret_cast<const char*>(data + 2 + doneLength),
                            size - 2 - doneLength);
    // The streaming pass, reading in whole pieces, in pieces of a few bytes, and with the new
    // slip cut into ranges of lines that separate threads read.
    const slip_reference::PassOutcome expected = slip_reference::referencePass(done, fresh);
    const std::size_t smallPiece = 1 + (data[0] ^ data[1]) % 6;
    if (slip_reference::realPass(done, fresh) != expected ||
        slip_reference::realPass(done, fresh, smallPiece) != expected ||
        slip_reference::realPass(done, fresh, smallPiece, 2 + data[1] % 3) != expected) {
        std::abort();
    }
    return 0;
}
