// Scanning UTF-16 units for one unit, or for units of one kind, several units at a time. Each
// kernel comes as a plain twin (64-bit words, or one unit at a time) and a fast one (SSE2,
// where the target has it); tests run both on the same inputs, so the plain one is built and
// checked even where the fast one is used.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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
#if defined(__SSE2__)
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
#if defined(__SSE2__)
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

inline bool anyUnitMatching(const char16_t* units, std::size_t count, std::uint16_t mask,
                            std::uint16_t pattern) {
    return unit_scanning::anyUnitMatchingFast(units, count, mask, pattern);
}

} // namespace slip_cleaning
