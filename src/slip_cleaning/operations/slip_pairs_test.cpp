// Which slips a press cleans when it isn't the fixed names: pairs found by their names, and the
// cleaned slip's name for slips chosen by hand.
#include "slip_cleaning/operations/slip_pairs.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tuple>

using namespace slip_cleaning;
using test_support::TemporaryFolder;
using test_support::writeFileBytes;

namespace {

// Names the pairs found, newest new slip first.
std::vector<std::string> namesOf(const std::vector<SlipPair>& pairs) {
    std::vector<std::string> names;
    for (const SlipPair& pair : pairs) {
        names.push_back(pair.name);
    }
    return names;
}

void savedAt(const std::filesystem::path& path, int minutesAgo) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                               std::chrono::minutes(minutesAgo));
}

TEST(FindSlipPairs, FindsEachDoneSlipWithItsNewSlipNewestFirst) {
    TemporaryFolder folder;
    const std::string week50 = "Quorel EDI Week 50 2026-EDI-Pakbon";
    const std::string week51 = "Quorel EDI Week 51 2026-EDI-Pakbon";
    const std::string week42 = "Quorel EDI Week 42 2021-EDI-Pakbon";
    for (const std::string& name : {week50, week51, week42}) {
        writeFileBytes(folder / (name + "_GEDAAN.txt"), "");
        writeFileBytes(folder / (name + "_NIEUW.txt"), "");
    }
    savedAt(folder / (week42 + "_NIEUW.txt"), 3000);
    savedAt(folder / (week50 + "_NIEUW.txt"), 60);
    savedAt(folder / (week51 + "_NIEUW.txt"), 1);
    // Not pairs: a done slip alone, a new slip alone, a folder with a slip's name, an empty name.
    writeFileBytes(folder / "Week 49_GEDAAN.txt", "");
    writeFileBytes(folder / "Week 48_NIEUW.txt", "");
    std::filesystem::create_directory(folder / "Week 47_GEDAAN.txt");
    writeFileBytes(folder / "Week 47_NIEUW.txt", "");
    writeFileBytes(folder / "_GEDAAN.txt", "");
    writeFileBytes(folder / "_NIEUW.txt", "");

    const std::vector<SlipPair> pairs = findSlipPairs(folder.path());
    EXPECT_EQ(namesOf(pairs), (std::vector<std::string>{week51, week50, week42}));
    ASSERT_FALSE(pairs.empty());
    EXPECT_EQ(pairs[0].paths.doneSlip, folder / (week51 + "_GEDAAN.txt"));
    EXPECT_EQ(pairs[0].paths.newSlip, folder / (week51 + "_NIEUW.txt"));
    EXPECT_EQ(pairs[0].paths.cleanedSlip, folder / (week51 + ".txt"));
}

TEST(FindSlipPairs, AnEmptyFolderHasNone) {
    TemporaryFolder folder;
    EXPECT_TRUE(findSlipPairs(folder.path()).empty());
}

TEST(FindSlipPairs, AFolderThatCantBeListedIsNamed) {
    TemporaryFolder folder;
    const auto missing = folder / "missing";
    EXPECT_THROW_MSG(findSlipPairs(missing), std::system_error,
                     "cannot list folder '" + missing.string() + "': No such file or directory");
}

// A pair whose cleaned slip would carry a slip's name is refused, by name, with both slips;
// the other pairs of the folder are found as before.
TEST(LookInFolder, NeverOffersAPairWhoseCleanedSlipWouldBeASlip) {
    TemporaryFolder folder;
    for (const char* name : {"A_GEDAAN.txt", "A_NIEUW.txt", "A_GEDAAN_GEDAAN.txt",
                             "A_GEDAAN_NIEUW.txt", "B_nieuw_GEDAAN.txt", "B_nieuw_NIEUW.txt"}) {
        writeFileBytes(folder / name, "");
    }
    const FolderSlips found = lookInFolder(folder.path());
    EXPECT_EQ(namesOf(found.pairs), std::vector<std::string>{"A"});
    ASSERT_EQ(found.refused.size(), 2U);
    EXPECT_EQ(found.refused[0].name, "A_GEDAAN");
    EXPECT_EQ(found.refused[0].why,
              "the pair 'A_GEDAAN' ('" + (folder / "A_GEDAAN_GEDAAN.txt").string() + "' and '" +
                  (folder / "A_GEDAAN_NIEUW.txt").string() + "') is not cleaned: its cleaned " +
                  "slip would be '" + (folder / "A_GEDAAN.txt").string() +
                  "', a slip's name, and slips are never written; rename the two slips");
    // On a file system that ignores case "B_nieuw.txt" would be a new slip too.
    EXPECT_EQ(found.refused[1].name, "B_nieuw");
}

TEST(LookInFolder, TellsCopiesAndUnpairedSlipsApart) {
    TemporaryFolder folder;
    for (const char* name :
         {"W51_GEDAAN.txt", "W51_NIEUW.txt", "W51_NIEUW (1).txt", "W51_NIEUW - Copy.txt",
          "W50_GEDAAN.txt", "W49_NIEUW.txt", "W48_NIEUW .txt", "notes.txt", "W51.txt"}) {
        writeFileBytes(folder / name, "");
    }
    // Copies from before the slip was saved: the slip is this week's.
    savedAt(folder / "W51_NIEUW (1).txt", 20);
    savedAt(folder / "W51_NIEUW - Copy.txt", 10);
    const FolderSlips found = lookInFolder(folder.path());
    ASSERT_EQ(namesOf(found.pairs), std::vector<std::string>{"W51"});
    EXPECT_EQ(found.pairs[0].copies,
              (std::vector<std::filesystem::path>{folder / "W51_NIEUW (1).txt",
                                                  folder / "W51_NIEUW - Copy.txt"}));
    EXPECT_EQ(found.unpaired,
              (std::vector<std::filesystem::path>{
                  folder / "W48_NIEUW .txt", folder / "W49_NIEUW.txt", folder / "W50_GEDAAN.txt"}));
    EXPECT_TRUE(found.refused.empty());
    const std::string said = noPairInFolder(folder.path(), found);
    EXPECT_NE(said.find("'" + folder.path().string() + "'"), std::string::npos) << said;
    EXPECT_NE(said.find("'W49_NIEUW.txt'"), std::string::npos) << said;
}

TEST(IsSlipFileName, IsBlindToCase) {
    for (const char* name : {"x_GEDAAN.txt", "x_gedaan.TXT", "_NIEUW.txt", "a b_Nieuw.txt"}) {
        EXPECT_TRUE(isSlipFileName(name)) << name;
    }
    for (const char* name : {"x.txt", "x_GEDAAN.txt.bak", "x_NIEUW (1).txt", "GEDAAN.txt"}) {
        EXPECT_FALSE(isSlipFileName(name)) << name;
    }
}

// What is said before a press when the two slips are not a done and a new slip of one pair.
TEST(WrongPair, NamesTheFilesAndWhatIsWrong) {
    TemporaryFolder folder;
    for (const char* name : {"W_GEDAAN.txt", "W_NIEUW.txt", "W.txt", "W_NIEUW (1).txt",
                             "V_GEDAAN.txt", "V_NIEUW.txt", "other.txt"}) {
        writeFileBytes(folder / name, "");
    }
    const auto at = [&](const char* name) { return folder / name; };
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
        // what, done, new: the start of what is said ("" for nothing)
        {"a pair", "W_GEDAAN.txt", "W_NIEUW.txt", ""},
        {"other names", "other.txt", "W_NIEUW.txt", ""},
        {"another week's done slip", "V_GEDAAN.txt", "W_NIEUW.txt", ""},
        {"the cleaned slip as the done slip", "W.txt", "W_NIEUW.txt",
         "the done slip '" + at("W.txt").string() + "' is named as the cleaned slip"},
        {"swapped", "W_NIEUW.txt", "W_GEDAAN.txt", "the done slip and the new slip are swapped"},
        {"two new slips", "W_NIEUW.txt", "W_NIEUW (1).txt", "both slips are named as new slips"},
        {"a copy of the new slip as the done slip", "W_NIEUW (1).txt", "W_NIEUW.txt",
         "both slips are named as new slips"},
        {"two done slips", "V_GEDAAN.txt", "W_GEDAAN.txt", "both slips are named as done slips"},
        {"one file", "W_GEDAAN.txt", "W_GEDAAN.txt",
         "the done slip '" + at("W_GEDAAN.txt").string() + "' and the new slip"},
    };
    for (const auto& [what, done, fresh, said] : cases) {
        const std::string wrong =
            wrongPair(SlipPaths{at(done.c_str()), at(fresh.c_str()), folder / "out.txt"});
        if (said.empty()) {
            EXPECT_EQ(wrong, "") << what;
        } else {
            EXPECT_TRUE(wrong.starts_with(said)) << what << ": " << wrong;
        }
    }
}

TEST(SlipPathsFor, NamesTheCleanedSlipByTheSchemeOrAfterTheNewSlip) {
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
        // done, new: the cleaned slip
        {"scheme", "w/Week 51_GEDAAN.txt", "w/Week 51_NIEUW.txt", "w/Week 51.txt"},
        {"other names", "w/done.txt", "w/new.txt", "w/new-cleaned.txt"},
        {"names of two weeks", "w/Week 50_GEDAAN.txt", "w/Week 51_NIEUW.txt",
         "w/Week 51_NIEUW-cleaned.txt"},
        {"two folders", "a/Week 51_GEDAAN.txt", "b/Week 51_NIEUW.txt",
         "b/Week 51_NIEUW-cleaned.txt"},
        {"never an input", "w/new-cleaned.txt", "w/new.txt", "w/new-cleaned-cleaned.txt"},
        {"no extension", "w/done", "w/new", "w/new-cleaned.txt"},
    };
    for (const auto& [what, done, fresh, cleaned] : cases) {
        const SlipPaths paths = slipPathsFor(done, fresh);
        EXPECT_EQ(paths.doneSlip, done) << what;
        EXPECT_EQ(paths.newSlip, fresh) << what;
        EXPECT_EQ(paths.cleanedSlip, cleaned) << what;
    }
}

TEST(WeekMismatch, SaysWhatTheTwoNamesSayWhenTheyDiffer) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"Quorel EDI Week 51 2026-EDI-Pakbon_GEDAAN.txt",
         "Quorel EDI Week 51 2026-EDI-Pakbon_NIEUW.txt", ""},
        {"Quorel EDI Week 50 2026-EDI-Pakbon_GEDAAN.txt",
         "Quorel EDI Week 51 2026-EDI-Pakbon_NIEUW.txt",
         "the done slip's name says week 50, the new slip's week 51"},
        {"Quorel EDI Week 51 2025-EDI-Pakbon_GEDAAN.txt",
         "Quorel EDI Week 51 2026-EDI-Pakbon_NIEUW.txt",
         "the done slip's name says week 51 of 2025, the new slip's week 51 of 2026"},
        {"week07_GEDAAN.txt", "WEEK 7_NIEUW.txt", ""},
        {"Week 9 2026_GEDAAN.txt", "Week 10 2027_NIEUW.txt",
         "the done slip's name says week 9 of 2026, the new slip's week 10 of 2027"},
        // A name without week words says nothing to compare.
        {"done.txt", "Quorel EDI Week 51 2026-EDI-Pakbon_NIEUW.txt", ""},
        // Numbers that are no week or year: an order number, a GTIN.
        {"order 87123450_GEDAAN.txt", "order 87123451_NIEUW.txt", ""},
        {"weekly 3_GEDAAN.txt", "weekly 4_NIEUW.txt", ""},
    };
    for (const auto& [done, fresh, said] : cases) {
        EXPECT_EQ(weekMismatch(done, fresh), said) << done << " / " << fresh;
    }
}

} // namespace

namespace {

// The pair list reads as a calendar: the newest week first by what the names say, the year
// before the week; names without a week after those, the one saved last first.
TEST(LookInFolder, OrdersPairsByTheWeekInTheirNames) {
    TemporaryFolder folder;
    const std::vector<std::pair<std::string, int>> savedMinutesAgo = {
        {"Quorel EDI Week 50 2026-EDI-Pakbon", 1},
        {"Quorel EDI Week 1 2027-EDI-Pakbon", 50},
        {"Quorel EDI Week 52 2026-EDI-Pakbon", 30},
        {"Quorel EDI Week 51 2026-EDI-Pakbon", 2},
        {"Quorel EDI Week 49 2026-EDI-Pakbon", 3},
        {"Pakbon zonder week", 40},
        {"Pakbon later opgeslagen", 5},
    };
    for (const auto& [name, minutes] : savedMinutesAgo) {
        writeFileBytes(folder / (name + "_GEDAAN.txt"), "");
        writeFileBytes(folder / (name + "_NIEUW.txt"), "");
        savedAt(folder / (name + "_NIEUW.txt"), minutes);
    }
    EXPECT_EQ(namesOf(findSlipPairs(folder.path())),
              (std::vector<std::string>{
                  "Quorel EDI Week 1 2027-EDI-Pakbon", "Quorel EDI Week 52 2026-EDI-Pakbon",
                  "Quorel EDI Week 51 2026-EDI-Pakbon", "Quorel EDI Week 50 2026-EDI-Pakbon",
                  "Quorel EDI Week 49 2026-EDI-Pakbon", "Pakbon later opgeslagen",
                  "Pakbon zonder week"}));
}

// A copy of either slip saved after the slip itself may be this week's slip: the pair is not
// cleaned until the operator keeps one under the slip's name. An older copy is only named.
TEST(LookInFolder, ACopyNewerThanItsSlipRefusesThePair) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"W51_NIEUW (1).txt", "W51_NIEUW.txt", "new"},
        {"W51_GEDAAN - Copy.txt", "W51_GEDAAN.txt", "done"},
    };
    for (const auto& [copy, slip, kind] : cases) {
        TemporaryFolder folder;
        for (const char* name : {"W51_GEDAAN.txt", "W51_NIEUW.txt"}) {
            writeFileBytes(folder / name, "");
            savedAt(folder / name, 10);
        }
        writeFileBytes(folder / copy, "");
        const FolderSlips found = lookInFolder(folder.path());
        EXPECT_TRUE(found.pairs.empty()) << copy;
        ASSERT_EQ(found.refused.size(), 1U) << copy;
        EXPECT_EQ(found.refused[0].reason, RefusedPair::Reason::newerCopy);
        EXPECT_EQ(found.refused[0].why,
                  "the pair 'W51' is not cleaned: '" + (folder / copy).string() +
                      "' was saved after '" + (folder / slip).string() +
                      "', so it may be this week's " + kind + " slip; keep the right one under " +
                      "the name '" + slip + "' and move the other away");

        savedAt(folder / copy, 20);
        const FolderSlips older = lookInFolder(folder.path());
        ASSERT_EQ(namesOf(older.pairs), std::vector<std::string>{"W51"}) << copy;
        EXPECT_EQ(older.pairs[0].copies, std::vector<std::filesystem::path>{folder / copy});
    }
}

} // namespace

namespace {

// One folder a week: a folder without pairs of its own lists those of the folders inside it,
// each named by its folder, the newest week first; a link to a folder is not followed.
TEST(LookInSubfolders, ListsThePairsOfTheWeekFolders) {
    TemporaryFolder folder;
    for (const std::string week : {"Week 50", "Week 52", "Week 51"}) {
        std::filesystem::create_directory(folder / week);
        const std::string name = "Quorel EDI " + week + " 2026-EDI-Pakbon";
        writeFileBytes(folder / week / (name + "_GEDAAN.txt"), "");
        writeFileBytes(folder / week / (name + "_NIEUW.txt"), "");
    }
    writeFileBytes(folder / "Week 51" / "Lone_GEDAAN.txt", "");
    // Where links can't be made (Windows lets only some users make them), there is none.
    std::error_code noLinks;
    std::filesystem::create_directory_symlink(folder / "Week 50", folder / "Link to 50", noLinks);
    const FolderSlips found = lookInSubfolders(folder.path());
    EXPECT_EQ(namesOf(found.pairs),
              (std::vector<std::string>{"Week 52/Quorel EDI Week 52 2026-EDI-Pakbon",
                                        "Week 51/Quorel EDI Week 51 2026-EDI-Pakbon",
                                        "Week 50/Quorel EDI Week 50 2026-EDI-Pakbon"}));
    ASSERT_FALSE(found.pairs.empty());
    EXPECT_EQ(found.pairs[0].paths.cleanedSlip,
              folder / "Week 52" / "Quorel EDI Week 52 2026-EDI-Pakbon.txt");
    EXPECT_EQ(found.unpaired,
              std::vector<std::filesystem::path>{folder / "Week 51" / "Lone_GEDAAN.txt"});
}

} // namespace
