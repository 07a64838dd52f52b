// Whether a slip may still be arriving: the judgement on its times, through a clock the test
// sets, and the slips' own times as the file system keeps them.
#include "slip_cleaning/operations/operations.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

TEST(ArrivingSlips, ASlipIsArrivingWhileItChangedLessThanTheMinimumAgeAgo) {
    const Clock::time_point now = Clock::now();
    struct Case {
        const char* what;
        Clock::duration changedBefore; // how long before now the slip changed
        std::chrono::milliseconds minimumAge;
        bool arriving;
    };
    for (const Case& c : {
             Case{"changed this instant", 0s, 10s, true},
             Case{"changed a moment short of the age", 9999ms, 10s, true},
             Case{"stood still exactly the age", 10s, 10s, false},
             Case{"stood still an hour", 1h, 10s, false},
             Case{"no minimum age", 0s, 0ms, false},
             // Another machine's clock (a share's) a little ahead: changed moments ago there.
             Case{"a few seconds ahead of the clock", -3s, 10s, true},
             // Far ahead is a wrong clock, not an upload that never ends.
             Case{"a day ahead of the clock", -24h, 10s, false},
         }) {
        EXPECT_EQ(slip_cleaning::mayStillBeArriving(now - c.changedBefore, now, c.minimumAge),
                  c.arriving)
            << c.what;
    }
}

// The slips' modification and change times decide, whichever is later: a copy that keeps the
// original's modification time is seen arriving by its change time. A slip that is not there
// is the pass's to report.
TEST(ArrivingSlips, TheLaterOfTheSlipsTimesDecides) {
    test_support::TemporaryFolder work;
    const slip_cleaning::SlipPaths paths = test_support::writeItemSlips(work.path(), 3);
    // As `cp -p` leaves it: modified a week ago, changed (copied in) just now.
    std::filesystem::last_write_time(paths.newSlip,
                                     std::filesystem::last_write_time(paths.newSlip) - 168h);
    const Clock::time_point now = Clock::now();
    const std::optional<slip_cleaning::ArrivingSlip> arriving =
        slip_cleaning::slipStillArriving(paths, 60s, now);
    ASSERT_TRUE(arriving.has_value());
    EXPECT_EQ(arriving->slip, paths.newSlip) << "its times were set last: it changed last";
    EXPECT_FALSE(slip_cleaning::slipStillArriving(paths, 60s, now + 61s).has_value());
    EXPECT_FALSE(slip_cleaning::slipStillArriving(paths, 0s, now).has_value());

    std::filesystem::remove(paths.doneSlip);
    const std::optional<slip_cleaning::ArrivingSlip> onlyNew =
        slip_cleaning::slipStillArriving(paths, 60s, now);
    ASSERT_TRUE(onlyNew.has_value()) << "the new slip's change time is now";
    EXPECT_EQ(onlyNew->slip, paths.newSlip);
    std::filesystem::remove(paths.newSlip);
    EXPECT_FALSE(slip_cleaning::slipStillArriving(paths, 60s, now).has_value());
}

} // namespace
