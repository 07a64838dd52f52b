// The errors of slip lines that the pass can't work with.
#include "slip_cleaning/text/slip_range_error.hpp"

namespace slip_cleaning {

std::string lineErrorMessage(const std::string& slipName, std::uint64_t lineIndex,
                             const std::string& what) {
    return slipName + ", line " + std::to_string(lineIndex + 1) + ": " + what;
}

void raiseTooManyLines(const std::string& slipName) {
    throw SlipRangeError(slipName + ": the slip has more lines than can be processed");
}

} // namespace slip_cleaning
