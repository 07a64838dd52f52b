// The first read of the new slip that writes the cleaned slip as it goes.
#include "slip_cleaning/pass/guessed_survivors.hpp"

#include "slip_cleaning/pass/joining_thread.hpp"
#include "slip_cleaning/pass/removal_pass.hpp"
#include "slip_cleaning/reading/piece_reader.hpp"
#include "slip_cleaning/writing/surviving_line_writer.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>

namespace slip_cleaning {

namespace {

std::uint64_t lengthOf(const ByteRange& range, std::uint64_t size) {
    return range.end == ByteRange::unbounded ? (size > range.begin ? size - range.begin : 0)
                                             : range.end - range.begin;
}

// A chunk's bytes as read, served to the decoder at their places in the slip; text that is
// not slip text is the slip's to raise.
class ChunkBytes final : public ByteSource {
  public:
    ChunkBytes(const ByteSource& slip, std::uint64_t begin, std::span<const std::uint8_t> bytes)
        : slip_(slip), begin_(begin), bytes_(bytes) {}

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        return offset < begin_ ? 0 : bytes_.readAt(offset - begin_, out);
    }
    std::uint64_t sizeHint() const override { return bytes_.sizeHint(); }
    [[noreturn]] void raiseNotText(const NotSlipText& error) const override {
        slip_.raiseNotText(error);
        throw error; // where an override returned after all
    }

  private:
    const ByteSource& slip_;
    std::uint64_t begin_;
    MemoryByteSource bytes_;
};

// Where a chunk's line feeds stand, as the decoder sees them: a UTF-8 line feed is one byte
// wherever it stands, a UTF-16 one a unit at an even offset (a chunk starts at one).
class LineFeeds {
  public:
    LineFeeds(std::span<const std::uint8_t> bytes, SlipEncoding encoding)
        : bytes_(bytes), utf8_(encoding == SlipEncoding::utf8),
          low_(encoding == SlipEncoding::utf16BigEndian ? 1 : 0) {}

    std::size_t width() const { return utf8_ ? 1 : 2; }

    // Just after the first line feed in [0, end), or `end` if there is none.
    std::size_t afterFirst(std::size_t end) const {
        if (utf8_) {
            const void* feed = std::memchr(bytes_.data(), 0x0A, end);
            return feed == nullptr ? end
                                   : static_cast<std::size_t>(
                                         static_cast<const std::uint8_t*>(feed) - bytes_.data()) +
                                         1;
        }
        for (std::size_t i = 0; i + 2 <= end; i += 2) {
            if (isFeedAt(i)) {
                return i + 2;
            }
        }
        return end;
    }

    // Just after the last line feed in [0, end), or 0 if there is none.
    std::size_t afterLast(std::size_t end) const {
        if (utf8_) {
            for (std::size_t i = end; i > 0; --i) {
                if (bytes_[i - 1] == 0x0A) {
                    return i;
                }
            }
            return 0;
        }
        for (std::size_t i = end & ~std::size_t{1}; i >= 2; i -= 2) {
            if (isFeedAt(i - 2)) {
                return i;
            }
        }
        return 0;
    }

  private:
    bool isFeedAt(std::size_t i) const {
        return bytes_[i + low_] == 0x0A && bytes_[i + 1 - low_] == 0x00;
    }

    std::span<const std::uint8_t> bytes_;
    bool utf8_;
    std::size_t low_; // where a UTF-16 unit's low byte stands
};

// What the read of one chunk gives the writer: the encoded text of its lines that stay, as far
// as the chunk itself tells (each line as a line feed and its text), and what decides the fate
// of its first and last lines, which the chunks before and after it have a say in.
struct ChunkOutcome {
    std::vector<std::uint8_t> text;
    std::size_t headEnd = 0;   // text[0, headEnd) is the first line's
    std::size_t tailBegin = 0; // text[tailBegin, end) the last line's; one line: both the whole
    LineBits leftOut;          // lines next to or on a marked line of the chunk with an entry
    MarkedLines found;         // line numbers from the chunk's first line
    StreamDigest digest;
    std::uint64_t bytesRead = 0;
    bool firstCarriesEntry = false; // the first line is a marked line with an entry
    bool lastCarriesEntry = false;
    std::exception_ptr error;
};

// Reads one chunk and finds and encodes its lines; `bytes` is the reading thread's buffer.
void readChunk(const ByteSource& slip, DetectedEncoding encoding, ByteRange range,
               const EntryTable& entries, std::size_t longestEntry, const std::string& slipName,
               std::vector<std::uint8_t>& bytes, ChunkOutcome& outcome) {
    const bool last = range.end == ByteRange::unbounded;
    // The last chunk is read to the slip's end, with room for a few bytes more: a slip that
    // grew by more since it was opened changed while it was read.
    constexpr std::size_t roomToGrow = 4096;
    std::size_t got = 0;
    bytes.resize(static_cast<std::size_t>(lengthOf(range, slip.sizeHint())) +
                 (last ? roomToGrow : 0));
    for (;;) {
        if (got == bytes.size()) {
            if (last) {
                raiseChangedWhileReading(slipName);
            }
            break;
        }
        // In pieces, so that progress moves, and a stop takes effect, within one.
        const std::size_t more = slip.readAt(
            range.begin + got,
            std::span(bytes).subspan(got, std::min(bytes.size() - got, streamPieceBytes)));
        if (more == 0) {
            break;
        }
        got += more;
    }
    outcome.bytesRead = got;
    const std::span<const std::uint8_t> read(bytes.data(), got);
    const ChunkBytes chunk(slip, range.begin, read);

    MarkedLineFinder finder(entries, longestEntry, slipName);
    outcome.digest = decodeSlipStream(chunk, encoding, finder, range);
    outcome.found = finder.finish();
    const LineIndex lines = outcome.found.lineCount;
    outcome.leftOut = LineBits(lines);
    for (const auto& [id, line] : outcome.found.matches) {
        if (line > 0) {
            outcome.leftOut.add(line - 1);
        }
        outcome.leftOut.add(line);
        if (line + 1 < lines) {
            outcome.leftOut.add(line + 1);
        }
        outcome.firstCarriesEntry = outcome.firstCarriesEntry || line == 0;
        outcome.lastCarriesEntry = outcome.lastCarriesEntry || line + 1 == lines;
    }
    if (!last && !outcome.digest.endsAtLineEnd) {
        return; // the chunk changed while it was read: the writer raises that
    }

    // The first line, the lines between, and the last line, each encoded on its own, so that
    // the writer may leave out the first and the last.
    outcome.text.clear();
    outcome.text.reserve(got * (encoding.encoding == SlipEncoding::utf8 ? 2 : 1) + 64);
    SlipEncoder encoder(
        [&](const std::uint8_t* data, std::size_t count) {
            outcome.text.insert(outcome.text.end(), data, data + count);
        },
        ContinuedSlip{});
    SurvivingLineWriter writer(outcome.leftOut, encoder);
    const LineFeeds feeds(read, encoding.encoding);
    // The last line ends at the chunk's last line feed, or at the slip's end.
    const std::size_t lastLineEnds = last ? got : got - std::min(got, feeds.width());
    const std::uint64_t tail = range.begin + feeds.afterLast(lastLineEnds);
    if (lines < 2) {
        writer.endRunsBefore(1);
        decodeSlipStream(chunk, encoding, writer, range);
        encoder.finish();
        outcome.headEnd = outcome.text.size();
        outcome.tailBegin = 0;
        return;
    }
    const std::uint64_t head = range.begin + feeds.afterFirst(got);
    writer.endRunsBefore(1);
    decodeSlipStream(chunk, encoding, writer, {range.begin, head});
    outcome.headEnd = static_cast<std::size_t>(encoder.position());
    writer.endRunsBefore(lines - 1);
    decodeSlipStream(chunk, encoding, writer, {head, tail});
    outcome.tailBegin = static_cast<std::size_t>(encoder.position());
    writer.endRunsBefore(lines);
    decodeSlipStream(chunk, encoding, writer, {tail, range.end});
    encoder.finish();
}

// The cleaned slip's bytes, handed on in file order: small pieces gathered, large ones as they
// are. Each line came as a line feed and its text; the first line feed goes, as the slip's first
// line has none before it. An error that writing meets is kept, and nothing is written after it.
class OrderedOutput {
  public:
    explicit OrderedOutput(const ByteWriter& write) : write_(write) {
        static constexpr std::uint8_t mark[] = {0xFE, 0xFF};
        gathered_.assign(std::begin(mark), std::end(mark));
    }

    void put(const std::uint8_t* bytes, std::size_t count) {
        if (count == 0) {
            return;
        }
        if (!startedLines_) {
            startedLines_ = true;
            bytes += 2; // the line feed before the first line
            count -= 2;
        }
        if (count < smallPiece) {
            gathered_.insert(gathered_.end(), bytes, bytes + count);
            if (gathered_.size() >= smallPiece) {
                flush();
            }
            return;
        }
        flush();
        pass(bytes, count);
    }

    void flush() {
        pass(gathered_.data(), gathered_.size());
        gathered_.clear();
    }

    std::exception_ptr error() const { return error_; }

  private:
    static constexpr std::size_t smallPiece = 64 * 1024;

    void pass(const std::uint8_t* bytes, std::size_t count) {
        if (count == 0 || error_) {
            return;
        }
        try {
            write_(bytes, count);
        } catch (...) {
            error_ = std::current_exception();
        }
    }

    const ByteWriter& write_;
    std::vector<std::uint8_t> gathered_;
    bool startedLines_ = false;
    std::exception_ptr error_;
};

// Takes the chunks' outcomes in file order: joins their findings, writes their lines, and
// decides on the first and last line of each, which a marked line with an entry in the chunk
// next to it takes along. The last line of a chunk waits for the next chunk's outcome.
class ChunkJoiner {
  public:
    ChunkJoiner(GuessedSurvivors& result, const ByteWriter& write, const std::string& slipName)
        : result_(result), output_(write), slipName_(slipName) {}

    // Takes chunk `outcome`; returns the one it no longer needs (the one before), if any.
    ChunkOutcome* take(ChunkOutcome& outcome) {
        const LineIndex first = result_.leftOut.count();
        const LineIndex lines = outcome.found.lineCount;
        result_.found.append(outcome.found, slipName_);
        result_.leftOut.append(outcome.leftOut);
        result_.digests.push_back(outcome.digest);
        ChunkOutcome* done = waiting_;
        if (waiting_ != nullptr) {
            finishWaiting(outcome.firstCarriesEntry);
        }
        waiting_ = &outcome;
        if (lines == 1) {
            waitingTakenByPrevious_ = previousLastCarriesEntry_;
            waitingLine_ = first;
        } else {
            if (previousLastCarriesEntry_) {
                result_.leftOut.add(first);
            } else {
                output_.put(outcome.text.data(), outcome.headEnd);
            }
            output_.put(outcome.text.data() + outcome.headEnd, outcome.tailBegin - outcome.headEnd);
            waitingTakenByPrevious_ = false;
            waitingLine_ = first + lines - 1;
        }
        previousLastCarriesEntry_ = outcome.lastCarriesEntry;
        return done;
    }

    // The slip ends: the last chunk's last line is written if it stays.
    void finish() {
        if (waiting_ != nullptr) {
            finishWaiting(false);
            waiting_ = nullptr;
        }
        output_.flush();
        result_.writeError = output_.error();
    }

  private:
    void finishWaiting(bool nextFirstCarriesEntry) {
        if (nextFirstCarriesEntry || waitingTakenByPrevious_) {
            result_.leftOut.add(waitingLine_);
        } else {
            const std::vector<std::uint8_t>& text = waiting_->text;
            output_.put(text.data() + waiting_->tailBegin, text.size() - waiting_->tailBegin);
        }
    }

    GuessedSurvivors& result_;
    OrderedOutput output_;
    const std::string& slipName_;
    ChunkOutcome* waiting_ = nullptr;     // the chunk whose last line waits for the next chunk
    bool waitingTakenByPrevious_ = false; // a one-line chunk's line, taken by the chunk before
    LineIndex waitingLine_ = 0;
    bool previousLastCarriesEntry_ = false;
};

} // namespace

std::optional<std::vector<ByteRange>> chunksOfWholeLines(const ByteSource& source,
                                                         DetectedEncoding encoding,
                                                         std::uint64_t chunkBytes,
                                                         std::uint64_t longestChunk) {
    const std::uint64_t size = source.sizeHint();
    if (size == std::uint64_t(-1)) {
        return std::nullopt;
    }
    const std::uint64_t parts =
        std::max<std::uint64_t>(1, size / std::max<std::uint64_t>(1, chunkBytes));
    std::vector<ByteRange> chunks =
        rangesOfWholeLines(source, encoding, static_cast<std::size_t>(parts));
    for (const ByteRange& chunk : chunks) {
        if (lengthOf(chunk, size) > longestChunk) {
            return std::nullopt;
        }
    }
    return chunks;
}

namespace {

using ReadChunk = std::function<void(std::size_t k, std::vector<std::uint8_t>& bytes)>;
// Takes chunk k's outcome in file order; returns the outcome written in full by it, if any.
using JoinChunk = std::function<ChunkOutcome*(std::size_t k)>;

// One thread reads and writes the chunks in turn; the chunk written gives its text buffer to
// the next but one.
void writeOnOneThread(std::vector<ChunkOutcome>& outcomes, const ReadChunk& read,
                      const JoinChunk& join) {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> spareText;
    for (std::size_t k = 0; k < outcomes.size(); ++k) {
        outcomes[k].text = std::move(spareText);
        read(k, bytes);
        if (ChunkOutcome* done = join(k)) {
            spareText = std::move(done->text);
            *done = {};
        }
    }
}

// The chunks shared out over helper threads while one thread writes them in file order. The
// helpers take the chunks in order, as long as the bytes of chunks read and not yet written
// stay within bounds, or the chunk is the one the writer waits for. Each wakes only whom it
// concerns: the writer once the chunk it waits for is ready, the helpers once room is freed
// while any of them waits for it. A chunk's text buffer, once written, goes to the next chunk
// read, so that its pages are not given back and faulted in again.
class ChunkSharing {
  public:
    ChunkSharing(const std::vector<ByteRange>& chunks, std::uint64_t size,
                 std::uint64_t bytesInFlight, std::vector<ChunkOutcome>& outcomes)
        : chunks_(chunks), size_(size), bytesInFlight_(bytesInFlight), outcomes_(outcomes),
          ready_(chunks.size(), 0) {}

    // A helper's loop: reads chunks with `read` until none is left or stop() was called.
    void help(const ReadChunk& read) {
        std::vector<std::uint8_t> bytes;
        for (std::optional<std::size_t> k = nextToRead(); k; k = nextToRead()) {
            read(*k, bytes);
            bool wake = false;
            {
                std::lock_guard lock(mutex_);
                ready_[*k] = 1;
                wake = writerWaits_ && waitedFor_ == *k;
            }
            if (wake) {
                chunkReady_.notify_one();
            }
        }
    }

    // The writer: waits until chunk k is read.
    void waitFor(std::size_t k) {
        std::unique_lock lock(mutex_);
        waitedFor_ = k;
        if (threadsWaiting_ > 0 && nextChunk_ <= k) {
            roomFreed_.notify_all();
        }
        writerWaits_ = true;
        chunkReady_.wait(lock, [&] { return ready_[k] != 0; });
        writerWaits_ = false;
    }

    // The writer: chunk k is written in full, and its text buffer free for another chunk.
    void written(std::size_t k, std::vector<std::uint8_t> text) {
        text.clear();
        std::lock_guard lock(mutex_);
        inFlight_ -= lengthOf(chunks_[k], size_);
        spareTexts_.push_back(std::move(text));
        if (threadsWaiting_ > 0) {
            roomFreed_.notify_one(); // who starts a chunk wakes the next if room is left
        }
    }

    // The helpers stop after the chunk they read.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        roomFreed_.notify_all();
    }

  private:
    bool mayStart() const {
        return stopping_ || nextChunk_ == chunks_.size() || nextChunk_ <= waitedFor_ ||
               inFlight_ + lengthOf(chunks_[nextChunk_], size_) <= bytesInFlight_;
    }

    // The chunk a helper reads next, once there is room for it; none once all are taken.
    std::optional<std::size_t> nextToRead() {
        std::unique_lock lock(mutex_);
        while (!mayStart()) {
            ++threadsWaiting_;
            roomFreed_.wait(lock);
            --threadsWaiting_;
        }
        if (stopping_ || nextChunk_ == chunks_.size()) {
            return std::nullopt;
        }
        const std::size_t k = nextChunk_++;
        inFlight_ += lengthOf(chunks_[k], size_);
        if (!spareTexts_.empty()) {
            outcomes_[k].text = std::move(spareTexts_.back());
            spareTexts_.pop_back();
        }
        if (threadsWaiting_ > 0 && mayStart()) {
            roomFreed_.notify_one();
        }
        return k;
    }

    const std::vector<ByteRange>& chunks_;
    const std::uint64_t size_;
    const std::uint64_t bytesInFlight_;
    std::vector<ChunkOutcome>& outcomes_;
    std::mutex mutex_;
    std::condition_variable chunkReady_;
    std::condition_variable roomFreed_;
    std::size_t nextChunk_ = 0;
    std::size_t waitedFor_ = 0;
    bool writerWaits_ = false;
    std::size_t threadsWaiting_ = 0;
    std::uint64_t inFlight_ = 0;
    std::vector<char> ready_;
    std::vector<std::vector<std::uint8_t>> spareTexts_;
    bool stopping_ = false;
};

// Up to `threads` helpers read the chunks while this thread writes them in file order.
void writeOnThreads(std::size_t threads, ChunkSharing& sharing, std::size_t count,
                    const ReadChunk& read, const JoinChunk& join, const PassControl& watch,
                    const std::string& slipName) {
    std::vector<JoiningThread> helpers;
    // Whatever ends the writing, the helpers stop after the chunk they read, before they are
    // joined.
    struct StopHelpers {
        ChunkSharing& sharing;
        ~StopHelpers() { sharing.stop(); }
    };
    helpers.reserve(threads);
    const StopHelpers stopHelpers{sharing};
    for (std::size_t t = 0; t < threads; ++t) {
        try {
            helpers.emplace_back([&] { sharing.help(read); });
        } catch (const std::system_error&) {
            break; // fewer threads to be had
        }
    }
    if (helpers.empty()) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "cannot start a thread to read " + slipName);
    }
    for (std::size_t k = 0; k < count; ++k) {
        sharing.waitFor(k);
        watch.throwIfCancelled();
        if (ChunkOutcome* done = join(k)) {
            std::vector<std::uint8_t> text = std::move(done->text);
            *done = {};
            sharing.written(k - 1, std::move(text));
        }
    }
}

} // namespace

GuessedSurvivors writeGuessedSurvivors(const ByteSource& newSlip, DetectedEncoding encoding,
                                       const std::vector<ByteRange>& chunks,
                                       const EntryTable& entries, std::size_t longestEntry,
                                       const std::string& slipName, const ChunkedReading& reading,
                                       const ByteWriter& write, PassControl& watch) {
    GuessedSurvivors result;
    result.digests.reserve(chunks.size());
    const std::size_t count = chunks.size();
    std::vector<ChunkOutcome> outcomes(count);
    ChunkJoiner joiner(result, write, slipName);

    // Takes chunk k's outcome, in file order: the first error met there is the slip's.
    const JoinChunk join = [&](std::size_t k) -> ChunkOutcome* {
        ChunkOutcome& outcome = outcomes[k];
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
        if (k + 1 < count && !outcome.digest.endsAtLineEnd) {
            raiseChangedWhileReading(slipName);
        }
        ChunkOutcome* done = joiner.take(outcome);
        watch.addDone(outcome.bytesRead); // the writing of what was read
        return done;
    };
    const ReadChunk read = [&](std::size_t k, std::vector<std::uint8_t>& bytes) {
        try {
            readChunk(newSlip, encoding, chunks[k], entries, longestEntry, slipName, bytes,
                      outcomes[k]);
        } catch (...) {
            outcomes[k].error = std::current_exception();
        }
    };
    const std::size_t threads = std::min(reading.threads, count);
    if (threads <= 1) {
        writeOnOneThread(outcomes, read, join);
    } else {
        ChunkSharing sharing(chunks, newSlip.sizeHint(), reading.bytesInFlight, outcomes);
        writeOnThreads(threads, sharing, count, read, join, watch, slipName);
    }
    joiner.finish();
    return result;
}

std::vector<StreamDigest> digestsOfRanges(const ByteSource& source,
                                          const std::vector<ByteRange>& ranges,
                                          std::size_t threads) {
    std::vector<StreamDigest> digests(ranges.size());
    std::vector<std::exception_ptr> errors(ranges.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t k = next++; k < ranges.size(); k = next++) {
            try {
                digests[k] = digestOfRange(source, ranges[k], 4 * streamPieceBytes, ReadAhead::no);
            } catch (...) {
                errors[k] = std::current_exception();
            }
        }
    };
    {
        std::vector<JoiningThread> helpers;
        for (std::size_t t = 1; t < std::min(threads, ranges.size()); ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break; // fewer threads to be had
            }
        }
        work();
    }
    for (const std::exception_ptr& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
    return digests;
}

} // namespace slip_cleaning
