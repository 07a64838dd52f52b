// A checksum of what a read of a slip saw.
#pragma once

#include "slip_cleaning/reading/byte_source.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace slip_cleaning {

// A checksum of a byte stream that does not depend on how the stream was cut into pieces:
// eight lanes of 64-bit xor-multiply-rotate rounds over 64-byte blocks, the last partial block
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
            mixBlock(lanes_, tail_);
            tailLength_ = 0;
        }
        // The lanes are worked on as locals: kept in the object, each round would store them
        // and load them back, as the bytes read may alias them. Eight of them, so that the
        // rounds' multiplications overlap (with four, a block waited for the one before).
        std::uint64_t lanes[laneCount];
        std::memcpy(lanes, lanes_, sizeof lanes);
        for (; count >= blockSize; bytes += blockSize, count -= blockSize) {
            mixBlock(lanes, bytes);
        }
        std::memcpy(lanes_, lanes, sizeof lanes);
        std::memcpy(tail_, bytes, count);
        tailLength_ = count;
    }

    StreamDigest digest() const {
        Checksum last = *this;
        std::memset(last.tail_ + last.tailLength_, 0, blockSize - last.tailLength_);
        mixBlock(last.lanes_, last.tail_);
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
    static constexpr std::size_t laneCount = 8;
    static constexpr std::size_t blockSize = 8 * laneCount;
    static constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87ULL;
    static constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4FULL;
    static constexpr std::uint64_t prime3 = 0x165667B19E3779F9ULL;

    static void mixBlock(std::uint64_t (&lanes)[laneCount], const std::uint8_t* block) {
        for (std::size_t lane = 0; lane < laneCount; ++lane) {
            std::uint64_t word;
            std::memcpy(&word, block + 8 * lane, sizeof word);
            lanes[lane] = std::rotl((lanes[lane] ^ word) * prime1, 29);
        }
    }

    std::uint64_t lanes_[laneCount] = {prime1 + prime2, prime2, 0, 0 - prime1,
                                       prime1,          prime3, 1, 0 - prime2};
    std::uint64_t byteCount_ = 0;
    std::uint8_t tail_[blockSize] = {};
    std::size_t tailLength_ = 0;
};

} // namespace slip_cleaning
