// Writing the cleaned slip during the new slip's first read: the bytes that writing it after the
// read gives, written once where the guess holds and once more where the removals decide
// otherwise; a slip changed after its first read caught; errors in the order a read before
// writing meets them.
#include "slip_cleaning/files/cleaned_record.hpp"
#include "slip_cleaning/operations/operations.hpp"
#include "slip_cleaning/pass/removal_pass.hpp"
#include "slip_cleaning/platform/system_calls.hpp"

#include "reference/reference_model.hpp"
#include "system_call_stand_in.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

using namespace slip_cleaning;
using test_support::item;
using test_support::Lines;
using test_support::readFileBytes;
using test_support::slip;
using test_support::TemporaryFolder;
using test_support::writeFileBytes;

namespace {

std::u16string numberText(std::size_t k) {
    const std::string digits = std::to_string(k);
    return std::u16string(digits.begin(), digits.end());
}

// A slip of `groups` three-line groups, the marked line of group k carrying "g<k>".
Lines groupSlip(std::size_t groups) {
    Lines lines{u"Pakbon"};
    for (std::size_t k = 0; k < groups; ++k) {
        const std::u16string number(numberText(k));
        lines.push_back(u"Regel " + number);
        lines.push_back(item(u"g" + number));
        lines.push_back(u"Aantal " + number);
    }
    lines.push_back(u"Einde");
    return lines;
}

Lines doneSlipOf(std::initializer_list<std::u16string_view> items) {
    Lines lines{u"Verwerkt"};
    for (std::u16string_view gtin : items) {
        lines.push_back(item(gtin));
    }
    return lines;
}

// The pass in memory, written during the first read to a writer that starts over at each call.
struct GuessedPass {
    slip_reference::PassOutcome outcome;
    int writings = 0; // how often the cleaned slip was begun
};

GuessedPass passWritingDuringFirstRead(const std::string& done, const ByteSource& fresh,
                                       std::uint64_t chunk, std::size_t threads,
                                       const ByteWriter& alsoWrite = {}) {
    GuessedPass pass;
    const MemoryByteSource doneSlip(done);
    std::string cleaned;
    try {
        runRemovalPass(
            doneSlip, [&]() -> const ByteSource& { return fresh; },
            [&](const std::function<void(const ByteWriter&)>& produce) {
                ++pass.writings;
                cleaned.clear();
                produce([&](const std::uint8_t* bytes, std::size_t count) {
                    if (alsoWrite) {
                        alsoWrite(bytes, count);
                    }
                    cleaned.append(reinterpret_cast<const char*>(bytes), count);
                });
            },
            [&](std::u16string_view line) { pass.outcome.consoleLines.emplace_back(line); },
            slip_reference::doneSlipName, slip_reference::newSlipName,
            PassOptions{.reading = {threads, 1, WritingDuringFirstRead::always, chunk}});
        pass.outcome.cleanedBytes = cleaned;
    } catch (const std::exception& error) {
        pass.outcome.error = error.what();
    }
    return pass;
}

struct GuessCase {
    const char* name;
    Lines done;
    Lines fresh;
    bool guessHolds; // written once, during the first read
};

void PrintTo(const GuessCase& c, std::ostream* os) {
    *os << c.name;
}

class GuessedWriting : public testing::TestWithParam<GuessCase> {};

// Chunks of a line or less up to the whole slip, on one thread and on several: every line of
// a group meets a chunk's start or end somewhere.
TEST_P(GuessedWriting, WritesWhatWritingAfterTheReadWrites) {
    const GuessCase& c = GetParam();
    const std::string done = slip(c.done);
    const std::string fresh = slip(c.fresh);
    const slip_reference::PassOutcome expected = slip_reference::realPass(done, fresh);
    for (std::uint64_t chunk : {1, 5, 40, 97, 1 << 20}) {
        for (std::size_t threads : {1, 3}) {
            const MemoryByteSource freshSlip(fresh);
            const GuessedPass pass = passWritingDuringFirstRead(done, freshSlip, chunk, threads);
            EXPECT_EQ(pass.outcome, expected) << "chunks of " << chunk << ", " << threads;
            if (expected.error.empty()) {
                EXPECT_EQ(pass.writings, c.guessHolds ? 1 : 2)
                    << "chunks of " << chunk << ", " << threads << " threads";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Slips, GuessedWriting,
    testing::Values(
        GuessCase{"GroupsOneAfterTheOther", doneSlipOf({u"g0", u"g3", u"g4", u"g9", u"g39"}),
                  groupSlip(40), true},
        GuessCase{"NoEntryFound", doneSlipOf({u"x"}), groupSlip(12), true},
        GuessCase{"EntryListedTwice", doneSlipOf({u"g5", u"g5", u"g6"}), groupSlip(12), true},
        // The scan removes the lower group and skips the line above it: the upper one stays.
        GuessCase{"SameEntryTwoLinesApart",
                  doneSlipOf({u"a"}),
                  {u"kop", u"boven", item(u"a"), u"tussen", item(u"a"), u"onder", u"einde"},
                  false},
        // The second entry's group takes the line above the first entry's group.
        GuessCase{"TwoEntriesSharingALine",
                  doneSlipOf({u"a", u"b"}),
                  {u"kop", u"boven", item(u"a"), u"tussen", item(u"b"), u"onder", u"einde"},
                  false},
        GuessCase{"MatchOnTheLastLine",
                  doneSlipOf({u"g1"}),
                  {u"kop", u"boven", item(u"g0"), u"onder", item(u"g1")},
                  true},
        GuessCase{"EmptyLinesAndAFinalLineFeed",
                  doneSlipOf({u"a"}),
                  {u"", u"", u"boven", item(u"a"), u"", u"", u"", u""},
                  true}),
    [](const testing::TestParamInfo<GuessCase>& info) { return info.param.name; });

// A source that serves other bytes, of the same length, once `switchAt` is set.
class SwitchingSource final : public ByteSource {
  public:
    SwitchingSource(std::string before, std::string after)
        : before_(std::move(before)), after_(std::move(after)) {}

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        const std::string& bytes = switched ? after_ : before_;
        if (offset >= bytes.size()) {
            return 0;
        }
        const std::size_t count = std::min<std::size_t>(out.size(), bytes.size() - offset);
        std::memcpy(out.data(), bytes.data() + offset, count);
        return count;
    }
    std::uint64_t sizeHint() const override { return before_.size(); }

    std::atomic<bool> switched{false};

  private:
    std::string before_;
    std::string after_;
};

// A slip saved once the first read has read all of it, with its length kept: the second read,
// which proves what the first saw, catches it, and nothing is written.
TEST(GuessedWriting, SlipChangedAfterItsFirstReadIsCaught) {
    const std::string done = slip(doneSlipOf({u"g2"}));
    Lines changed = groupSlip(30);
    changed[20][0] = u'X'; // one unit of one line, far from the removed group
    const std::string fresh = slip(groupSlip(30));
    const std::size_t cleanedSize = slip_reference::realPass(done, fresh).cleanedBytes->size();
    for (std::uint64_t chunk : {7, 1 << 20}) {
        for (std::size_t threads : {1, 3}) {
            SwitchingSource source(fresh, slip(changed));
            std::size_t written = 0;
            // Its last bytes go out once every chunk was read.
            const GuessedPass pass = passWritingDuringFirstRead(
                done, source, chunk, threads, [&](const std::uint8_t*, std::size_t count) {
                    written += count;
                    if (written == cleanedSize) {
                        source.switched = true;
                    }
                });
            EXPECT_TRUE(source.switched);
            EXPECT_EQ(pass.outcome.error,
                      "cannot read " + slip_reference::newSlipName +
                          ": the file changed while it was being read; run again once it is saved")
                << "chunks of " << chunk << ", " << threads << " threads";
            EXPECT_FALSE(pass.outcome.cleanedBytes.has_value());
        }
    }
}

// The slip is read whole before an error that writing met is raised: an error the read or the
// removals meet comes first, as when the slip is written after the read.
TEST(GuessedWriting, AWriteErrorComesAfterTheSlipsErrors) {
    const std::string done = slip(doneSlipOf({u"g1"}));
    Lines malformed = groupSlip(40);
    malformed[100] = u"\u25A1|1|kort"; // a marked line without an item field, far down
    const auto diskFull = [](const std::uint8_t*, std::size_t) {
        throw std::system_error(ENOSPC, std::generic_category(), "write file 'cleaned'");
    };
    const std::string brokenBytes = slip(malformed);
    const std::string wholeBytes = slip(groupSlip(40));
    for (std::uint64_t chunk : {7, 1 << 20}) {
        for (std::size_t threads : {1, 3}) {
            const MemoryByteSource broken(brokenBytes);
            EXPECT_EQ(
                passWritingDuringFirstRead(done, broken, chunk, threads, diskFull).outcome.error,
                slip_reference::realPass(done, brokenBytes).error);
            const MemoryByteSource whole(wholeBytes);
            EXPECT_EQ(
                passWritingDuringFirstRead(done, whole, chunk, threads, diskFull).outcome.error,
                "write file 'cleaned': No space left on device");
        }
    }
}

// How many temporary files the passes began: each writing of a cleaned slip begins one.
std::atomic<int> temporaryFilesBegun{0};
int countedOpenUnnamed(int folder) {
    ++temporaryFilesBegun;
    return standardSystemCalls().openUnnamed(folder);
}

// Through files, on a slip large enough for threads to share its read: written once during the
// first read where the guess holds; where it is wrong, written anew with the bytes of writing
// after the read, and nothing of the first writing stays behind.
TEST(GuessedWriting, AFileWrittenAgainLeavesOnlyTheCleanedSlip) {
    TemporaryFolder folder;
    const SlipPaths paths{folder / "week_GEDAAN.txt", folder / "week_NIEUW.txt",
                          folder / "week.txt"};
    Lines done{u"Verwerkt"};
    for (std::size_t k = 0; k < 300'000; k += 3) {
        done.push_back(item(u"g" + numberText(k)));
    }
    writeFileBytes(paths.doneSlip, slip(done));
    const SystemCalls counting =
        test_support::withCall(&SystemCalls::openUnnamed, &countedOpenUnnamed);
    for (bool guessHolds : {true, false}) {
        Lines fresh = groupSlip(300'000);
        if (!guessHolds) {
            // Two marked lines of one entry two lines apart, in the middle of the slip.
            fresh[450'002] = item(u"g3");
            fresh[450'004] = item(u"g3");
        }
        const std::string freshBytes = slip(fresh);
        writeFileBytes(paths.newSlip, freshBytes);
        writeFileBytes(paths.cleanedSlip, "the earlier cleaned slip");
        ASSERT_GE(freshBytes.size(), 2 * ParallelReading{}.leastBytesPerThread)
            << "threads share the read";
        const slip_reference::PassOutcome expected =
            slip_reference::realPass(slip(done), freshBytes);
        ASSERT_TRUE(expected.cleanedBytes.has_value()) << expected.error;

        temporaryFilesBegun = 0;
        const PassResult result = cleanPackingSlip(
            paths, [](std::u16string_view) {}, nullptr, counting);
        EXPECT_EQ(result.outcome, PassOutcome::cleaned);
        EXPECT_EQ(readFileBytes(paths.cleanedSlip), *expected.cleanedBytes) << guessHolds;
        EXPECT_EQ(temporaryFilesBegun.load(), guessHolds ? 1 : 2);
        std::vector<std::string> names;
        std::size_t kept = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            const std::string name = entry.path().filename().string();
            if (keptVersionNumber("week.txt", name)) {
                ++kept;
                std::filesystem::remove(entry.path());
            } else {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names,
                  (std::vector<std::string>{"week.txt", "week_GEDAAN.txt", "week_NIEUW.txt"}));
        EXPECT_EQ(kept, 1U) << "the earlier cleaned slip, kept for an undo";
    }
}

} // namespace
