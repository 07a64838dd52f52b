// The second read of the new slip, which writes what stays.
#pragma once

#include "slip_cleaning/plan/line_bits.hpp"
#include "slip_cleaning/reading/slip_stream.hpp"
#include "slip_cleaning/writing/slip_encoder.hpp"

#include <algorithm>

namespace slip_cleaning {

// The lines of the new slip that stay, encoded as the cleaned slip: all lines but those of
// `removed`, the first line read being line `firstLine` of it.
class SurvivingLineWriter final : public LineVisitor {
  public:
    SurvivingLineWriter(const LineBits& removed, SlipEncoder& encoder, LineIndex firstLine = 0)
        : removed_(removed), encoder_(encoder), line_(firstLine) {}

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

    // No run of lines goes on past the line before `line`: the text written then ends with that
    // line, without the line feed after it, which would be the next line's. So a slip read in
    // parts, each ended so, is written as a line feed and the text of each line that stays, and
    // the parts may go to the cleaned slip in pieces of whole lines.
    void endRunsBefore(LineIndex line) { runsEndBefore_ = line; }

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

    // How many lines from the current one on stay, or go, as it does (at least 1), up to the
    // line that runs end before.
    std::size_t linesLikeThisOne() const {
        const std::size_t toRunsEnd =
            line_ < runsEndBefore_ ? runsEndBefore_ - line_ : std::size_t(-1);
        if (line_ >= removed_.count()) {
            return toRunsEnd; // lines the first read didn't see all stay
        }
        if (removed_.has(line_)) {
            return std::min<std::size_t>(removed_.firstOutFrom(line_) - line_, toRunsEnd);
        }
        const LineIndex next = removed_.firstInFrom(line_);
        return next == removed_.count() ? toRunsEnd
                                        : std::min<std::size_t>(next - line_, toRunsEnd);
    }

    // Lines past the first read's count can only come from a slip that grew; the checksum
    // refuses it once the read ends.
    bool isRemoved() const { return line_ < removed_.count() && removed_.has(line_); }

    const LineBits& removed_;
    SlipEncoder& encoder_;
    LineIndex line_;
    LineIndex runsEndBefore_ = noLine;
    bool started_ = false;
};

} // namespace slip_cleaning
