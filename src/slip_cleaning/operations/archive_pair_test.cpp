// Moving a cleaned pair into an archive folder: only the very slips that were cleaned, each in
// one step, never over another file, and a move a kill cut short is finished.
#include "slip_cleaning/operations/operations.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using slip_cleaning::ArchiveFolder;
using slip_cleaning::NotArchived;
using test_support::TemporaryFolder;

// A drop folder with one cleaned pair, and an archive folder beside it.
struct CleanedPair {
    TemporaryFolder work;
    fs::path drop = work / "drop";
    fs::path archive = work / "archive";
    slip_cleaning::SlipPaths paths;
    CleanedPair() {
        fs::create_directory(drop);
        fs::create_directory(archive);
        paths = test_support::writeItemSlips(drop, 30);
        slip_cleaning::cleanPackingSlip(paths, [](std::u16string_view) {});
    }
    bool recordsKept() const { return slip_cleaning::alreadyCleaned(paths).has_value(); }
};

TEST(ArchivePair, MovesTheCleanedSlipsAndWithThemTheCleanedSlipIfAsked) {
    CleanedPair pair;
    if (!pair.recordsKept()) {
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    }
    const std::string cleaned = test_support::readFileBytes(pair.paths.cleanedSlip);
    const ArchiveFolder archive(pair.archive);
    archive.checkBeside(pair.drop);
    EXPECT_EQ(archive.take(pair.paths, true),
              (std::vector<fs::path>{pair.archive / "week_GEDAAN.txt",
                                     pair.archive / "week_NIEUW.txt", pair.archive / "week.txt"}));
    for (const fs::path& slip : {pair.paths.doneSlip, pair.paths.newSlip, pair.paths.cleanedSlip}) {
        EXPECT_FALSE(fs::exists(slip)) << slip;
    }
    EXPECT_EQ(test_support::readFileBytes(pair.archive / "week.txt"), cleaned);
}

// A slip saved again after the pass is this week's still: nothing of the pair moves.
TEST(ArchivePair, ASlipSavedSinceThePassStays) {
    CleanedPair pair;
    if (!pair.recordsKept()) {
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    }
    const std::string saved = test_support::readFileBytes(pair.paths.newSlip);
    fs::remove(pair.paths.newSlip);
    test_support::writeFileBytes(pair.paths.newSlip, saved);
    const ArchiveFolder archive(pair.archive);
    EXPECT_THROW(archive.take(pair.paths, false), NotArchived);
    EXPECT_TRUE(fs::exists(pair.paths.doneSlip) && fs::exists(pair.paths.newSlip));
    EXPECT_TRUE(fs::is_empty(pair.archive));
}

// A name in the archive that another file holds is never replaced; the same file under both
// names (a move a kill cut short, after which the next run cleaned the pair again, its slip's
// change time moved by the link) is a move to finish.
TEST(ArchivePair, NeverReplacesAFileAndFinishesAMoveCutShort) {
    CleanedPair pair;
    if (!pair.recordsKept()) {
        GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
    }
    ASSERT_EQ(::link(pair.paths.doneSlip.c_str(), (pair.archive / "week_GEDAAN.txt").c_str()), 0);
    slip_cleaning::cleanPackingSlip(pair.paths, [](std::u16string_view) {});
    test_support::writeFileBytes(pair.archive / "week_NIEUW.txt", "last year's slip");
    const ArchiveFolder archive(pair.archive);
    EXPECT_EQ(test_support::errorOf([&] { archive.take(pair.paths, false); }),
              "not archived: '" + pair.paths.newSlip.string() + "' can't be moved to '" +
                  (pair.archive / "week_NIEUW.txt").string() +
                  "': a file of that name is there; it stays where it is");
    EXPECT_FALSE(fs::exists(pair.paths.doneSlip)) << "the move cut short was finished";
    EXPECT_TRUE(fs::exists(pair.paths.newSlip));
    EXPECT_EQ(test_support::readFileBytes(pair.archive / "week_NIEUW.txt"), "last year's slip");
}

// An archive that a move can't reach in one step is refused before anything is read.
TEST(ArchivePair, AFolderAMoveCantReachIsRefused) {
    CleanedPair pair;
    EXPECT_EQ(test_support::errorOf([&] { ArchiveFolder(pair.drop).checkBeside(pair.drop); }),
              "cannot archive into the folder '" + pair.drop.string() +
                  "': it is the folder the slips are cleaned in");
    EXPECT_EQ(test_support::errorOf([&] { ArchiveFolder(pair.work / "gone"); }),
              "cannot archive into the folder '" + (pair.work / "gone").string() +
                  "': No such file or directory");
    struct stat shm {};
    if (::stat("/dev/shm", &shm) != 0 || shm.st_dev == test_support::statusOf(pair.drop).st_dev) {
        GTEST_SKIP() << "no second file system at hand";
    }
    TemporaryFolder elsewhere;
    const fs::path other = "/dev/shm/" + elsewhere.path().filename().string();
    fs::create_directory(other);
    const std::string error =
        test_support::errorOf([&] { ArchiveFolder(other).checkBeside(pair.drop); });
    fs::remove(other);
    EXPECT_EQ(error, "cannot archive into the folder '" + other.string() +
                         "': it is on another file system than '" + pair.drop.string() +
                         "', where a move would be a copy; choose a folder beside it");
}

} // namespace
