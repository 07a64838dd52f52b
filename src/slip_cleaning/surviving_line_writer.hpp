// The second read of the new slip, which writes what stays.
#pragma once

#include "removed_lines.hpp"
#include "slip_stream.hpp"

namespace slip_cleaning {

// The second read of the new slip: the lines that stay, encoded as the cleaned slip.
class SurvivingLineWriter : public LineVisitor {
  public:
    SurvivingLineWriter(const RemovedLines& removed, SlipEncoder& encoder)
        : removed_(removed), encoder_(encoder) {}

    void lineText(const char16_t* units, std::size_t count) override {
        copyIfKept(units, count, &SlipEncoder::put);
    }

    // Big-endian units from the file are copied to the big-endian cleaned slip as they stand.
    void lineTextInFileOrder(const char16_t* units, std::size_t count) override {
        copyIfKept(units, count, &SlipEncoder::putInFileOrder);
    }

    void lineEnd() override {
        if (!started_ && !isRemoved()) {
            encoder_.startLine();
        }
        started_ = false;
        ++line_;
    }

    void lineEnds(std::size_t count) override {
        lineEnd();
        // The rest are empty lines: the ones that stay are written as runs of line feeds.
        std::size_t kept = 0;
        for (std::size_t i = 1; i < count; ++i) {
            if (isRemoved()) {
                encoder_.startLines(kept);
                kept = 0;
            } else {
                ++kept;
            }
            ++line_;
        }
        encoder_.startLines(kept);
    }

  private:
    void copyIfKept(const char16_t* units, std::size_t count,
                    void (SlipEncoder::*put)(const char16_t*, std::size_t)) {
        if (isRemoved()) {
            return;
        }
        if (!started_) {
            encoder_.startLine();
            started_ = true;
        }
        (encoder_.*put)(units, count);
    }

    // Lines past the first read's count can only come from a slip that grew; the checksum
    // refuses it once the read ends.
    bool isRemoved() const { return line_ < removed_.count() && removed_.isRemoved(line_); }

    const RemovedLines& removed_;
    SlipEncoder& encoder_;
    LineIndex line_ = 0;
    bool started_ = false;
};

} // namespace slip_cleaning
