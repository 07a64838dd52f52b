// Reading a range of a byte source in pieces, with a checksum of what was read, for the stream
// decoder.
#pragma once

#include "slip_cleaning/reading/byte_source.hpp"
#include "slip_cleaning/reading/checksum.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace slip_cleaning {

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
            // As units, so that each piece is aligned for reading them where they stand; left
            // uninitialised, as each byte is written before it is read.
            buffers_[i].storage.reset(new char16_t[(room + pieceBytes) / 2 + 1]);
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
        std::unique_ptr<char16_t[]> storage;
        std::size_t size = 0;
        std::exception_ptr error;
        std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(storage.get()) + room; }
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

// Pieces of `largest` bytes, or fewer for a source that holds fewer (an even number, so that
// the units of big-endian text stay aligned).
inline std::size_t pieceBytesFor(const ByteSource& source, std::size_t largest) {
    const std::uint64_t hint = source.sizeHint();
    const std::uint64_t wanted = hint >= largest ? largest : std::max<std::uint64_t>(hint + 2, 64);
    return static_cast<std::size_t>(wanted) & ~std::size_t{1};
}

// What reading `range` of the source sees now: the digest a decoding read of it gives, without
// the decoding.
inline StreamDigest digestOfRange(const ByteSource& source, ByteRange range, std::size_t largest,
                                  ReadAhead readAhead) {
    PieceReader pieces(source, range, pieceBytesFor(source, largest), readAhead);
    while (pieces.next().size != 0) {
    }
    return pieces.digest();
}

// What reading the whole source, from its start, sees now.
inline StreamDigest digestOfSource(const ByteSource& source, std::size_t largest,
                                   ReadAhead readAhead) {
    return digestOfRange(source, {}, largest, readAhead);
}

} // namespace slip_cleaning
