// Which pair of a folder a press cleans: the newest not cleaned, the one in view while it is
// there and none once it is gone, week folders, next week's folder, copies beside a pair.
#include "slip_cleaning/press/pair_choice.hpp"

#include "slip_cleaning/operations/operations.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

using namespace slip_cleaning;
using test_support::TemporaryFolder;

namespace {

const ConsolePrinter ignoreLines = [](std::u16string_view) {};

// A pair named `name` in `folder`, its new slip saved `minutesAgo`.
SlipPaths writePair(const std::filesystem::path& folder, const std::string& name, int minutesAgo) {
    std::filesystem::create_directories(folder);
    const SlipPaths written = test_support::writeItemSlips(folder, 6);
    const SlipPaths pair{folder / (name + "_GEDAAN.txt"), folder / (name + "_NIEUW.txt"),
                         folder / (name + ".txt")};
    std::filesystem::rename(written.doneSlip, pair.doneSlip);
    std::filesystem::rename(written.newSlip, pair.newSlip);
    std::filesystem::remove(written.cleanedSlip);
    std::filesystem::last_write_time(pair.newSlip, std::filesystem::file_time_type::clock::now() -
                                                       std::chrono::minutes(minutesAgo));
    return pair;
}

// Whether a cleaned pair is known to be cleaned: its file system keeps a
// pass's records (Wine's keeps none).
bool keepsRecords() {
    TemporaryFolder probe;
    const SlipPaths pair = writePair(probe.path(), "probe", 0);
    cleanPackingSlip(pair, ignoreLines);
    return alreadyCleaned(pair).has_value();
}

std::string chosenName(const FolderChoice& choice) {
    return choice.chosenPair() != nullptr ? choice.chosenPair()->pair.name : std::string();
}

// Three weeks in one folder, some cleaned, and the pair in view.
struct ChoiceCase {
    const char* name;
    std::vector<std::string> cleaned;
    std::string keep;
    std::string chosen;   // "" for none
    std::string vanished; // the pair in view that is gone, if any
};

class PairChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(PairChoice, ChoosesAsTheOperatorExpects) {
    const ChoiceCase& each = GetParam();
    if (!each.cleaned.empty() && !keepsRecords()) {
        GTEST_SKIP() << "the temporary folder's file system keeps no records of a pass";
    }
    TemporaryFolder folder;
    std::map<std::string, SlipPaths> pairs;
    for (const auto& [name, age] : {std::pair{"W50", 30}, {"W51", 20}, {"W52", 10}}) {
        pairs[name] = writePair(folder.path(), name, age);
    }
    for (const std::string& name : each.cleaned) {
        cleanPackingSlip(pairs[name], ignoreLines);
    }
    const FolderChoice choice = choosePair(folder.path(), each.keep);
    EXPECT_EQ(choice.pairs.size(), 3U) << "every pair is offered";
    EXPECT_EQ(chosenName(choice), each.chosen);
    EXPECT_EQ(choice.vanishedPair, each.vanished);
    EXPECT_FALSE(choice.pairsInSubfolders);
}

INSTANTIATE_TEST_SUITE_P(
    Folder, PairChoice,
    testing::Values(ChoiceCase{"newestFirst", {}, "", "W52", ""},
                    ChoiceCase{"newestNotCleaned", {"W52"}, "", "W51", ""},
                    ChoiceCase{"pairInViewStays", {"W52"}, "W52", "W52", ""},
                    ChoiceCase{"pairInViewGoneChoosesNone", {}, "W49", "", "W49"},
                    ChoiceCase{"allCleanedNewest", {"W50", "W51", "W52"}, "", "W52", ""}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// One folder a week: the folder above offers the weeks' pairs; a week's folder whose one pair is
// cleaned names the folder beside it that holds next week's.
TEST(PairChoiceOfWeeks, WeekFoldersAndNextWeek) {
    TemporaryFolder pakbonnen;
    const SlipPaths week41 = writePair(pakbonnen / "Week 41", "Quorel EDI Week 41 2026", 20);
    writePair(pakbonnen / "Week 42", "Quorel EDI Week 42 2026", 10);

    const FolderChoice above = choosePair(pakbonnen.path());
    EXPECT_TRUE(above.pairsInSubfolders);
    EXPECT_EQ(above.pairs.size(), 2U);
    EXPECT_EQ(chosenName(above), "Week 42/Quorel EDI Week 42 2026");
    EXPECT_TRUE(above.nextWeekFolder.empty());

    EXPECT_TRUE(choosePair(pakbonnen / "Week 41").nextWeekFolder.empty()) << "not cleaned yet";
    if (!keepsRecords()) {
        GTEST_SKIP() << "the temporary folder's file system keeps no records of a pass";
    }
    cleanPackingSlip(week41, ignoreLines);
    const FolderChoice lastWeek = choosePair(pakbonnen / "Week 41");
    EXPECT_EQ(chosenName(lastWeek), "Quorel EDI Week 41 2026");
    EXPECT_EQ(lastWeek.nextWeekFolder, pakbonnen / "Week 42");
    EXPECT_FALSE(lastWeek.chosenPair()->cleanedSlipChanged);

    // Its cleaned slip edited by hand: not cleaned as it stands, and said apart from a pair
    // never cleaned.
    {
        std::ofstream edit(week41.cleanedSlip, std::ios::binary | std::ios::app);
        edit << "a note by hand";
    }
    const FolderChoice edited = choosePair(pakbonnen / "Week 41");
    ASSERT_NE(edited.chosenPair(), nullptr);
    EXPECT_FALSE(edited.chosenPair()->cleanedAt);
    EXPECT_TRUE(edited.chosenPair()->cleanedSlipChanged);
    EXPECT_FALSE(choosePair(pakbonnen / "Week 42").chosenPair()->cleanedSlipChanged)
        << "never cleaned: nothing there to have changed";
}

// A copy saved before the pair's new slip is named beside the pair and not read, and one saved
// after it holds the pair back; a folder without a pair, or one that can't be listed, chooses
// none and says why.
TEST(PairChoiceOfWeeks, CopiesAndFoldersWithoutAPair) {
    TemporaryFolder folder;
    const SlipPaths pair = writePair(folder.path(), "W52", 10);
    const std::filesystem::path copy = folder / "W52_NIEUW (1).txt";
    std::filesystem::copy_file(pair.newSlip, copy);
    std::filesystem::last_write_time(copy, std::filesystem::file_time_type::clock::now() -
                                               std::chrono::minutes(60));
    const FolderChoice choice = choosePair(folder.path());
    ASSERT_NE(choice.chosenPair(), nullptr);
    EXPECT_EQ(choice.chosenPair()->pair.copies, std::vector<std::filesystem::path>{copy});

    // A copy saved after the slip may be this week's: the pair is refused, and no other week is
    // chosen in its place unless the operator has that one in view.
    writePair(folder.path(), "W51", 20);
    std::filesystem::last_write_time(copy, std::filesystem::file_time_type::clock::now());
    const FolderChoice blocked = choosePair(folder.path());
    EXPECT_EQ(blocked.chosenPair(), nullptr);
    EXPECT_NE(blocked.blockedByCopy.find("'W52'"), std::string::npos) << blocked.blockedByCopy;
    EXPECT_NE(blocked.blockedByCopy.find("W52_NIEUW (1).txt"), std::string::npos);
    EXPECT_EQ(chosenName(choosePair(folder.path(), "W52")), "") << "the pair in view is blocked";
    EXPECT_TRUE(choosePair(folder.path(), "W52").vanishedPair.empty()) << "not gone: blocked";
    EXPECT_EQ(chosenName(choosePair(folder.path(), "W51")), "W51") << "the operator's choice";

    TemporaryFolder empty;
    const FolderChoice none = choosePair(empty.path());
    EXPECT_EQ(none.chosenPair(), nullptr);
    EXPECT_TRUE(none.pairs.empty());
    EXPECT_FALSE(none.noPair.empty());
    const FolderChoice gone = choosePair(empty / "gone");
    EXPECT_EQ(gone.chosenPair(), nullptr);
    EXPECT_FALSE(gone.noPair.empty());
}

} // namespace
