// Slip text read as a stream: bytes in pieces, decoded into lines.
#include "slip_stream.hpp"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace slip_cleaning {

namespace {

// A checksum of a byte stream that does not depend on how the stream was cut into pieces:
// four lanes of 64-bit xor-multiply-rotate rounds over 32-byte blocks, the last partial block
// held until the end. Each round is a bijection of the lane for a given word and of the word
// for a given lane, so a single changed word always changes the digest.
class Checksum {
  public:
    void add(const std::uint8_t* bytes, std::size_t count) {
        byteCount_ += count;
        if (tailLength_ > 0) {
            const std::size_t take = std::min(blockSize - tailLength_, count);
            std::memcpy(tail_ + tailLength_, bytes, take);
            tailLength_ += take;
            bytes += take;
            count -= take;
            if (tailLength_ < blockSize) {
                return;
            }
            mixBlock(tail_);
            tailLength_ = 0;
        }
        for (; count >= blockSize; bytes += blockSize, count -= blockSize) {
            mixBlock(bytes);
        }
        std::memcpy(tail_, bytes, count);
        tailLength_ = count;
    }

    StreamDigest digest() const {
        Checksum last = *this;
        std::memset(last.tail_ + last.tailLength_, 0, blockSize - last.tailLength_);
        last.mixBlock(last.tail_);
        std::uint64_t hash = byteCount_ * prime1;
        for (std::uint64_t lane : last.lanes_) {
            hash = std::rotl(hash ^ (lane * prime2), 27) * prime1 + prime3;
        }
        hash ^= hash >> 33;
        hash *= prime2;
        hash ^= hash >> 29;
        return {byteCount_, hash};
    }

  private:
    static constexpr std::size_t blockSize = 32;
    static constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87ULL;
    static constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4FULL;
    static constexpr std::uint64_t prime3 = 0x165667B19E3779F9ULL;

    void mixBlock(const std::uint8_t* block) {
        for (int lane = 0; lane < 4; ++lane) {
            std::uint64_t word;
            std::memcpy(&word, block + 8 * lane, sizeof word);
            lanes_[lane] = std::rotl((lanes_[lane] ^ word) * prime1, 29);
        }
    }

    std::uint64_t lanes_[4] = {prime1 + prime2, prime2, 0, 0 - prime1};
    std::uint64_t byteCount_ = 0;
    std::uint8_t tail_[blockSize] = {};
    std::size_t tailLength_ = 0;
};

// The pieces of a range of a source, in order, each with room before it for the bytes that the
// decoder carries over, and the checksum of all the bytes handed out. Read where they are
// asked for, or ahead by a thread of its own, a few pieces at most, so that copying the bytes
// out of the file system's cache overlaps the decoding.
class PieceReader {
  public:
    static constexpr std::size_t room = 4; // writable bytes before each piece

    struct Piece {
        std::uint8_t* bytes;
        std::size_t size; // 0 once the range is read
    };

    PieceReader(const ByteSource& source, ByteRange range, std::size_t pieceBytes,
                ReadAhead readAhead)
        : source_(source), range_(range), pieceBytes_(pieceBytes), position_(range.begin) {
        const std::size_t buffers = readAhead == ReadAhead::onThread ? bufferCount : 1;
        for (std::size_t i = 0; i < buffers; ++i) {
            // As units, so that each piece is aligned for reading them where they stand.
            buffers_[i].storage.resize((room + pieceBytes) / 2 + 1);
        }
        if (buffers > 1) {
            try {
                thread_ = std::thread([this] { readAheadLoop(); });
            } catch (const std::system_error&) {
                // No thread to be had: read here.
            }
        }
    }

    ~PieceReader() {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stopping_ = true;
            }
            changed_.notify_all();
            thread_.join();
        }
    }
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    // The next piece; the one before may not be used any more. Raises the source's errors.
    Piece next() {
        if (!thread_.joinable()) {
            Buffer& buffer = buffers_[0];
            buffer.size = readPiece(buffer);
            return {buffer.data(), buffer.size};
        }
        std::unique_lock lock(mutex_);
        if (handedOut_) { // the piece handed out before is free again
            first_ = (first_ + 1) % bufferCount;
            --filled_;
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return filled_ > 0; });
        handedOut_ = true;
        Buffer& buffer = buffers_[first_];
        if (buffer.error) {
            std::rethrow_exception(buffer.error);
        }
        return {buffer.data(), buffer.size};
    }

    // What the pieces handed out held, and where the last one ended.
    StreamDigest digest() const { return checksum_.digest(); }
    std::uint64_t position() const { return position_; }

  private:
    static constexpr std::size_t bufferCount = 4;

    struct Buffer {
        std::vector<char16_t> storage;
        std::size_t size = 0;
        std::exception_ptr error;
        std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(storage.data()) + room; }
    };

    std::size_t readPiece(Buffer& buffer) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(pieceBytes_, range_.end - position_));
        const std::size_t got =
            wanted == 0 ? 0 : source_.readAt(position_, std::span(buffer.data(), wanted));
        position_ += got;
        checksum_.add(buffer.data(), got);
        return got;
    }

    // Fills the free buffers in order, until the range ends or reading fails.
    void readAheadLoop() {
        std::unique_lock lock(mutex_);
        for (std::size_t next = 0;; next = (next + 1) % bufferCount) {
            changed_.wait(lock, [&] { return filled_ < bufferCount || stopping_; });
            if (stopping_) {
                return;
            }
            lock.unlock();
            Buffer& buffer = buffers_[next];
            try {
                buffer.size = readPiece(buffer);
            } catch (...) {
                buffer.error = std::current_exception();
            }
            const bool last = buffer.size == 0 || buffer.error;
            lock.lock();
            ++filled_;
            changed_.notify_all();
            if (last) {
                return;
            }
        }
    }

    const ByteSource& source_;
    ByteRange range_;
    std::size_t pieceBytes_;
    std::uint64_t position_; // where the next read starts
    Checksum checksum_;
    Buffer buffers_[bufferCount];
    // Read ahead: buffers first_ .. first_ + filled_ - 1 hold pieces in order, the first of
    // them the one handed out, which stays as it is until the next is asked for.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t first_ = 0;
    std::size_t filled_ = 0;
    bool handedOut_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// Cuts units at `feed` and hands the lines to the visitor: the text to onText, and each run of
// line feeds in one call.
template <class OnText>
void emitLinesWith(const char16_t* units, std::size_t count, char16_t feed, LineVisitor& visitor,
                   OnText&& onText) {
    std::size_t start = 0;
    for (std::size_t at = findUnit(units, count, 0, feed); at < count;
         at = findUnit(units, count, start, feed)) {
        if (at > start) {
            onText(units + start, at - start);
        }
        std::size_t run = at + 1;
        while (run < count && units[run] == feed) {
            ++run;
        }
        visitor.lineEnds(run - at);
        start = run;
    }
    if (count > start) {
        onText(units + start, count - start);
    }
}

// Pieces of `largest` bytes, or fewer for a source that holds fewer (an even number, so that
// the units of big-endian text stay aligned).
std::size_t pieceBytesFor(const ByteSource& source, std::size_t largest) {
    const std::uint64_t hint = source.sizeHint();
    const std::uint64_t wanted = hint >= largest ? largest : std::max<std::uint64_t>(hint + 2, 64);
    return static_cast<std::size_t>(wanted) & ~std::size_t{1};
}

// Hands decoded units to the visitor, cut at line feeds.
void emitLines(const char16_t* units, std::size_t count, LineVisitor& visitor) {
    emitLinesWith(units, count, lineFeed, visitor, [&](const char16_t* text, std::size_t length) {
        visitor.lineText(text, length);
    });
}

// Turns UTF-16 bytes in the other byte order into units and tells whether any is a surrogate,
// in one loop that the compiler turns into vector instructions.
bool swapUnits(const std::uint8_t* bytes, std::size_t count, char16_t* out) {
    unsigned surrogates = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t unit;
        std::memcpy(&unit, bytes + 2 * i, 2);
        unit = static_cast<std::uint16_t>((unit << 8) | (unit >> 8));
        out[i] = static_cast<char16_t>(unit);
        surrogates |= (unit & 0xF800) == 0xD800 ? 1u : 0u;
    }
    return surrogates != 0;
}

bool anySurrogate(const char16_t* units, std::size_t count) {
    return anyUnitMatching(units, count, 0xF800, 0xD800);
}

bool anySurrogateInFileOrder(const char16_t* units, std::size_t count) {
    return anyUnitMatching(units, count, 0x00F8, 0x00D8);
}

// As emitLines, for units in big-endian file order on a little-endian machine.
void emitLinesInFileOrder(const char16_t* units, std::size_t count, LineVisitor& visitor) {
    emitLinesWith(units, count, inFileOrder(lineFeed), visitor,
                  [&](const char16_t* text, std::size_t length) {
                      visitor.lineTextInFileOrder(text, length);
                  });
}

// How many bytes at the end of `bytes` start a UTF-8 sequence that continues in the next
// piece.
std::size_t incompleteUtf8Tail(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t back = 1; back <= 3 && back <= count; ++back) {
        const std::uint8_t byte = bytes[count - back];
        if (byte < 0x80) {
            return 0;
        }
        if (byte >= 0xC0) {
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            return length > back ? back : 0;
        }
    }
    return 0;
}

} // namespace

void LineVisitor::lineTextInFileOrder(const char16_t* units, std::size_t count) {
    char16_t turned[512];
    while (count > 0) {
        const std::size_t run = std::min(count, std::size(turned));
        for (std::size_t i = 0; i < run; ++i) {
            turned[i] = inFileOrder(units[i]);
        }
        lineText(turned, run);
        units += run;
        count -= run;
    }
}

std::size_t MemoryByteSource::readAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (offset >= bytes_.size()) {
        return 0;
    }
    const std::size_t count = std::min({out.size(), bytes_.size() - offset, piece_});
    std::memcpy(out.data(), bytes_.data() + offset, count);
    return count;
}

DetectedEncoding detectStreamEncoding(const ByteSource& source) {
    std::vector<std::uint8_t> piece(pieceBytesFor(source, 64 * 1024));
    std::vector<std::uint8_t> opening; // the first three bytes, for the marks
    bool lineFeed = false;
    bool zero = false;
    std::uint64_t offset = 0;
    for (std::size_t got; !zero && (got = source.readAt(offset, piece)) > 0; offset += got) {
        for (std::size_t i = 0; i < got && opening.size() < 3; ++i) {
            opening.push_back(piece[i]);
        }
        zero = std::memchr(piece.data(), 0x00, got) != nullptr;
        lineFeed = lineFeed || std::memchr(piece.data(), 0x0A, got) != nullptr;
    }
    const DetectedEncoding byMark = detectEncoding(opening);
    if (byMark.markBytes > 0) {
        return byMark;
    }
    return {!zero && lineFeed ? SlipEncoding::utf8 : SlipEncoding::utf16BigEndian, 0};
}

StreamDigest decodeSlipStream(const ByteSource& source, DetectedEncoding encoding,
                              LineVisitor& visitor, ByteRange range, ReadAhead readAhead) {
    const bool utf8 = encoding.encoding == SlipEncoding::utf8;
    const bool swap = (encoding.encoding == SlipEncoding::utf16BigEndian) !=
                      (std::endian::native == std::endian::big);
    const bool toSourceEnd = range.end == ByteRange::unbounded;
    const std::size_t pieceBytes = pieceBytesFor(source, streamPieceBytes);
    PieceReader pieces(source, range, pieceBytes, readAhead);
    // Left uninitialised: big-endian text never touches it, so it takes no memory then.
    const std::unique_ptr<char16_t[]> decoded(new char16_t[pieceBytes + 4]);
    char16_t* const units = decoded.get();
    std::uint8_t carriedBytes[PieceReader::room]; // an unfinished unit or sequence
    std::size_t carried = 0;
    std::uint64_t carriedFrom = range.begin; // where they stand in the stream
    std::size_t markLeft = range.begin == 0 ? encoding.markBytes : 0;
    bool holdingHigh = false; // UTF-16: a high surrogate waits for the next unit
    char16_t heldHigh = 0;
    bool lineOpen = false; // the last unit handed on was not a line feed

    for (;;) {
        const PieceReader::Piece piece = pieces.next();
        const std::size_t got = piece.size;
        // The carried bytes go just before the piece.
        std::uint8_t* const raw = piece.bytes - carried;
        std::memcpy(raw, carriedBytes, carried);
        // A range that stops before the source's end is decoded as if more text followed.
        const bool atEnd = got == 0 && toSourceEnd;
        std::uint8_t* bytes = raw;
        std::size_t available = carried + got;
        std::uint64_t offset = carriedFrom;
        const std::size_t skip = std::min(markLeft, available);
        markLeft -= skip;
        bytes += skip;
        available -= skip;
        offset += skip;

        std::size_t unitCount = 0;
        std::size_t keep = 0; // bytes carried into the next piece
        const auto* fileUnits = reinterpret_cast<const char16_t*>(bytes); // even offsets only
        if (swap && encoding.encoding == SlipEncoding::utf16BigEndian && !holdingHigh &&
            reinterpret_cast<std::uintptr_t>(bytes) % alignof(char16_t) == 0 &&
            !(atEnd && available % 2 == 1) && !anySurrogateInFileOrder(fileUnits, available / 2)) {
            // Big-endian text without surrogates on a little-endian machine, the usual case:
            // the units go to the visitor as they stand.
            emitLinesInFileOrder(fileUnits, available / 2, visitor);
            if (available >= 2) {
                lineOpen = fileUnits[available / 2 - 1] != inFileOrder(lineFeed);
            }
            keep = available % 2;
        } else if (utf8) {
            keep = atEnd ? 0 : incompleteUtf8Tail(bytes, available);
            try {
                unitCount = decodeUtf8Units(bytes, available - keep, offset, units);
            } catch (const NotSlipText& error) {
                source.raiseNotText(error);
            }
        } else {
            if (holdingHigh) {
                units[unitCount++] = heldHigh;
                holdingHigh = false;
            }
            const std::size_t whole = available / 2;
            bool surrogates = unitCount > 0; // a held high surrogate
            if (swap) {
                surrogates = swapUnits(bytes, whole, units + unitCount) || surrogates;
            } else {
                std::memcpy(units + unitCount, bytes, 2 * whole);
                surrogates = anySurrogate(units + unitCount, whole) || surrogates;
            }
            unitCount += whole;
            keep = available % 2;
            if (atEnd && keep == 1) {
                units[unitCount++] = replacementCharacter; // a single byte left over
                keep = 0;
            }
            if (surrogates) {
                if (!atEnd && unitCount > 0 && units[unitCount - 1] >= 0xD800 &&
                    units[unitCount - 1] <= 0xDBFF) {
                    heldHigh = units[--unitCount];
                    holdingHigh = true;
                }
                replaceUnpairedSurrogates(units, unitCount);
            }
        }
        if (unitCount > 0) {
            emitLines(units, unitCount, visitor);
            lineOpen = units[unitCount - 1] != lineFeed;
        }
        if (atEnd) {
            visitor.lineEnd();
            return pieces.digest();
        }
        if (got == 0) {
            StreamDigest digest = pieces.digest();
            digest.endsAtLineEnd =
                pieces.position() == range.end && keep == 0 && !holdingHigh && !lineOpen;
            return digest;
        }
        std::memcpy(carriedBytes, bytes + available - keep, keep);
        carried = keep;
        carriedFrom = offset + available - keep;
    }
}

std::vector<ByteRange> rangesOfWholeLines(const ByteSource& source, DetectedEncoding encoding,
                                          std::size_t parts) {
    const std::uint64_t size = source.sizeHint();
    std::vector<ByteRange> ranges{ByteRange{}};
    if (size == std::uint64_t(-1) || parts < 2) {
        return ranges;
    }
    const bool utf8 = encoding.encoding == SlipEncoding::utf8;
    const bool bigEndian = encoding.encoding == SlipEncoding::utf16BigEndian;
    // A UTF-8 line feed is one byte wherever it stands; a UTF-16 one is a unit at an even offset.
    const std::size_t feedBytes = utf8 ? 1 : 2;
    std::vector<std::uint8_t> window(1 << 20);
    for (std::size_t part = 1; part < parts; ++part) {
        std::uint64_t from =
            std::max<std::uint64_t>({size / parts * part, ranges.back().begin, encoding.markBytes});
        from += from % feedBytes; // UTF-16 units stand at even offsets
        std::size_t got = 0;
        while (got < window.size()) { // a source may hand out fewer bytes than asked
            const std::size_t more = source.readAt(from + got, std::span(window).subspan(got));
            if (more == 0) {
                break;
            }
            got += more;
        }
        for (std::size_t i = 0; i + feedBytes <= got; i += feedBytes) {
            const bool feed = utf8 ? window[i] == 0x0A
                                   : window[i + (bigEndian ? 1 : 0)] == 0x0A &&
                                         window[i + (bigEndian ? 0 : 1)] == 0x00;
            if (feed) {
                const std::uint64_t cut = from + i + feedBytes;
                ranges.back().end = cut;
                ranges.push_back({cut, ByteRange::unbounded});
                break;
            }
        }
    }
    return ranges;
}

void SlipEncoder::put(const char16_t* units, std::size_t count) {
    while (count > 0) {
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
            write_(block_.get(), filled_);
            filled_ = 0;
        }
    }
}

void SlipEncoder::putInFileOrder(const char16_t* units, std::size_t count) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(units);
    std::size_t left = 2 * count;
    while (left > 0) {
        const std::size_t run = std::min(left, blockSize - filled_);
        std::memcpy(block_.get() + filled_, bytes, run);
        filled_ += run;
        bytes += run;
        left -= run;
        if (filled_ == blockSize) {
            write_(block_.get(), filled_);
            filled_ = 0;
        }
    }
}

void SlipEncoder::startLine() {
    if (!firstLine_) {
        const char16_t feed = lineFeed;
        put(&feed, 1);
    }
    firstLine_ = false;
}

void SlipEncoder::startLines(std::size_t count) {
    if (count > 0 && firstLine_) {
        firstLine_ = false;
        --count;
    }
    while (count > 0) {
        const std::size_t run = std::min(count, (blockSize - filled_) / 2);
        for (std::size_t k = 0; k < run; ++k) {
            block_[filled_ + 2 * k] = 0x00;
            block_[filled_ + 2 * k + 1] = static_cast<std::uint8_t>(lineFeed);
        }
        filled_ += 2 * run;
        count -= run;
        if (filled_ == blockSize) {
            write_(block_.get(), filled_);
            filled_ = 0;
        }
    }
}

void SlipEncoder::finish() {
    if (filled_ > 0) {
        write_(block_.get(), filled_);
        filled_ = 0;
    }
}

} // namespace slip_cleaning
