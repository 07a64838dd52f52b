// The unit-scanning kernels give what their plain twins give, at every offset.
#include "slip_cleaning/text/unit_scanning.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace slip_cleaning;

namespace {

// Builds 300 random texts from a fixed seed, so a failure repeats on the next run, and gives each
// to both twins of the three kernels. The plain twin's answer is the expected one. Moving the
// start through the text shifts where blocks begin and how long the tail is.
TEST(UnitScanning, FastAndPlainKernelsAgreeAtEveryOffset) {
    std::mt19937 random(17);
    // 0x0A00 is a line feed with its bytes swapped: a kernel that compared bytes instead of whole
    // units would confuse the two.
    const char16_t alphabet[] = {u'a', u'|', u'\n', u'\u25A1', 0xD800, 0xDC00, 0x0A00, 0xFFFF};
    for (int round = 0; round < 300; ++round) {
        // At most 69 units: two full blocks of 32 for findNthUnitFast and a tail of 5.
        std::u16string text(random() % 70, u'x');
        for (char16_t& unit : text) {
            if (random() % 5 == 0) {
                unit = alphabet[random() % std::size(alphabet)];
            }
        }
        for (char16_t wanted : alphabet) {
            for (std::size_t from = 0; from <= text.size(); ++from) {
                ASSERT_EQ(unit_scanning::findUnitFast(text.data(), text.size(), from, wanted),
                          unit_scanning::findUnitPlain(text.data(), text.size(), from, wanted))
                    << "round " << round << " from " << from;
            }
        }
        for (std::size_t from = 0; from <= text.size(); from += 1 + from / 8) {
            // The last value asks for more line feeds than a text can hold, so the position must
            // be the text's size and the count all the feeds from there on.
            for (std::size_t nth : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                    std::size_t{40}, std::size_t(-1)}) {
                const unit_scanning::NthUnit fast =
                    unit_scanning::findNthUnitFast(text.data(), text.size(), from, u'\n', nth);
                const unit_scanning::NthUnit plain =
                    unit_scanning::findNthUnitPlain(text.data(), text.size(), from, u'\n', nth);
                ASSERT_EQ(fast.position, plain.position) << "round " << round << " from " << from;
                ASSERT_EQ(fast.count, plain.count) << "round " << round << " from " << from;
            }
        }
        // The first pair matches any surrogate, as 0xDC00 & 0xF800 is 0xD800; the second is the
        // same test for units with swapped bytes.
        for (const auto& [mask, pattern] : {std::pair<std::uint16_t, std::uint16_t>{0xF800, 0xD800},
                                            {0x00F8, 0x00D8},
                                            {0xFFFF, u'|'}}) {
            for (std::size_t start = 0; start <= text.size(); ++start) {
                ASSERT_EQ(unit_scanning::anyUnitMatchingFast(text.data() + start,
                                                             text.size() - start, mask, pattern),
                          unit_scanning::anyUnitMatchingPlain(text.data() + start,
                                                              text.size() - start, mask, pattern));
            }
        }
    }
}

} // namespace
