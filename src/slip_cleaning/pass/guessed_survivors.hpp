// The first read of the new slip that writes the cleaned slip as it goes, on a guess of the
// removals that the pass proves or refutes once the slip is read.
#pragma once

#include "slip_cleaning/lookup/entry_table.hpp"
#include "slip_cleaning/lookup/marked_lines.hpp"
#include "slip_cleaning/pass/pass_control.hpp"
#include "slip_cleaning/plan/line_bits.hpp"
#include "slip_cleaning/reading/slip_stream.hpp"
#include "slip_cleaning/writing/slip_encoder.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace slip_cleaning {

// How the new slip is read when it is written during its first read: in chunks of whole lines
// of about `chunkBytes`, on `threads` threads beside the writing one (with one, each chunk is
// read and then written on the caller's thread), with at most `bytesInFlight` bytes of chunks
// read and not yet written (one chunk at least), so that memory stays small whatever the
// slip's size.
struct ChunkedReading {
    std::uint64_t chunkBytes = 512 << 10;
    std::size_t threads = 1;
    std::uint64_t bytesInFlight = 32 << 20;
};

// The source cut into chunks of whole lines of about `chunkBytes` each, or nothing where a chunk
// would be longer than `longestChunk` (a slip of very long lines) or the source's size is not
// known: such a slip is read the other way.
std::optional<std::vector<ByteRange>> chunksOfWholeLines(const ByteSource& source,
                                                         DetectedEncoding encoding,
                                                         std::uint64_t chunkBytes,
                                                         std::uint64_t longestChunk);

// What the first read found and what it wrote.
struct GuessedSurvivors {
    MarkedLines found;                 // as MarkedLineFinder finds it in the whole slip
    LineBits leftOut;                  // the lines that the written text leaves out
    std::vector<StreamDigest> digests; // what the read of each chunk saw
    std::exception_ptr writeError; // the first error that writing met; nothing was written after
};

// Reads the new slip once, chunk by chunk, each chunk on one of the threads, and writes the
// cleaned slip's bytes to `write`, in file order as the chunks are read: every line but those
// next to or on a marked line that carries an entry. That is what the removals decide wherever
// no two such marked lines stand within two lines of each other; the caller compares `leftOut`
// with what they decide, and writes the slip again where the two differ.
// The chunks' reads count towards `watch`'s progress through the source, and their writes as
// much again. A read error, text that is not slip text, and too many lines raise as the whole
// slip's read would, the one nearest the slip's start; an error that writing meets is handed
// back instead, so that an error the slip's read or the removals raise comes first, as it
// would if the slip were written only after it was read.
GuessedSurvivors writeGuessedSurvivors(const ByteSource& newSlip, DetectedEncoding encoding,
                                       const std::vector<ByteRange>& chunks,
                                       const EntryTable& entries, std::size_t longestEntry,
                                       const std::string& slipName, const ChunkedReading& reading,
                                       const ByteWriter& write, PassControl& watch);

// What reading `ranges` of the source sees now, range by range, on up to `threads` threads.
std::vector<StreamDigest> digestsOfRanges(const ByteSource& source,
                                          const std::vector<ByteRange>& ranges,
                                          std::size_t threads);

} // namespace slip_cleaning
