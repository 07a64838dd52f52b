// The second read of the new slip, which writes what stays.
#pragma once

#include "removed_lines.hpp"
#include "slip_stream.hpp"

namespace slip_cleaning {

// The second read of the new slip: the lines that stay, encoded as the cleaned slip.
class SurvivingLineWriter final : public LineVisitor {
  public:
    SurvivingLineWriter(const RemovedLines& removed, SlipEncoder& encoder)
        : removed_(removed), encoder_(encoder) {}

    // Lines that stay one after the other are written with the line feeds between them as
    // they stand, in one piece: most lines stay, and a call for each would cost more.
    void text(const char16_t* units, std::size_t count) override {
        copyKeptRuns(units, count, lineFeed, &SlipEncoder::put);
    }
    void textInFileOrder(const char16_t* units, std::size_t count) override {
        copyKeptRuns(units, count, inFileOrder(lineFeed), &SlipEncoder::putInFileOrder);
    }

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
    using Put = void (SlipEncoder::*)(const char16_t*, std::size_t);

    // What lineText and lineEnds calls for each line would write, with each run of lines that
    // stay written in one call, from the start of its first line to the end of its last: the
    // line feeds inside the run are the ones that startLine would write for the lines after
    // its first. The lines of a run, and of a run of removed lines, are passed by counting line
    // feeds; two runs of lines that stay never meet, as removed lines stand between them.
    void copyKeptRuns(const char16_t* units, std::size_t count, char16_t feed, Put put) {
        for (std::size_t start = 0; start < count;) {
            const bool kept = !isRemoved();
            const unit_scanning::NthUnit end =
                findNthUnit(units, count, start, feed, linesLikeThisOne());
            if (kept) {
                if (!started_) {
                    encoder_.startLine();
                }
                if (end.position > start) {
                    (encoder_.*put)(units + start, end.position - start);
                }
            }
            line_ += static_cast<LineIndex>(end.count);
            if (end.position == count) {
                // The text ended inside the run: its last line goes on in the next text. If that
                // line has no text yet, the line feed before it went with the run, as the one
                // startLine would write for it: it counts as started all the same.
                started_ = kept;
                return;
            }
            started_ = false;
            start = end.position + 1;
        }
    }

    // How many lines from the current one on stay, or go, as it does (at least 1).
    std::size_t linesLikeThisOne() const {
        if (line_ >= removed_.count()) {
            return std::size_t(-1); // lines the first read didn't see all stay
        }
        if (removed_.isRemoved(line_)) {
            return removed_.firstKeptFrom(line_) - line_;
        }
        const LineIndex next = removed_.firstRemovedFrom(line_);
        return next == removed_.count() ? std::size_t(-1) : next - line_;
    }

    void copyIfKept(const char16_t* units, std::size_t count, Put put) {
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
