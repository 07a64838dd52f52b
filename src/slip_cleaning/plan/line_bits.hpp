// A set of a slip's lines as one bit a line.
#pragma once

#include "slip_cleaning/text/line_index.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace slip_cleaning {

// Lines 0 .. count() - 1, each in the set or not: the lines that the removals take out, or
// that a writer left out.
class LineBits {
  public:
    LineBits() = default;
    explicit LineBits(std::size_t count)
        : words_((count + 63) / 64, 0), count_(static_cast<LineIndex>(count)) {}

    LineIndex count() const { return count_; }
    bool has(LineIndex line) const { return (words_[line / 64] >> (line % 64) & 1) != 0; }
    void add(LineIndex line) { words_[line / 64] |= std::uint64_t{1} << (line % 64); }

    // The first line from `line` on that is in the set, or count() if none is.
    LineIndex firstInFrom(LineIndex line) const { return firstFrom(line, 0); }
    // The first line from `line` on that is not in the set, or count() if none is.
    LineIndex firstOutFrom(LineIndex line) const { return firstFrom(line, ~std::uint64_t{0}); }

    // The lines of `more` follow this set's lines: the set grows by more.count() lines. The
    // caller keeps the total within the line limit.
    void append(const LineBits& more) {
        const std::size_t shift = count_ % 64;
        const std::size_t total = static_cast<std::size_t>(count_) + more.count_;
        if (shift == 0) {
            words_.insert(words_.end(), more.words_.begin(), more.words_.end());
        } else {
            words_.resize((total + 63) / 64, 0);
            std::size_t at = count_ / 64;
            for (const std::uint64_t word : more.words_) {
                words_[at] |= word << shift;
                if (++at < words_.size()) {
                    words_[at] |= word >> (64 - shift);
                }
            }
        }
        words_.resize((total + 63) / 64);
        count_ = static_cast<LineIndex>(total);
    }

    // The same lines of the same count: bits past count() are never set.
    bool operator==(const LineBits&) const = default;

    // The words, for asking the processor to fetch them ahead.
    const std::uint64_t* wordOf(LineIndex line) const { return &words_[line / 64]; }

  private:
    LineIndex firstFrom(LineIndex line, std::uint64_t flip) const {
        if (line >= count_) {
            return count_;
        }
        std::size_t word = line / 64;
        std::uint64_t bits = (words_[word] ^ flip) & (~std::uint64_t{0} << (line % 64));
        while (bits == 0) {
            if (++word == words_.size()) {
                return count_;
            }
            bits = words_[word] ^ flip;
        }
        const std::uint64_t found = word * 64 + static_cast<std::uint64_t>(std::countr_zero(bits));
        return found < count_ ? static_cast<LineIndex>(found) : count_;
    }

    std::vector<std::uint64_t> words_;
    LineIndex count_ = 0;
};

} // namespace slip_cleaning
