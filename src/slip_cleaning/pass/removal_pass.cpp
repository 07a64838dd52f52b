// The removal pass: cleans the new slip of the item groups that the done slip names, its
// first read of the new slip shared out over threads.
#include "slip_cleaning/pass/removal_pass.hpp"

#include "slip_cleaning/pass/joining_thread.hpp"

#include "slip_cleaning/files/file_errors.hpp"
#include "slip_cleaning/lookup/entry_table.hpp"
#include "slip_cleaning/lookup/marked_lines.hpp"
#include "slip_cleaning/pass/guessed_survivors.hpp"
#include "slip_cleaning/plan/removal_plan.hpp"
#include "slip_cleaning/plan/removed_lines.hpp"
#include "slip_cleaning/reading/piece_reader.hpp"
#include "slip_cleaning/writing/surviving_line_writer.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace slip_cleaning {

namespace {

// A source whose reads count towards the pass's progress (unless `counted` is false), and that
// stops the pass before a read once a stop was asked for: a read is one piece, so a stop takes
// effect within one.
class MonitoredByteSource : public ByteSource {
  public:
    MonitoredByteSource(const ByteSource& source, PassControl& control, bool counted = true)
        : source_(source), control_(control), counted_(counted) {}

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const override {
        control_.throwIfCancelled();
        const std::size_t got = source_.readAt(offset, bytes);
        if (counted_) {
            control_.addDone(got);
        }
        return got;
    }
    std::uint64_t sizeHint() const override { return source_.sizeHint(); }
    [[noreturn]] void raiseNotText(const NotSlipText& error) const override {
        source_.raiseNotText(error);
        throw error; // where an override returned after all
    }

  private:
    const ByteSource& source_;
    PassControl& control_;
    bool counted_;
};

// The encoding of a slip, the bytes that finding it read counted in the pass's reads to come:
// a slip without a mark may be read whole for it.
DetectedEncoding detectCounted(const ByteSource& slip, PassControl& control) {
    const std::uint64_t before = control.bytesDone();
    const DetectedEncoding encoding = guessStreamEncoding(slip);
    control.expectMoreBytes(control.bytesDone() - before);
    return encoding;
}

std::uint64_t knownSize(const ByteSource& source) {
    const std::uint64_t size = source.sizeHint();
    return size == std::uint64_t(-1) ? 0 : size;
}

// Reads a slip with `read` in `encoding`. Where that is UTF-8 guessed from the slip's opening
// and the slip holds a zero byte after all (met by the read, or looked for once the read
// failed in any other way), the slip is UTF-16 big-endian, as the encoding of its whole text
// says: it is read again so; or, where the opening read as UTF-8 text with lines, the zero byte
// is a stray one in UTF-8 text and the slip is refused at it. `encoding` is then what the slip
// was read in, no longer provisional.
template <class Read>
auto readInEncoding(const ByteSource& slip, DetectedEncoding& encoding, PassControl& watch,
                    const Read& read) {
    if (encoding.provisional) {
        std::optional<std::uint64_t> zero;
        try {
            auto result = read(encoding);
            encoding.provisional = false; // read whole without a zero byte: UTF-8
            return result;
        } catch (const PassCancelled&) {
            throw;
        } catch (const ProvisionalEncodingWrong&) {
            zero = firstZeroByte(slip);
        } catch (...) {
            zero = firstZeroByte(slip);
            if (!zero) {
                throw; // UTF-8 it is, and what the read met stands
            }
        }
        if (zero && encoding.zeroByteIsNotText) {
            slip.raiseNotText(NotSlipText(*zero, NotSlipText::Reason::zeroByteInUtf8));
        }
        watch.expectMoreBytes(knownSize(slip));
        encoding = {SlipEncoding::utf16BigEndian, 0};
    }
    return read(encoding);
}

// The processed-item list, as ids of its distinct entries in file order, from the first read
// of the done slip.
struct DoneRead {
    EntryTable entryIds;
    std::vector<std::uint32_t> entrySequence;
    std::size_t longestEntry = 0;
    StreamDigest digest;
    DetectedEncoding encoding;
};

// The first line of a slip that starts with "?" or U+FFFD where a marked line has its mark,
// and has a marked line's fields: what saving in an encoding without the mark ("ANSI") makes
// of a marked line.
class LostMarkFinder final : public LineVisitor {
  public:
    void lineText(const char16_t* units, std::size_t count) override {
        if (atLineStart_ && count > 0) {
            atLineStart_ = false;
            candidate_ = units[0] == u'?' || units[0] == u'\uFFFD';
        }
        if (candidate_) {
            bars_ += static_cast<std::size_t>(std::count(units, units + count, fieldSeparator));
        }
    }
    void lineEnd() override {
        if (candidate_ && bars_ >= 4 && !found_) {
            found_ = line_;
        }
        ++line_;
        atLineStart_ = true;
        candidate_ = false;
        bars_ = 0;
    }
    std::optional<std::uint64_t> found() const { return found_; }

  private:
    std::uint64_t line_ = 0;
    bool atLineStart_ = true;
    bool candidate_ = false;
    std::size_t bars_ = 0;
    std::optional<std::uint64_t> found_;
};

// A done slip without a single marked line whose lines lost their marks is refused: cleaned,
// it would remove nothing, and the new slip would be written as if nothing had been picked.
// Looked for only then, so that no other pass reads the done slip once more.
void refuseLostMarks(const ByteSource& doneSlip, const DetectedEncoding& encoding,
                     const std::string& doneSlipName) {
    LostMarkFinder finder;
    decodeSlipStream(doneSlip, encoding, finder, {}, ReadAhead::no);
    if (const std::optional<std::uint64_t> line = finder.found()) {
        throw SlipRangeError(lineErrorMessage(doneSlipName, *line, lostMarkReason()));
    }
}

// The first read of the new slip: its ranges of whole lines, each read on a thread of its own,
// and what each range's read saw, for the second read to compare with.
struct FirstRead {
    MarkedLines found;
    std::vector<ByteRange> ranges;
    std::vector<StreamDigest> digests;
};

std::size_t firstReadThreads(const ByteSource& newSlip, const ParallelReading& parallel) {
    const std::uint64_t size = newSlip.sizeHint();
    if (size == std::uint64_t(-1)) {
        return 1;
    }
    const std::size_t wanted = parallel.threads != 0
                                   ? parallel.threads
                                   : std::max(1U, std::thread::hardware_concurrency());
    const std::uint64_t byBytes = size / std::max<std::uint64_t>(1, parallel.leastBytesPerThread);
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(byBytes, 1, wanted));
}

// A slip read by one thread has the next pieces read ahead on another, once it is large
// enough for that to pay.
ReadAhead readAheadFor(const ByteSource& slip, const ParallelReading& parallel) {
    const std::uint64_t size = slip.sizeHint();
    return size != std::uint64_t(-1) && size >= parallel.leastBytesPerThread ? ReadAhead::onThread
                                                                             : ReadAhead::no;
}

FirstRead findMarkedLines(const ByteSource& newSlip, DetectedEncoding encoding,
                          const EntryTable& entries, std::size_t longestEntry,
                          const std::string& slipName, const ParallelReading& parallel) {
    FirstRead read;
    read.ranges = rangesOfWholeLines(newSlip, encoding, firstReadThreads(newSlip, parallel));
    const std::size_t count = read.ranges.size();
    std::vector<MarkedLines> found(count);
    std::vector<std::exception_ptr> errors(count);
    read.digests.resize(count);
    auto readRange = [&](std::size_t k) {
        try {
            MarkedLineFinder finder(entries, longestEntry, slipName);
            read.digests[k] = decodeSlipStream(newSlip, encoding, finder, read.ranges[k]);
            found[k] = finder.finish();
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    {
        std::vector<JoiningThread> helpers;
        for (std::size_t k = 1; k < count; ++k) {
            try {
                helpers.emplace_back(readRange, k);
            } catch (const std::system_error&) {
                readRange(k); // no thread to be had: read it here
            }
        }
        readRange(0);
    } // the helpers are joined here
    // The error that reading the slip from its start meets first.
    for (std::size_t k = 0; k < count; ++k) {
        if (errors[k]) {
            std::rethrow_exception(errors[k]);
        }
        if (k + 1 < count && !read.digests[k].endsAtLineEnd) {
            raiseChangedWhileReading(slipName);
        }
    }
    read.found = std::move(found[0]);
    for (std::size_t k = 1; k < count; ++k) {
        read.found.append(found[k], slipName);
    }
    return read;
}

// Raised inside the writing of the cleaned slip where the lines that the removals leave out
// are not the ones the writing during the first read guessed: that writing is dropped.
struct GuessRefuted {};

// Runs `work` on a thread of its own, or here once its result is asked for if no thread is to
// be had.
template <class Work> auto startOnThread(Work work) {
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, work);
    }
}

// The done slip is read once for its entries; read again, it must hold the same bytes, or the
// removals may follow from a slip that was being saved, or that never stood whole at any
// moment. Its times can't prove that: a save may set them back, a file system may not keep
// them, and writes through a memory mapping change none. The second read runs beside the new
// slip's, where it costs next to nothing: the new slip's read, not the done slip's, sets the
// pace.
// On a thread of its own already, it reads without a read-ahead thread, in larger pieces:
// nothing waits for it. A small done slip (`readAhead` no) is read again when it is checked: a
// thread would cost more than the read.
class SecondReadOfDoneSlip {
  public:
    SecondReadOfDoneSlip(const ByteSource& doneSlip, ReadAhead readAhead) {
        const auto readAgain = [&doneSlip] {
            return digestOfSource(doneSlip, 4 * streamPieceBytes, ReadAhead::no);
        };
        digest_ = readAhead == ReadAhead::onThread ? startOnThread(readAgain)
                                                   : std::async(std::launch::deferred, readAgain);
    }

    // Raises if the done slip no longer holds the bytes its first read saw.
    void check(const StreamDigest& firstRead, const std::string& doneSlipName) {
        if (digest_.get() != firstRead) {
            raiseChangedWhileReading(doneSlipName);
        }
    }

  private:
    std::future<StreamDigest> digest_;
};

// The new slip's second read: the lines that `removed` leaves, encoded as the cleaned slip, the
// slip's ranges read one after the other, each proved to hold the bytes its first read saw.
void writeSurvivingLines(const ByteSource& newSlip, DetectedEncoding encoding,
                         const std::vector<ByteRange>& ranges,
                         const std::vector<StreamDigest>& digests, const LineBits& removed,
                         const ByteWriter& write, ReadAhead readAhead,
                         const std::string& newSlipName) {
    SlipEncoder encoder(write);
    SurvivingLineWriter survivors(removed, encoder);
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        if (decodeSlipStream(newSlip, encoding, survivors, ranges[k], readAhead) != digests[k]) {
            raiseChangedWhileReading(newSlipName);
        }
    }
    encoder.finish();
}

// The done slip read for its entries: a large one is read ahead on one thread and its entries
// inserted on another. One that names none is checked for marks lost to another encoding.
std::unique_ptr<DoneRead> readDoneSlip(const ByteSource& doneSlipSource,
                                       const MonitoredByteSource& doneSlip, ReadAhead readAhead,
                                       PassControl& watch, const std::string& doneSlipName) {
    DetectedEncoding doneEncoding = detectCounted(doneSlip, watch);
    std::unique_ptr<DoneRead> done =
        readInEncoding(doneSlip, doneEncoding, watch, [&](DetectedEncoding encoding) {
            auto read = std::make_unique<DoneRead>();
            ProcessedItemsReader reader(read->entryIds, read->entrySequence, doneSlipName,
                                        readAhead == ReadAhead::onThread);
            read->digest = decodeSlipStream(doneSlip, encoding, reader, {}, readAhead);
            reader.finish();
            read->longestEntry = reader.longestEntry();
            read->encoding = encoding;
            return read;
        });
    if (done->entrySequence.empty()) {
        // Read as it is, not counted: the pass's progress has no room for a third read.
        refuseLostMarks(doneSlipSource, done->encoding, doneSlipName);
    }
    return done;
}

// The new slip's part of a pass, once the done slip is read: the removals decided from its
// first read, and the cleaned slip written during that read (on a guess the removals prove) or
// after it.
class NewSlipPass {
  public:
    NewSlipPass(const DoneRead& done, const MonitoredByteSource& doneSlip, ReadAhead doneReadAhead,
                const ByteSource& newSlipSource, const MonitoredByteSource& newSlip,
                DetectedEncoding encoding, const CleanedSlipWriter& writeCleaned,
                const ConsolePrinter& print, const std::string& doneSlipName,
                const std::string& newSlipName, const ParallelReading& parallel, PassControl& watch)
        : done_(done), doneSlip_(doneSlip), doneReadAhead_(doneReadAhead),
          newSlipSource_(newSlipSource), newSlip_(newSlip), encoding_(encoding),
          writeCleaned_(writeCleaned), print_(print), doneSlipName_(doneSlipName),
          newSlipName_(newSlipName), parallel_(parallel), watch_(watch) {
        counts_.entries = done.entrySequence.size();
    }

    RemovalCounts run() {
        // Written during the first read where that is asked for and threads share the read,
        // the slip's encoding is settled, and its lines are short enough for chunks.
        const bool writeDuringRead =
            parallel_.writeDuringFirstRead == WritingDuringFirstRead::always ||
            (parallel_.writeDuringFirstRead == WritingDuringFirstRead::whereThreadsShareTheRead &&
             firstReadThreads(newSlip_, parallel_) >= 2);
        std::optional<std::vector<ByteRange>> chunks;
        if (writeDuringRead && !encoding_.provisional) {
            chunks =
                chunksOfWholeLines(newSlip_, encoding_, parallel_.chunkBytes,
                                   std::max<std::uint64_t>(16 * parallel_.chunkBytes, 16 << 20));
        }
        if (chunks) {
            writeDuringTheFirstRead(*chunks);
        } else {
            writeAfterTheFirstRead();
        }
        return counts_;
    }

  private:
    // With no entries there is no scan, so not even a malformed marked line can stop the pass.
    RemovedLines decide(MarkedLines found) {
        return done_.entrySequence.empty()
                   ? RemovedLines(found.lineCount)
                   : decideRemovals(done_.entryIds, done_.entrySequence, std::move(found), print_,
                                    newSlipName_, counts_, [&] { watch_.throwIfCancelled(); });
    }

    // The cleaned slip written from a second read of the new slip, range by range as the
    // first read saw them, with the done slip read again beside it.
    void writeAfterTheRead(const std::vector<ByteRange>& ranges,
                           const std::vector<StreamDigest>& digests, const LineBits& removed) {
        writeCleaned_([&](const ByteWriter& write) {
            SecondReadOfDoneSlip doneAgain(doneSlip_, doneReadAhead_);
            writeSurvivingLines(newSlip_, encoding_, ranges, digests, removed, write,
                                readAheadFor(newSlip_, parallel_), newSlipName_);
            doneAgain.check(done_.digest, doneSlipName_);
        });
    }

    // Chunk by chunk during the first read, on the guess; written again after it where the
    // removals decide otherwise.
    void writeDuringTheFirstRead(const std::vector<ByteRange>& chunks) {
        // The writing, on one thread, sets the pace: a few threads that read keep it fed, each
        // with about one chunk in flight; more only hold more memory.
        constexpr std::size_t mostWritingReaders = 8;
        const std::size_t threads =
            std::min(firstReadThreads(newSlip_, parallel_), mostWritingReaders);
        const ChunkedReading reading{parallel_.chunkBytes, threads,
                                     (threads + 2) * parallel_.chunkBytes};
        // Where the guess was wrong: the removals decided, and what each chunk's read saw.
        std::optional<RemovedLines> decided;
        std::vector<StreamDigest> digests;
        try {
            writeCleaned_([&](const ByteWriter& write) {
                GuessedSurvivors guess =
                    writeGuessedSurvivors(newSlip_, encoding_, chunks, done_.entryIds,
                                          done_.longestEntry, newSlipName_, reading, write, watch_);
                if (std::optional<RemovedLines> refuted = proveGuess(guess, chunks, threads)) {
                    decided.emplace(std::move(*refuted));
                    digests = std::move(guess.digests);
                    throw GuessRefuted();
                }
            });
            return;
        } catch (const GuessRefuted&) {
            // Written anew from a second read; nothing of the first writing is left.
        }
        watch_.expectMoreBytes(knownSize(newSlip_));
        writeAfterTheRead(chunks, digests, decided->lines());
    }

    // Decides the removals and proves the guess that the writing during the first read took:
    // raises where a slip changed meanwhile, and returns the removals where they left out other
    // lines than the guess did.
    std::optional<RemovedLines>
    proveGuess(GuessedSurvivors& guess, const std::vector<ByteRange>& chunks, std::size_t threads) {
        watch_.beginStage(PassStage::writingCleanedSlip);
        // Both slips are read again beside the decisions, each read starting once both first
        // reads have ended: a slip saved meanwhile differs from what they saw. These reads
        // don't count towards progress: the chunks' writes did.
        const MonitoredByteSource uncounted(newSlipSource_, watch_, false);
        std::future<std::vector<StreamDigest>> newAgain =
            startOnThread([&] { return digestsOfRanges(uncounted, chunks, threads); });
        SecondReadOfDoneSlip doneAgain(doneSlip_, doneReadAhead_);
        RemovedLines removed = decide(std::move(guess.found));
        if (guess.writeError) {
            std::rethrow_exception(guess.writeError);
        }
        if (newAgain.get() != guess.digests) {
            raiseChangedWhileReading(newSlipName_);
        }
        if (!(removed.lines() == guess.leftOut)) {
            return removed;
        }
        doneAgain.check(done_.digest, doneSlipName_);
        return std::nullopt;
    }

    void writeAfterTheFirstRead() {
        FirstRead firstRead =
            readInEncoding(newSlip_, encoding_, watch_, [&](DetectedEncoding guessed) {
                return findMarkedLines(newSlip_, guessed, done_.entryIds, done_.longestEntry,
                                       newSlipName_, parallel_);
            });
        const RemovedLines removed = decide(std::move(firstRead.found));
        // The second read stays on one thread, with read-ahead and the background flush beside
        // it. Spread over the first read's ranges, each thread writing its part of the cleaned
        // slip at its own offset, it is slower: a buffered write holds the file's inode lock, so
        // the writers queue and spin on it, and writing into the cache, not encoding, is what
        // that read waits for.
        watch_.beginStage(PassStage::writingCleanedSlip);
        writeAfterTheRead(firstRead.ranges, firstRead.digests, removed.lines());
    }

    const DoneRead& done_;
    const MonitoredByteSource& doneSlip_;
    const ReadAhead doneReadAhead_;
    const ByteSource& newSlipSource_;
    const MonitoredByteSource& newSlip_;
    DetectedEncoding encoding_; // settled by the first read where it was a guess
    const CleanedSlipWriter& writeCleaned_;
    const ConsolePrinter& print_;
    const std::string& doneSlipName_;
    const std::string& newSlipName_;
    const ParallelReading& parallel_;
    PassControl& watch_;
    RemovalCounts counts_;
};

} // namespace

RemovalCounts runRemovalPass(const ByteSource& doneSlipSource,
                             const std::function<const ByteSource&()>& openNewSlip,
                             const CleanedSlipWriter& writeCleaned, const ConsolePrinter& print,
                             const std::string& doneSlipName, const std::string& newSlipName,
                             const PassOptions& options, PassControl* control) {
    const ParallelReading& parallel = options.reading;
    PassControl uncontrolled;
    PassControl& watch = control != nullptr ? *control : uncontrolled;
    // Each slip is read twice; where the caller knows of no total, it grows by the new slip's
    // reads once it is opened.
    const bool estimated = watch.bytesExpected() != 0;
    if (!estimated) {
        watch.expectBytes(2 * knownSize(doneSlipSource));
    }
    watch.beginStage(PassStage::readingDoneSlip);
    const MonitoredByteSource doneSlip(doneSlipSource, watch);
    const ReadAhead doneReadAhead = readAheadFor(doneSlip, parallel);
    const std::unique_ptr<DoneRead> done =
        readDoneSlip(doneSlipSource, doneSlip, doneReadAhead, watch, doneSlipName);

    watch.beginStage(PassStage::findingItems);
    const ByteSource& newSlipSource = openNewSlip();
    if (!estimated) {
        watch.expectMoreBytes(2 * knownSize(newSlipSource));
    }
    const MonitoredByteSource newSlip(newSlipSource, watch);
    const DetectedEncoding encoding = detectCounted(newSlip, watch);
    return NewSlipPass(*done, doneSlip, doneReadAhead, newSlipSource, newSlip, encoding,
                       writeCleaned, print, doneSlipName, newSlipName, parallel, watch)
        .run();
}

void raiseChangedWhileReading(const std::string& slipName) {
    throw std::system_error(FileProblem::changedWhileReading, "cannot read " + slipName);
}

} // namespace slip_cleaning
