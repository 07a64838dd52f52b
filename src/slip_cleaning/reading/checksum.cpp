// The secret that keys the checksums of a slip's reads.
#include "slip_cleaning/reading/checksum.hpp"

#include <array>
#include <cerrno>
#include <system_error>
#include <unistd.h>
#if __has_include(<sys/random.h>)
#include <sys/random.h> // getentropy on macOS
#endif

namespace slip_cleaning {

namespace {

std::array<std::uint8_t, checksumSecretSize> randomSecret() {
    std::array<std::uint8_t, checksumSecretSize> secret{};
    // getentropy gives at most 256 bytes a call, which the secret's size stays within.
    static_assert(checksumSecretSize <= 256);
    if (::getentropy(secret.data(), secret.size()) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot get random bytes to check the slips' reads with");
    }
    return secret;
}

} // namespace

const std::uint8_t* checksumSecret() {
    static const std::array<std::uint8_t, checksumSecretSize> secret = randomSecret();
    return secret.data();
}

} // namespace slip_cleaning
