// A checksum of what a read of a slip saw.
#pragma once

#include "slip_cleaning/reading/byte_source.hpp"

#include <cstddef>
#include <cstdint>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace slip_cleaning {

// The secret that keys every checksum this process makes: random bytes from the system, made
// once. A second read is proved to see the first read's bytes by their checksums; without a
// secret, someone who may write a slip could edit it during a pass and add bytes that give
// the old checksum back, and the pass would take a slip that no longer exists for unchanged.
// Raises std::system_error if the system gives no random bytes.
inline constexpr std::size_t checksumSecretSize = 192;
const std::uint8_t* checksumSecret();

// A checksum of a byte stream that does not depend on how the stream was cut into pieces:
// XXH3 keyed with the process's secret, and the number of bytes.
class Checksum {
  public:
    Checksum() { XXH3_64bits_reset_withSecret(&state_, checksumSecret(), checksumSecretSize); }

    void add(const std::uint8_t* bytes, std::size_t count) {
        XXH3_64bits_update(&state_, bytes, count);
        byteCount_ += count;
    }

    StreamDigest digest() const { return {byteCount_, XXH3_64bits_digest(&state_)}; }

  private:
    XXH3_state_t state_;
    std::uint64_t byteCount_ = 0;
};

} // namespace slip_cleaning
