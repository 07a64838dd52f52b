// Fuzzes the streaming removal pass against the plain model. The input is split into a done slip
// and a new slip: its first two bytes give the done slip's length (big-endian), the rest follows.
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
    // The streaming pass against the plain model, in one of three ways that the input picks:
    // reading in whole pieces, in pieces of a few bytes (every boundary case of the decoder),
    // or, for one input in 64, with the new slip cut into ranges of lines that separate
    // threads read (or, for half of those, written during the first read in chunks that
    // threads read), and the other reads read ahead on threads of their own. Those read in
    // pieces of a few hundred bytes: enough pieces to go round the read-ahead buffers, without
    // a hand-over between threads for every byte. Starting threads costs far more than a pass
    // over a few kilobytes: with threads for every input, a minute of fuzzing covers a few
    // thousand inputs instead of a hundred thousand and more.
    const slip_reference::PassOutcome expected = slip_reference::referencePass(done, fresh);
    const std::size_t smallPiece = 1 + (data[0] ^ data[1]) % 6;
    const unsigned way = (data[0] + data[1] + static_cast<unsigned>(size)) % 64;
    // Every fourth input is written during the first read, in chunks of one to a few lines.
    const std::uint64_t chunk = way % 4 == 2 ? 1 + data[0] % 61 : 0;
    const slip_reference::PassOutcome actual =
        way == 0  ? slip_reference::realPass(done, fresh, 64 * smallPiece, 2 + data[1] % 3,
                                            data[0] % 2 == 0 ? 1 + data[1] % 61 : 0)
        : way % 2 ? slip_reference::realPass(done, fresh, smallPiece)
                  : slip_reference::realPass(done, fresh, std::size_t(-1), 1, chunk);
    if (actual != expected) {
        std::abort();
    }
    return 0;
}
