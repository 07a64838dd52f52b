// What a pass is asked for beyond its slips: one struct, carried as one argument from a front
// end through the press and the operation on files to the pass. An option a front end needs
// from now on is a field here.
#pragma once

#include "slip_cleaning/writing/slip_encoder.hpp"

#include <cstddef>
#include <cstdint>

namespace slip_cleaning {

// The system-call table every operation makes its calls through (platform/system_calls.hpp):
// declared here, not defined, so that no front end sees the platform's machinery.
struct SystemCalls;
// The system's own calls.
const SystemCalls& standardSystemCalls();

// Whether the cleaned slip is written during the new slip's first read (see ParallelReading):
// never; where threads share that read, the only place it pays (on one thread, reading and
// writing one after the other, it does more than writing after the read); or always.
enum class WritingDuringFirstRead : std::uint8_t { never, whereThreadsShareTheRead, always };

// How many threads share the first read of the new slip: `threads` (0: one for each processor
// core), but none with fewer than `leastBytesPerThread` bytes to read.
// Written during that read (`writeDuringFirstRead`), the cleaned slip goes out chunk after chunk
// of about `chunkBytes`, on a guess that the pass proves once the removals are decided; where it
// was wrong, `writeCleaned` is called once more, and the slip read again and written anew. Only
// for a writer that a raising producer leaves with nothing written, such as one that replaces a
// file whole.
struct ParallelReading {
    std::size_t threads = 0;
    std::uint64_t leastBytesPerThread = 8 << 20;
    WritingDuringFirstRead writeDuringFirstRead = WritingDuringFirstRead::never;
    std::uint64_t chunkBytes = 512 << 10;
};

// How the pass reads and writes: where the cleaned slip goes, through which system calls, and
// how its reads are shared out.
struct PassOptions {
    // Where set, the cleaned slip's bytes go here instead of into its file (standard output,
    // or nowhere for a dry run), as cleanPackingSlipInto hands them.
    ByteWriter writeInto{};
    // Every system call the pass makes on the files: the system's own, or a test's, in which
    // any of them fails.
    const SystemCalls* calls = &standardSystemCalls();
    // How the first read of the new slip is shared out, and whether the cleaned slip is
    // written during it (the operation on files decides that for a file; tests ask for it).
    ParallelReading reading{};
};

} // namespace slip_cleaning
