// What a removal pass did, for its caller to show.
#pragma once

#include <cstddef>

namespace slip_cleaning {

struct RemovalCounts {
    std::size_t entries = 0;       // the done slip's marked lines: the processed-item list
    std::size_t removedGroups = 0; // item groups removed from the new slip
    std::size_t notFound = 0;      // entries that removed nothing ("Not found: " lines)
};

} // namespace slip_cleaning
