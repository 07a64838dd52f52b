// Scanning UTF-16 units for one unit, for the nth of them, or for units of one kind, several
// units at a time. Each kernel comes as a plain twin (64-bit words, or one unit at a time) and a
// fast one (SSE2, where the target has it); tests run both on the same inputs, so the plain one
// is built and checked even where the fast one is used.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// SSE2: GCC and Clang say so; MSVC has it on every x86-64 target, and says so of 32-bit ones.
#if SLIP_CLEANING_HAS_SSE2 || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define SLIP_CLEANING_HAS_SSE2 1
#include <emmintrin.h>
#else
#define SLIP_CLEANING_HAS_SSE2 0
#endif

namespace slip_cleaning::unit_scanning {

// The position of the first `unit` in data[from, size), or `size` when there is none; 4 units
// at a time in a 64-bit word.
inline std::size_t findUnitPlain(const char16_t* data, std::size_t size, std::size_t from,
                                 char16_t unit) {
    std::size_t i = from;
    const std::uint64_t wanted = 0x0001000100010001ULL * unit;
    constexpr std::uint64_t ones = 0x0001000100010001ULL;
    constexpr std::uint64_t highBits = 0x8000800080008000ULL;
    for (; i + 4 <= size; i += 4) {
        std::uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        const std::uint64_t diff = word ^ wanted; // a zero lane where the unit stands
        if (((diff - ones) & ~diff & highBits) != 0) {
            break;
        }
    }
    for (; i < size; ++i) {
        if (data[i] == unit) {
            return i;
        }
    }
    return size;
}

// As findUnitPlain, 8 units at a time with SSE2 where the target has it.
inline std::size_t findUnitFast(const char16_t* data, std::size_t size, std::size_t from,
                                char16_t unit) {
#if SLIP_CLEANING_HAS_SSE2
    std::size_t i = from;
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(unit));
    for (; i + 8 <= size; i += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const int equal = _mm_movemask_epi8(_mm_cmpeq_epi16(block, wanted));
        if (equal != 0) {
            return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(equal)) / 2);
        }
    }
    for (; i < size; ++i) {
        if (data[i] == unit) {
            return i;
        }
    }
    return size;
#else
    return findUnitPlain(data, size, from, unit);
#endif
}

// The number of bits set, in a few instructions: std::popcount is a library call where the
// target may lack the instruction.
inline std::size_t bitCount(std::uint32_t bits) {
    bits -= (bits >> 1) & 0x55555555U;
    bits = (bits & 0x33333333U) + ((bits >> 2) & 0x33333333U);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0FU;
    return (bits * 0x01010101U) >> 24;
}

// Where the `nth` (counting from 1; nth >= 1) `unit` of data[from, size) stands, or `size`
// when there are fewer; and how many of them there are up to there.
struct NthUnit {
    std::size_t position;
    std::size_t count;
};

inline NthUnit findNthUnitPlain(const char16_t* data, std::size_t size, std::size_t from,
                                char16_t unit, std::size_t nth) {
    std::size_t count = 0;
    for (std::size_t i = from; i < size; ++i) {
        if (data[i] == unit && ++count == nth) {
            return {i, count};
        }
    }
    return {size, count};
}

// As findNthUnitPlain, 32 units at a time with SSE2 where the target has it: the units found
// in a block are counted at once, and looked at one by one only in the block where the nth
// stands.
inline NthUnit findNthUnitFast(const char16_t* data, std::size_t size, std::size_t from,
                               char16_t unit, std::size_t nth) {
#if SLIP_CLEANING_HAS_SSE2
    std::size_t i = from;
    std::size_t count = 0;
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(unit));
    auto equalBytes = [&](std::size_t at) {
        return _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)),
                               wanted);
    };
    for (; i + 32 <= size; i += 32) {
        // One bit a unit: the 16-bit lanes' results packed into bytes.
        const auto low = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_packs_epi16(equalBytes(i), equalBytes(i + 8))));
        const auto high = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_packs_epi16(equalBytes(i + 16), equalBytes(i + 24))));
        std::uint32_t found = low | high << 16;
        const std::size_t inBlock = bitCount(found);
        if (count + inBlock >= nth && inBlock > 0) {
            for (;; found &= found - 1) {
                if (++count == nth) {
                    return {i + static_cast<std::size_t>(std::countr_zero(found)), count};
                }
            }
        }
        count += inBlock;
    }
    const NthUnit rest = findNthUnitPlain(data, size, i, unit, nth - count);
    return {rest.position, count + rest.count};
#else
    return findNthUnitPlain(data, size, from, unit, nth);
#endif
}

// Whether any unit, masked with `mask`, equals `pattern`, looking at every unit (no early
// exit, which would cost more than it saves).
inline bool anyUnitMatchingPlain(const char16_t* units, std::size_t count, std::uint16_t mask,
                                 std::uint16_t pattern) {
    bool found = false;
    for (std::size_t i = 0; i < count; ++i) {
        found = found || (units[i] & mask) == pattern;
    }
    return found;
}

// As anyUnitMatchingPlain, 8 units at a time with SSE2 where the target has it.
inline bool anyUnitMatchingFast(const char16_t* units, std::size_t count, std::uint16_t mask,
                                std::uint16_t pattern) {
#if SLIP_CLEANING_HAS_SSE2
    std::size_t i = 0;
    const __m128i masks = _mm_set1_epi16(static_cast<short>(mask));
    const __m128i patterns = _mm_set1_epi16(static_cast<short>(pattern));
    __m128i matches = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        matches = _mm_or_si128(matches, _mm_cmpeq_epi16(_mm_and_si128(block, masks), patterns));
    }
    return _mm_movemask_epi8(matches) != 0 ||
           anyUnitMatchingPlain(units + i, count - i, mask, pattern);
#else
    return anyUnitMatchingPlain(units, count, mask, pattern);
#endif
}

} // namespace slip_cleaning::unit_scanning

namespace slip_cleaning {

// The kernels the program uses.
inline std::size_t findUnit(const char16_t* data, std::size_t size, std::size_t from,
                            char16_t unit) {
    return unit_scanning::findUnitFast(data, size, from, unit);
}

inline unit_scanning::NthUnit findNthUnit(const char16_t* data, std::size_t size, std::size_t from,
                                          char16_t unit, std::size_t nth) {
    return unit_scanning::findNthUnitFast(data, size, from, unit, nth);
}

inline bool anyUnitMatching(const char16_t* units, std::size_t count, std::uint16_t mask,
                            std::uint16_t pattern) {
    return unit_scanning::anyUnitMatchingFast(units, count, mask, pattern);
}

} // namespace slip_cleaning
