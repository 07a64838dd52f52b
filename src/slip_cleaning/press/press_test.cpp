// The press as every front end runs it, without a window: its verdicts and warnings, the
// folder's lock, the word asked before someone's work is replaced, a press into a writer, and
// undo step by step.
#include "slip_cleaning/press/press.hpp"

#include "system_call_stand_in.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace slip_cleaning;
using test_support::readFileBytes;
using test_support::TemporaryFolder;
using test_support::withCall;
using test_support::writeFileBytes;

namespace {

using namespace std::chrono_literals;

// What a press told its front end.
class Heard : public PassObserver {
  public:
    void notFound(std::u16string_view entry) override { notFound_.emplace_back(entry); }
    void ready() override { ++ready_; }
    void waitingForLock(const std::filesystem::path& folder,
                        std::optional<std::chrono::milliseconds> longest) override {
        waits_.push_back(folder);
        longest_ = longest;
    }

    std::vector<std::u16string> notFound_;
    int ready_ = 0;
    std::vector<std::filesystem::path> waits_;
    std::optional<std::chrono::milliseconds> longest_;
};

// Another run holds every folder's lock.
const SystemCalls lockHeldElsewhere =
    withCall(&SystemCalls::lockForWriting, test_support::failing<int, EAGAIN, int>);

PressReport press(const PressRequest& request, Heard& heard) {
    PassControl control;
    return pressSlips(request, heard, control);
}

PressRequest requestFor(const SlipPaths& slips) {
    PressRequest request;
    request.slips = slips;
    request.replaceConfirmed = true; // the fixture's earlier cleaned slip is no press's
    return request;
}

// A done slip whose lines are `done`, beside the fixture's new slip.
struct VerdictCase {
    const char* name;
    std::vector<std::u16string> done; // none: the fixture's own
    PressEnding ending;
    PassVerdict verdict;
    bool mostNotFound = false;
};

class PressVerdicts : public testing::TestWithParam<VerdictCase> {};

TEST_P(PressVerdicts, SayWhatThePassDid) {
    const VerdictCase& each = GetParam();
    TemporaryFolder folder;
    const SlipPaths slips = test_support::writeItemSlips(folder.path(), 30);
    if (!each.done.empty()) {
        test_support::writeLines(slips.doneSlip, each.done);
    }
    Heard heard;
    const PressReport report = press(requestFor(slips), heard);
    EXPECT_EQ(report.ending, each.ending);
    EXPECT_EQ(report.verdict, each.verdict);
    ASSERT_TRUE(report.result);
    EXPECT_EQ(heard.ready_, 1);
    EXPECT_EQ(heard.notFound_.size(), report.result->counts.notFound);
    EXPECT_TRUE(report.weeksDiffer.empty()) << "one week's names";
    EXPECT_EQ(report.mostItemsNotFound, each.mostNotFound);
    EXPECT_FALSE(report.failure);
    EXPECT_NE(readFileBytes(slips.cleanedSlip), "the earlier cleaned slip");
}

INSTANTIATE_TEST_SUITE_P(
    Press, PressVerdicts,
    testing::Values(VerdictCase{"removed", {}, PressEnding::cleaned, PassVerdict::removed},
                    VerdictCase{"namesNoItems",
                                {u"Verwerkt", u"geen artikelen"},
                                PressEnding::cleaned,
                                PassVerdict::namesNoItems},
                    VerdictCase{"mostNotFound",
                                {u"Verwerkt", u"\u25A1|1|Omschrijving|4|8710000000000|",
                                 u"\u25A1|1|Omschrijving|4|1234567890123|",
                                 u"\u25A1|1|Omschrijving|4|1234567890124|"},
                                PressEnding::cleaned,
                                PassVerdict::removed,
                                true},
                    VerdictCase{"noneFound",
                                {u"\u25A1|1|Omschrijving|4|1234567890123|"},
                                PressEnding::cleaned,
                                PassVerdict::noneFound}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

// What a press refuses or can't do, each before the cleaned slip is touched.
TEST(Press, FailuresAreTypedAndWriteNothing) {
    TemporaryFolder folder;
    const SlipPaths slips = test_support::writeItemSlips(folder.path(), 30);
    struct Case {
        const char* name;
        SlipPaths slips;
        PassFailure kind;
    };
    test_support::writeLines(folder / "broken_GEDAAN.txt", {u"\u25A1|1|too few fields"});
    std::filesystem::copy_file(slips.newSlip, folder / "broken_NIEUW.txt");
    const Case cases[] = {
        {"the same file twice",
         {slips.newSlip, slips.newSlip, slips.cleanedSlip},
         PassFailure::notAPair},
        {"a missing new slip",
         {slips.doneSlip, folder / "gone_NIEUW.txt", slips.cleanedSlip},
         PassFailure::inputUnreadable},
        {"a marked line without its fields",
         {folder / "broken_GEDAAN.txt", folder / "broken_NIEUW.txt", slips.cleanedSlip},
         PassFailure::inputNotSlipText},
    };
    for (const Case& each : cases) {
        Heard heard;
        const PressReport report = press(requestFor(each.slips), heard);
        EXPECT_EQ(report.ending, PressEnding::failed) << each.name;
        ASSERT_TRUE(report.failure) << each.name;
        EXPECT_EQ(report.failure->kind, each.kind) << each.name << ": " << report.failure->message;
        EXPECT_FALSE(report.failure->message.empty()) << each.name;
        EXPECT_EQ(heard.ready_, 0) << each.name;
        EXPECT_EQ(readFileBytes(slips.cleanedSlip), "the earlier cleaned slip") << each.name;
    }
}

// Names of two weeks: items were removed, and the report warns of the weeks.
TEST(Press, SlipsOfTwoWeeksAreCleanedWithAWarning) {
    TemporaryFolder folder;
    const SlipPaths written = test_support::writeItemSlips(folder.path(), 30);
    const SlipPaths slips{folder / "Quorel EDI Week 50 2026-EDI-Pakbon_GEDAAN.txt",
                          folder / "Quorel EDI Week 51 2026-EDI-Pakbon_NIEUW.txt",
                          folder / "cleaned.txt"};
    std::filesystem::rename(written.doneSlip, slips.doneSlip);
    std::filesystem::rename(written.newSlip, slips.newSlip);
    Heard heard;
    const PressReport report = press(requestFor(slips), heard);
    EXPECT_EQ(report.verdict, PassVerdict::removed);
    EXPECT_NE(report.weeksDiffer.find("50"), std::string::npos) << report.weeksDiffer;
}

// Another run holds the folder's lock: the press waits as long as asked, then leaves the
// slips alone; a stop ends the wait at once.
TEST(Press, BusyFolderWaitsAsAskedThenLeavesTheSlips) {
    TemporaryFolder folder;
    const SlipPaths slips = test_support::writeItemSlips(folder.path(), 30);
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> wait;
        bool stopped;
        PressEnding ending;
        std::chrono::milliseconds waited;
        std::size_t waitsSaid;
    };
    const Case cases[] = {
        {"no wait", 0ms, false, PressEnding::failed, 0ms, 0},
        {"a short wait", 250ms, false, PressEnding::failed, 250ms, 1},
        {"as long as it takes, stopped", std::nullopt, true, PressEnding::cancelled, 0ms, 1},
    };
    for (const Case& each : cases) {
        PressRequest request = requestFor(slips);
        request.options.calls = &lockHeldElsewhere;
        request.lockWait = each.wait;
        Heard heard;
        PassControl control;
        std::thread stopper;
        if (each.stopped) {
            stopper = std::thread([&] {
                std::this_thread::sleep_for(150ms);
                control.requestCancel();
            });
        }
        const auto start = std::chrono::steady_clock::now();
        const PressReport report = pressSlips(request, heard, control);
        const auto took = std::chrono::steady_clock::now() - start;
        if (stopper.joinable()) {
            stopper.join();
        }
        EXPECT_EQ(report.ending, each.ending) << each.name;
        EXPECT_EQ(report.waited, each.waited) << each.name;
        EXPECT_EQ(report.cancelledWhileWaiting, each.stopped) << each.name;
        EXPECT_GE(took, each.waited) << each.name;
        ASSERT_EQ(heard.waits_.size(), each.waitsSaid) << each.name;
        if (each.waitsSaid > 0) {
            EXPECT_EQ(heard.waits_.front(), slips.cleanedSlip.parent_path()) << each.name;
            EXPECT_EQ(heard.longest_, each.wait) << each.name;
        }
        if (report.failure) {
            EXPECT_EQ(report.failure->kind, PassFailure::anotherRunBusy) << each.name;
        }
        EXPECT_EQ(readFileBytes(slips.cleanedSlip), "the earlier cleaned slip") << each.name;
    }
}

// A press into a writer (standard output, a dry run) writes the same bytes, takes no lock and
// leaves the cleaned slip's file alone.
TEST(Press, IntoAWriterGivesTheSameBytesAndTouchesNoFile) {
    TemporaryFolder folder;
    const SlipPaths slips = test_support::writeItemSlips(folder.path(), 30);
    std::string written;
    PressRequest request = requestFor(slips);
    request.replaceConfirmed = false; // nothing is replaced, so nothing is asked
    request.options.writeInto = [&](const std::uint8_t* bytes, std::size_t count) {
        written.append(reinterpret_cast<const char*>(bytes), count);
    };
    request.options.calls = &lockHeldElsewhere; // no lock is asked for
    Heard heard;
    const PressReport report = press(request, heard);
    EXPECT_EQ(report.ending, PressEnding::cleaned);
    EXPECT_EQ(readFileBytes(slips.cleanedSlip), "the earlier cleaned slip");
    EXPECT_FALSE(std::filesystem::exists(folder / lockFileName));
    Heard again;
    ASSERT_EQ(press(requestFor(slips), again).ending, PressEnding::cleaned);
    EXPECT_EQ(written, readFileBytes(slips.cleanedSlip));
}

// A slip changed moments ago may still be arriving: with a minimum age, the press waits for a
// later one, reading nothing.
TEST(Press, SlipStillArrivingWaits) {
    TemporaryFolder folder;
    const SlipPaths slips = test_support::writeItemSlips(folder.path(), 30);
    PressRequest request = requestFor(slips);
    request.minimumAge = 60s;
    Heard heard;
    const PressReport report = press(request, heard);
    EXPECT_EQ(report.ending, PressEnding::waiting);
    ASSERT_TRUE(report.arriving);
    EXPECT_EQ(heard.ready_, 0);
    EXPECT_EQ(readFileBytes(slips.cleanedSlip), "the earlier cleaned slip");
}

// What needs the file system's records of a press (extended attributes).
class PressWithRecords : public testing::Test {
  protected:
    void SetUp() override {
        // A pair pressed is known to be cleaned only where the file system keeps records.
        TemporaryFolder probeFolder;
        const SlipPaths probe = test_support::writeItemSlips(probeFolder.path(), 3);
        Heard heard;
        press(requestFor(probe), heard);
        if (!alreadyCleaned(probe)) {
            GTEST_SKIP() << "the temporary folder's file system keeps no records of a press";
        }
        slips_ = test_support::writeItemSlips(folder_.path(), 30);
    }
    // The new slip saved anew with other content, so that the next press writes another
    // cleaned slip.
    void saveNewSlip(int edition) const {
        std::this_thread::sleep_for(5ms);
        test_support::writeLines(
            slips_.newSlip,
            {u"Pakbon week 42", u"Editie " + std::u16string(edition, u'I'), u"Einde"});
    }
    TemporaryFolder folder_;
    SlipPaths slips_;
};

// A cleaned slip that holds what no press left there is replaced only once the operator
// agreed; it is kept for Undo all the same.
TEST_F(PressWithRecords, SomeonesWorkNeedsTheOperatorsWord) {
    PressRequest request{slips_};
    ASSERT_TRUE(pressNeedsConfirmation(request));
    Heard heard;
    EXPECT_EQ(press(request, heard).ending, PressEnding::confirmationNeeded);
    EXPECT_EQ(heard.ready_, 0);
    EXPECT_EQ(readFileBytes(slips_.cleanedSlip), "the earlier cleaned slip");

    request.replaceConfirmed = true;
    const PressReport report = press(request, heard);
    EXPECT_EQ(report.ending, PressEnding::cleaned);
    EXPECT_TRUE(report.canUndo);
    EXPECT_FALSE(pressNeedsConfirmation(PressRequest{slips_})) << "a press's own output";
    PassControl control;
    const UndoReport undone = undoPress(slips_.cleanedSlip, 0ms, heard, control);
    EXPECT_EQ(undone.ending, UndoEnding::undone) << undone.message;
    EXPECT_EQ(readFileBytes(slips_.cleanedSlip), "the earlier cleaned slip");
}

// The same slips pressed again: cleaned once more with a warning, or left alone where asked.
TEST_F(PressWithRecords, CleanedAlreadyIsSaidOrSkipped) {
    Heard heard;
    ASSERT_EQ(press(requestFor(slips_), heard).ending, PressEnding::cleaned);
    const PressReport again = press(requestFor(slips_), heard);
    EXPECT_EQ(again.ending, PressEnding::cleaned);
    EXPECT_TRUE(again.cleanedAlreadyAt);
    PressRequest skipping = requestFor(slips_);
    skipping.skipIfCleaned = true;
    const std::string before = readFileBytes(slips_.cleanedSlip);
    const PressReport skipped = press(skipping, heard);
    EXPECT_EQ(skipped.ending, PressEnding::skipped);
    EXPECT_TRUE(skipped.cleanedAlreadyAt);
    EXPECT_EQ(readFileBytes(slips_.cleanedSlip), before);
}

// Undo goes back one press at a time, says when there is more, refuses where nothing is kept,
// and leaves the slips alone while another run holds the folder.
TEST_F(PressWithRecords, UndoGoesBackPressByPress) {
    Heard heard;
    std::vector<std::string> versions{readFileBytes(slips_.cleanedSlip)};
    for (int edition = 1; edition <= 2; ++edition) {
        saveNewSlip(edition);
        ASSERT_TRUE(press(requestFor(slips_), heard).canUndo);
        versions.push_back(readFileBytes(slips_.cleanedSlip));
    }
    PassControl control;
    PassOptions elsewhere;
    elsewhere.calls = &lockHeldElsewhere;
    EXPECT_EQ(undoPress(slips_.cleanedSlip, 0ms, heard, control, elsewhere).ending,
              UndoEnding::busy);
    EXPECT_EQ(readFileBytes(slips_.cleanedSlip), versions[2]);
    struct Step {
        std::string back;
        bool more;
    };
    for (const Step& step : {Step{versions[1], true}, Step{versions[0], false}}) {
        const UndoReport undone = undoPress(slips_.cleanedSlip, 0ms, heard, control);
        ASSERT_EQ(undone.ending, UndoEnding::undone) << undone.message;
        EXPECT_EQ(undone.restored, slips_.cleanedSlip);
        EXPECT_EQ(undone.moreToUndo, step.more);
        EXPECT_EQ(readFileBytes(slips_.cleanedSlip), step.back);
    }
    const UndoReport nothing = undoPress(slips_.cleanedSlip, 0ms, heard, control);
    EXPECT_EQ(nothing.ending, UndoEnding::nothingToUndo);
    EXPECT_FALSE(nothing.message.empty());
}

} // namespace
