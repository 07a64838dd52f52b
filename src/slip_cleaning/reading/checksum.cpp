// The secret that keys the checksums of a slip's reads.
#include "slip_cleaning/reading/checksum.hpp"

#include "slip_cleaning/platform/system_facts.hpp"

#include <array>
#include <cerrno>
#include <system_error>

namespace slip_cleaning {

namespace {

std::array<std::uint8_t, checksumSecretSize> randomSecret() {
    std::array<std::uint8_t, checksumSecretSize> secret{};
    // At most 256 bytes come in one call, which the secret's size stays within.
    static_assert(checksumSecretSize <= 256);
    if (fillWithEntropy(secret) != 0) {
        throw std::system_error(errno, systemErrors(),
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
