// The removals, decided on the line numbers that the first read of the new slip found.
#pragma once

#include "slip_cleaning/lookup/entry_table.hpp"
#include "slip_cleaning/lookup/marked_lines.hpp"
#include "slip_cleaning/plan/removal_counts.hpp"
#include "slip_cleaning/plan/removed_lines.hpp"
#include "slip_cleaning/text/console.hpp"

#include <functional>
#include <span>
#include <string>

namespace slip_cleaning {

// Decides the removals, entry after entry, on the marked lines that the first read found, as
// the literal steps would: each entry's scan goes from the last line towards the first; after
// a removal it skips the line directly above the removed group; an entry that removed nothing
// is printed as "Not found: <entry>". `entrySequence` is the processed-item list as ids of
// `entries`. Takes the first read's findings whole (handed over with std::move, the matches
// are freed once sorted). Raises SlipRangeError where the literal steps would. `checkpoint`, if
// given, is called every few thousand entries, and may raise to stop.
RemovedLines decideRemovals(const EntryTable& entries, std::span<const std::uint32_t> entrySequence,
                            MarkedLines found, const ConsolePrinter& print,
                            const std::string& slipName, RemovalCounts& counts,
                            const std::function<void()>& checkpoint = {});

} // namespace slip_cleaning
