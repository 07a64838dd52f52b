// The removal pass: cleans the new slip of the item groups that the done slip names.
#pragma once

#include "slip_cleaning/pass/pass_control.hpp"
#include "slip_cleaning/pass/pass_options.hpp"
#include "slip_cleaning/plan/removal_counts.hpp"
#include "slip_cleaning/reading/slip_stream.hpp"
#include "slip_cleaning/text/console.hpp"
#include "slip_cleaning/text/slip_range_error.hpp"
#include "slip_cleaning/writing/slip_encoder.hpp"

#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace slip_cleaning {

// Receives the producer of the cleaned slip's bytes and writes what it produces: to a file,
// replacing it whole, or to memory. A producer that raises leaves nothing written.
using CleanedSlipWriter =
    std::function<void(const std::function<void(const ByteWriter& write)>& produce)>;

// The pass over two slips read as streams, without holding either whole:
// 1. the done slip is read once; the item fields of its marked lines, in file order and with
//    duplicates, make the processed-item list;
// 2. the new slip is read once to find its marked lines that carry an entry, its marked lines
//    without an item field, and its number of lines;
// 3. the removals are decided on line numbers, entry after entry: the slip is scanned from its
//    last line towards its first; after a removal the scan skips the line directly above the
//    removed group; an entry that removed nothing is printed as "Not found: <entry>";
// 4. the new slip is read again, and the lines that stay are handed to `writeCleaned`.
// Written during the first read (see ParallelReading in PassOptions), each marked line that carries
// an entry goes with the lines next to it as it is read, which is what step 3 decides wherever no
// two of them stand within two lines of each other; the new slip is then read again only to prove
// that it still holds the bytes read, unless step 3 decided otherwise. The new slip is opened
// through `openNewSlip` once the done slip is read. Raises SlipRangeError where the literal steps
// would (a marked line without an item field, or a matching group without a line before or after
// it), naming the slip and the line. If the new slip's bytes differ between the two reads, the
// second read raises std::system_error (FileProblem::changedWhileReading), so nothing is written.
// Runs in time linear in the slips and the matches, in memory for the distinct entries, the
// matches and one bit for each line of the new slip (the removed lines); written during the
// first read, one bit more a line (the lines left out) and the few chunks in flight.
// The first read of a large new slip is shared out over threads, each reading a range of
// whole lines; the findings are joined in file order, so the outcome is the same.
// A `control` hears of the pass's progress and may stop it: the pass then raises
// PassCancelled before its next read, or at its next step in deciding the removals.
RemovalCounts runRemovalPass(const ByteSource& doneSlip,
                             const std::function<const ByteSource&()>& openNewSlip,
                             const CleanedSlipWriter& writeCleaned, const ConsolePrinter& print,
                             const std::string& doneSlipName, const std::string& newSlipName,
                             const PassOptions& options = {}, PassControl* control = nullptr);

// Raises the error for a slip whose bytes changed while the pass read it: "cannot read
// <slipName>: the file changed while it was being read; run again once it is saved".
[[noreturn]] void raiseChangedWhileReading(const std::string& slipName);

} // namespace slip_cleaning
