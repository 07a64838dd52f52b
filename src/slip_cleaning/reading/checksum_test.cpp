// The checksum that tells the two reads of a slip apart: it depends on the bytes, not on how
// they were cut into pieces.
#include "slip_cleaning/reading/checksum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace slip_cleaning;

namespace {

TEST(Checksum, DependsOnTheBytesNotOnHowTheyWereCut) {
    std::mt19937 random(5);
    std::vector<std::uint8_t> bytes(1000);
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    auto digestOf = [](const std::vector<std::uint8_t>& data, std::size_t cut, std::size_t step) {
        Checksum checksum;
        checksum.add(data.data(), cut);
        for (std::size_t at = cut; at < data.size(); at += step) {
            checksum.add(data.data() + at, std::min(step, data.size() - at));
        }
        return checksum.digest();
    };
    const StreamDigest whole = digestOf(bytes, bytes.size(), 1);
    for (std::size_t cut = 0; cut <= 130; ++cut) {
        for (std::size_t step : {1, 7, 64, 65, 300}) {
            ASSERT_EQ(digestOf(bytes, cut, step), whole) << "cut " << cut << " step " << step;
        }
    }
    // Any one byte changed, or one byte less, changes it.
    for (std::size_t at = 0; at < bytes.size(); at += 37) {
        std::vector<std::uint8_t> changed = bytes;
        changed[at] ^= 0x40;
        EXPECT_NE(digestOf(changed, at, 64).checksum, whole.checksum) << "byte " << at;
    }
    std::vector<std::uint8_t> shorter(bytes.begin(), bytes.end() - 1);
    EXPECT_NE(digestOf(shorter, 0, 64), whole);
}

// The checksum is keyed with the process's random secret: what it gives for some bytes can't be
// computed, so no edit can be made to give the same checksum as the bytes it replaced.
TEST(Checksum, IsKeyedWithTheProcesssSecret) {
    const std::uint8_t* secret = checksumSecret();
    EXPECT_EQ(secret, checksumSecret()) << "one secret a process: both reads use it";
    EXPECT_FALSE(std::all_of(secret, secret + checksumSecretSize,
                             [&](std::uint8_t byte) { return byte == secret[0]; }));
    const std::vector<std::uint8_t> bytes(100, 'x');
    Checksum keyed;
    keyed.add(bytes.data(), bytes.size());
    EXPECT_NE(keyed.digest().checksum, XXH3_64bits(bytes.data(), bytes.size()));
    EXPECT_NE(keyed.digest().checksum, XXH3_64bits_withSecret(bytes.data(), bytes.size(),
                                                              XXH3_kSecret, sizeof XXH3_kSecret));
}

} // namespace
