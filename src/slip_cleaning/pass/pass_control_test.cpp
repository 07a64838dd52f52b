// Following and stopping a pass: its progress only grows and ends at a thousand thousandths,
// and a pass stopped at any point writes nothing, while one stopped too late ends cleaned.
#include "slip_cleaning/files/cleaned_record.hpp"
#include "slip_cleaning/pass/joining_thread.hpp"
#include "slip_cleaning/pass/removal_pass.hpp"

#include "system_call_stand_in.hpp"
#include "test_support.hpp"

using test_support::withCall;

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace slip_cleaning;
using test_support::readFileBytes;
using test_support::TemporaryFolder;
using test_support::writeFileBytes;

namespace {

SlipPaths writeSlips(const std::filesystem::path& folder, std::size_t items) {
    return test_support::writeItemSlips(folder, items);
}

const ConsolePrinter ignoreLines = [](std::u16string_view) {};

// What a pass that nobody stops writes for `paths`.
std::string cleanedBytesOf(const SlipPaths& paths) {
    const std::string earlier = readFileBytes(paths.cleanedSlip);
    cleanPackingSlip(paths, ignoreLines);
    std::string cleaned = readFileBytes(paths.cleanedSlip);
    writeFileBytes(paths.cleanedSlip, earlier);
    return cleaned;
}

const std::vector<std::string> slipNames{"week.txt", "week_GEDAAN.txt", "week_NIEUW.txt"};

// The files in a folder but the earlier cleaned slips that a pass keeps for an undo: a stopped
// pass leaves no file of its own, and what a finished one leaves is those alone.
std::vector<std::string> besidesKeptEarlier(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& name) {
        return keptVersionNumber("week.txt", name).has_value();
    });
    return names;
}

// A slip large enough to be read by several threads, with read-ahead, in many pieces.
class LargePass : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new TemporaryFolder;
        paths_ = writeSlips(folder_->path(), 80'000);
        expected_ = new std::string(cleanedBytesOf(paths_));
    }
    static void TearDownTestSuite() {
        delete expected_;
        delete folder_;
    }
    void TearDown() override { writeFileBytes(paths_.cleanedSlip, "the earlier cleaned slip"); }

    static TemporaryFolder* folder_;
    static SlipPaths paths_;
    static std::string* expected_;
};
TemporaryFolder* LargePass::folder_ = nullptr;
SlipPaths LargePass::paths_;
std::string* LargePass::expected_ = nullptr;

TEST_F(LargePass, ProgressOnlyGrowsAndEndsAtAThousandOnceWritten) {
    ASSERT_GT(std::filesystem::file_size(paths_.newSlip),
              2 * ParallelReading{}.leastBytesPerThread);
    std::mutex seenLock;
    std::vector<PassProgress> seen;
    PassControl control([&](const PassProgress& progress) {
        std::lock_guard lock(seenLock);
        seen.push_back(progress);
    });
    const PassResult result = cleanPackingSlip(paths_, ignoreLines, &control);

    EXPECT_EQ(result.outcome, PassOutcome::cleaned);
    EXPECT_EQ(readFileBytes(paths_.cleanedSlip), *expected_) << "progress changed the slip";
    ASSERT_GT(seen.size(), 100U) << "a pass of this size reports often";
    EXPECT_EQ(seen.front().stage, PassStage::readingDoneSlip);
    EXPECT_EQ(seen.back().stage, PassStage::writingCleanedSlip);
    EXPECT_EQ(seen.back().perMille, 1000);
    bool sawFinding = false;
    for (std::size_t k = 1; k < seen.size(); ++k) {
        EXPECT_GE(seen[k].perMille, seen[k - 1].perMille) << "report " << k;
        EXPECT_GE(seen[k].stage, seen[k - 1].stage) << "report " << k;
        EXPECT_LE(seen[k].perMille, 1000);
        sawFinding = sawFinding || seen[k].stage == PassStage::findingItems;
        if (k + 1 < seen.size()) {
            EXPECT_LT(seen[k].perMille, 1000) << "a thousand before the slip was in place";
        }
    }
    EXPECT_TRUE(sawFinding);
    // The bytes the pass reads match what it expected: the bar moves evenly to its end.
    EXPECT_GE(seen[seen.size() - 2].perMille, 990);
}

// A stop asked for at a known point of the pass: as a stage begins, or once it is so far.
struct StopPoint {
    const char* name;
    PassStage stage;
    int perMille; // -1: as the stage begins
};

void PrintTo(const StopPoint& point, std::ostream* os) {
    *os << point.name;
}

class StoppedPass : public LargePass, public testing::WithParamInterface<StopPoint> {};

TEST_P(StoppedPass, WritesNothingAndLeavesNoFile) {
    const StopPoint point = GetParam();
    for (const bool unnamedFiles : test_support::temporaryFileWays()) {
        SCOPED_TRACE(unnamedFiles ? "unnamed temporary file" : "named temporary file");
        const SystemCalls calls = test_support::makingUnnamedFiles(unnamedFiles);
        PassControl* self = nullptr;
        std::atomic<bool> asked{false};
        PassControl control([&](const PassProgress& progress) {
            if (progress.stage == point.stage &&
                (point.perMille < 0 || progress.perMille >= point.perMille)) {
                asked = true;
                self->requestCancel();
            }
        });
        self = &control;
        std::vector<std::u16string> lines;
        const PassResult result = cleanPackingSlip(
            paths_, [&](std::u16string_view line) { lines.emplace_back(line); }, &control, calls);

        ASSERT_TRUE(asked);
        EXPECT_EQ(result.outcome, PassOutcome::cancelled);
        EXPECT_EQ(readFileBytes(paths_.cleanedSlip), "the earlier cleaned slip");
        EXPECT_EQ(besidesKeptEarlier(folder_->entries()), slipNames);
        EXPECT_TRUE(lines.empty() || lines.back() != readyLine) << "a stopped pass is not ready";
        EXPECT_EQ(result.cleanedSlip, paths_.cleanedSlip);
    }
}

INSTANTIATE_TEST_SUITE_P(
    AtEachStage, StoppedPass,
    testing::Values(StopPoint{"AsTheDoneSlipIsRead", PassStage::readingDoneSlip, -1},
                    StopPoint{"InTheDoneSlip", PassStage::readingDoneSlip, 30},
                    StopPoint{"AsTheItemsAreFound", PassStage::findingItems, -1},
                    StopPoint{"InTheNewSlipsFirstRead", PassStage::findingItems, 250},
                    StopPoint{"AsTheCleanedSlipIsWritten", PassStage::writingCleanedSlip, -1},
                    StopPoint{"InTheWrite", PassStage::writingCleanedSlip, 700},
                    StopPoint{"AtTheWritesEnd", PassStage::writingCleanedSlip, 999}),
    [](const testing::TestParamInfo<StopPoint>& info) { return info.param.name; });

TEST_F(LargePass, StopAskedForBeforeTheStartReadsNothing) {
    PassControl control;
    control.requestCancel();
    const PassResult result = cleanPackingSlip(paths_, ignoreLines, &control);
    EXPECT_EQ(result.outcome, PassOutcome::cancelled);
    EXPECT_EQ(control.bytesDone(), 0U);
    EXPECT_EQ(readFileBytes(paths_.cleanedSlip), "the earlier cleaned slip");
}

// The stop and the rename racing: asked for while the new file is flushed, it still keeps the
// earlier cleaned slip; asked for as the rename is made, it comes too late, and the pass ends
// cleaned with the whole slip in place.
std::atomic<PassControl*> racingControl{nullptr};

int stopThenSync(int fd) {
    if (PassControl* control = racingControl.exchange(nullptr)) {
        control->requestCancel();
    }
    return standardSystemCalls().syncToDevice(fd);
}

int stopThenRename(int fromFolder, const char* from, int toFolder, const char* to) {
    if (PassControl* control = racingControl.exchange(nullptr)) {
        control->requestCancel();
    }
    return standardSystemCalls().renameFile(fromFolder, from, toFolder, to);
}

TEST_F(LargePass, StopRacingTheRename) {
    {
        PassControl control;
        racingControl = &control;
        EXPECT_EQ(cleanPackingSlip(paths_, ignoreLines, &control,
                                   withCall(&SystemCalls::syncToDevice, &stopThenSync))
                      .outcome,
                  PassOutcome::cancelled);
        EXPECT_EQ(readFileBytes(paths_.cleanedSlip), "the earlier cleaned slip");
        EXPECT_EQ(besidesKeptEarlier(folder_->entries()), slipNames);
    }
    {
        PassControl control;
        racingControl = &control;
        const PassResult result = cleanPackingSlip(
            paths_, ignoreLines, &control, withCall(&SystemCalls::renameFile, &stopThenRename));
        EXPECT_TRUE(control.cancelRequested());
        EXPECT_EQ(result.outcome, PassOutcome::cleaned) << "the rename was already made";
        EXPECT_EQ(readFileBytes(paths_.cleanedSlip), *expected_);
        EXPECT_EQ(besidesKeptEarlier(folder_->entries()), slipNames);
    }
}

// Deciding the removals is stopped too, not only reading: a done slip of many entries that the
// new slip doesn't hold, stopped at the first "Not found" line, prints a few thousand more at
// most and never starts the write.
TEST(StoppedScan, StopsBetweenEntries) {
    std::u16string done;
    for (int k = 0; k < 100'000; ++k) {
        done += u"\u25A1|1|x|4|" + std::u16string(1, u'a' + k % 26) + [&] {
            const std::string n = std::to_string(k);
            return std::u16string(n.begin(), n.end());
        }() + u"|\n";
    }
    const std::string doneBytes = test_support::withMark(done);
    const std::string freshBytes = test_support::withMark(u"a\n\u25A1|1|x|4|zzz|\nb");
    const MemoryByteSource doneSlip(doneBytes);
    const MemoryByteSource newSlip(freshBytes);
    PassControl control;
    std::size_t printed = 0;
    bool wrote = false;
    EXPECT_THROW(runRemovalPass(
                     doneSlip, [&]() -> const ByteSource& { return newSlip; },
                     [&](const auto&) { wrote = true; },
                     [&](std::u16string_view) {
                         ++printed;
                         control.requestCancel();
                     },
                     "done slip", "new slip", {}, &control),
                 PassCancelled);
    EXPECT_FALSE(wrote);
    EXPECT_GE(printed, 1U);
    EXPECT_LT(printed, 20'000U);
}

// Presses stopped at random moments: every other one from another thread after a random
// wait, as a window's Cancel comes; the others as the pass reaches a random point of its
// progress (some never come, and those passes must end cleaned). Each ends cancelled with the
// earlier cleaned slip as it was, or cleaned with the whole slip; never a leftover, never a
// slip in between.
TEST(StoppedPasses, ThousandStopsAtRandomMomentsLeaveNoTrace) {
    const TemporaryFolder folder;
    const SlipPaths paths = writeSlips(folder.path(), 3'000);
    const std::string expected = cleanedBytesOf(paths);
    const auto started = std::chrono::steady_clock::now();
    cleanPackingSlip(paths, ignoreLines);
    const auto passTime = std::chrono::steady_clock::now() - started;
    writeFileBytes(paths.cleanedSlip, "the earlier cleaned slip");

    std::mt19937 random(42);
    for (int press = 0; press < 1000; ++press) {
        const bool fromAnotherThread = press % 2 == 0;
        const int stopAt = std::uniform_int_distribution<int>(0, 1100)(random); // thousandths
        PassControl* self = nullptr;
        PassControl control([&](const PassProgress& progress) {
            if (!fromAnotherThread && progress.perMille >= stopAt) {
                self->requestCancel();
            }
        });
        self = &control;
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
            passTime * std::uniform_real_distribution<double>(0.0, 1.3)(random));
        JoiningThread stopper([&] {
            if (fromAnotherThread) {
                std::this_thread::sleep_for(delay);
                control.requestCancel();
            }
        });
        const PassResult result = cleanPackingSlip(paths, ignoreLines, &control);
        stopper.join();
        const std::string now = readFileBytes(paths.cleanedSlip);
        // A point the pass reaches comes before the rename, so the stop is in time; one past
        // a thousand never comes. (The last report before the end is 990 or more, but how
        // much more depends on the slips' sizes.)
        if (!fromAnotherThread && (stopAt < 990 || stopAt >= 1000)) {
            ASSERT_EQ(result.outcome, stopAt < 990 ? PassOutcome::cancelled : PassOutcome::cleaned)
                << "press " << press << ", stop at " << stopAt;
        }
        if (result.outcome == PassOutcome::cancelled) {
            ASSERT_EQ(now, "the earlier cleaned slip") << "press " << press;
        } else {
            ASSERT_EQ(now, expected) << "press " << press;
            writeFileBytes(paths.cleanedSlip, "the earlier cleaned slip");
        }
        ASSERT_EQ(besidesKeptEarlier(folder.entries()), slipNames) << "press " << press;
    }
}

} // namespace
