// Which slips a press cleans when it isn't the fixed names: pairs found by their names, and the
// cleaned slip's name for slips chosen by hand.
#include "slip_cleaning/slip_pairs.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

// Sets the save time outright, so the order under test doesn't hang on how quickly the files were
// written or how finely the file system keeps time.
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
        // Empty files will do, as pairs are found by name, file kind and save time, without
        // reading the slips.
        writeFileBytes(folder / (name + "_GEDAAN.txt"), "");
        writeFileBytes(folder / (name + "_NIEUW.txt"), "");
    }
    // The times give the order 51, 50, 42, which is neither the order of creation (50, 51, 42) nor
    // that of the names (42, 50, 51), so a search that ignored the times would fail.
    savedAt(folder / (week42 + "_NIEUW.txt"), 3000);
    savedAt(folder / (week50 + "_NIEUW.txt"), 60);
    savedAt(folder / (week51 + "_NIEUW.txt"), 1);
    // Not pairs: a done slip alone, a new slip alone, a folder with a slip's name, an empty name.
    writeFileBytes(folder / "Week 49_GEDAAN.txt", "");
    writeFileBytes(folder / "Week 48_NIEUW.txt", "");
    // Both names of week 47 fit the scheme, so this pair gets as far as the check for regular
    // files and is dropped only there.
    std::filesystem::create_directory(folder / "Week 47_GEDAAN.txt");
    writeFileBytes(folder / "Week 47_NIEUW.txt", "");
    writeFileBytes(folder / "_GEDAAN.txt", "");
    writeFileBytes(folder / "_NIEUW.txt", "");

    const std::vector<SlipPair> pairs = findSlipPairs(folder.path());
    EXPECT_EQ(namesOf(pairs), (std::vector<std::string>{week51, week50, week42}));
    // Stops the test here if nothing was found, since pairs[0] below would read past the end of an
    // empty vector.
    ASSERT_FALSE(pairs.empty());
    EXPECT_EQ(pairs[0].paths.doneSlip, folder / (week51 + "_GEDAAN.txt"));
    EXPECT_EQ(pairs[0].paths.newSlip, folder / (week51 + "_NIEUW.txt"));
    EXPECT_EQ(pairs[0].paths.cleanedSlip, folder / (week51 + ".txt"));
}

TEST(FindSlipPairs, AnEmptyFolderHasNone) {
    TemporaryFolder folder;
    // A folder that can be listed but holds no pairs is a normal result, not an error, unlike the
    // missing folder in the next test.
    EXPECT_TRUE(findSlipPairs(folder.path()).empty());
}

TEST(FindSlipPairs, AFolderThatCantBeListedIsNamed) {
    TemporaryFolder folder;
    const auto missing = folder / "missing";
    // The text after the colon is the system's own wording for the error code, which
    // std::system_error adds to the message; only the part before it comes from findSlipPairs.
    EXPECT_THROW_MSG(findSlipPairs(missing), std::system_error,
                     "cannot list folder '" + missing.string() + "': No such file or directory");
}

TEST(SlipPathsFor, NamesTheCleanedSlipByTheSchemeOrAfterTheNewSlip) {
    // Nothing is created on disk for these rows, because slipPathsFor works on the path text
    // alone. In "names of two weeks" both suffixes fit but "Week 50" and "Week 51" differ, so the
    // new slip's whole stem, "_NIEUW" included, goes into the cleaned name. "two folders" has
    // equal names and fails on the folder instead.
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
        // The two inputs must come back exactly as given, whichever way the cleaned name was
        // chosen.
        EXPECT_EQ(paths.doneSlip, done) << what;
        EXPECT_EQ(paths.newSlip, fresh) << what;
        EXPECT_EQ(paths.cleanedSlip, cleaned) << what;
    }
}

TEST(WeekMismatch, SaysWhatTheTwoNamesSayWhenTheyDiffer) {
    // The third row has equal weeks, yet the sentence names them because the years differ; the
    // second has equal years and leaves them out. The "week07" row agrees only because case and
    // leading zeros don't count. In the order number row no four digits stand alone, so neither
    // name carries a year and the result is "".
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
        // Both names are printed on failure, as the rows have no label of their own.
        EXPECT_EQ(weekMismatch(done, fresh), said) << done << " / " << fresh;
    }
}

} // namespace
