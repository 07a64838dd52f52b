// The second read of the new slip, which writes what stays.
#pragma once

#include "slip_cleaning/plan/removed_lines.hpp"
#include "slip_cleaning/reading/slip_stream.hpp"
#include "slip_cleaning/writing/slip_encoder.hpp"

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

    // A piece of one line is text without a line feed.
    void lineText(const char16_t* units, std::size_t count) override { text(units, count); }
    void lineTextInFileOrder(const char16_t* units, std::size_t count) override {
        textInFileOrder(units, count);
    }

    // A line ends without a line feed: the decoder's call for the slip's last line (line
    // feeds come inside the text).
    void lineEnd() override {
        if (!started_ && !isRemoved()) {
            encoder_.startLine();
        }
        started_ = false;
        ++line_;
    }

  private:
    using Put = void (SlipEncoder::*)(const char16_t*, std::size_t);

    // Writes the lines of the text that stay, each after a line feed but the cleaned slip's
    // first (startLine), a run of them in one call, from the start of its first line to the end
    // of its last: the line feeds inside the run are the ones that startLine would write for
    // the lines after its first. The lines of a run, and of a run of removed lines, are passed
    // by counting line feeds; two runs of lines that stay never meet, as removed lines stand
    // between them.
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

    // Lines past the first read's count can only come from a slip that grew; the checksum
    // refuses it once the read ends.
    bool isRemoved() const { return line_ < removed_.count() && removed_.isRemoved(line_); }

    const RemovedLines& removed_;
    SlipEncoder& encoder_;
    LineIndex line_ = 0;
    bool started_ = false;
};

} // namespace slip_cleaning
