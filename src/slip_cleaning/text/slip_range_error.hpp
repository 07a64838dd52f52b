// The errors of slip lines that the pass can't work with.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace slip_cleaning {

// A slip line that the pass can't work with: a marked line without an item field, or an
// item group that runs past the start or the end of the slip. The message names the slip and
// the line number in its file.
class SlipRangeError : public std::out_of_range {
  public:
    using std::out_of_range::out_of_range;
};

// "<slip>, line N: <what>", N counted from 1.
std::string lineErrorMessage(const std::string& slipName, std::uint64_t lineIndex,
                             const std::string& what);

// Raised when a slip has more lines than the pass counts.
[[noreturn]] void raiseTooManyLines(const std::string& slipName);

} // namespace slip_cleaning
