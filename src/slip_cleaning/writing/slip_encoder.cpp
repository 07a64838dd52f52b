// The one encoder: slip text as the cleaned slip's bytes.
#include "slip_cleaning/writing/slip_encoder.hpp"

#include "slip_cleaning/text/slip_format.hpp"

#include <algorithm>
#include <cstring>

namespace slip_cleaning {

void SlipEncoder::put(const char16_t* units, std::size_t count) {
    while (count > 0) {
        // Both put methods add whole units and blockSize is even, so filled_ stays even and below
        // blockSize here: at 65534 there is still room for one unit, and run is at least 1.
        const std::size_t run = std::min(count, (blockSize - filled_) / 2);
        std::uint8_t* out = block_.get() + filled_;
        for (std::size_t k = 0; k < run; ++k) {
            out[2 * k] = static_cast<std::uint8_t>(units[k] >> 8);
            out[2 * k + 1] = static_cast<std::uint8_t>(units[k] & 0xFF);
        }
        filled_ += 2 * run;
        units += run;
        count -= run;
        if (filled_ == blockSize) {
            writeBlock();
        }
    }
}

void SlipEncoder::putInFileOrder(const char16_t* units, std::size_t count) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(units);
    std::size_t left = 2 * count;
    while (left > 0) {
        // Counted in bytes, since the units are copied without swapping.
        const std::size_t run = std::min(left, blockSize - filled_);
        std::memcpy(block_.get() + filled_, bytes, run);
        filled_ += run;
        bytes += run;
        left -= run;
        if (filled_ == blockSize) {
            writeBlock();
        }
    }
}

void SlipEncoder::startLine() {
    // Goes by earlier startLine calls, not by bytes put, so the constructor's mark brings no line
    // feed before the first line.
    if (!firstLine_) {
        const char16_t feed = lineFeed;
        put(&feed, 1);
    }
    firstLine_ = false;
}

void SlipEncoder::finish() {
    // Nothing is pending when the text ended exactly on a block's end.
    if (filled_ > 0) {
        writeBlock();
    }
}

void SlipEncoder::writeBlock() {
    write_(block_.get(), filled_);
    // Moves the count from filled_ to written_, leaving position() unchanged.
    written_ += filled_;
    filled_ = 0;
}

} // namespace slip_cleaning
