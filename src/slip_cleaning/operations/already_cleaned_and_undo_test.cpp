// What a pass records on the cleaned slip: whether a pair was cleaned already, the cleaned slip
// it replaced kept for an undo, and the undo itself; and the names a pass never writes.
#include "slip_cleaning/files/cleaned_record.hpp"
#include "slip_cleaning/operations/operations.hpp"

#include "system_call_stand_in.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <thread>

using namespace slip_cleaning;
using test_support::readFileBytes;
using test_support::TemporaryFolder;
using test_support::withCall;
using test_support::writeFileBytes;

namespace {

const ConsolePrinter ignoreLines = [](std::u16string_view) {};

bool keepsRecords(const std::filesystem::path& folder) {
    const std::filesystem::path probe = folder / "probe";
    writeFileBytes(probe, "");
    const FileDescriptor file(::open(probe.c_str(), O_RDONLY | O_CLOEXEC));
    const bool kept = file.get() >= 0 && standardSystemCalls().setAttribute(
                                             file.get(), cleanedRecordAttribute, "x", 1) == 0;
    std::filesystem::remove(probe);
    return kept;
}

class CleanedRecordTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!keepsRecords(folder_.path())) {
            GTEST_SKIP() << "the temporary folder's file system keeps no extended attributes";
        }
        paths_ = test_support::writeItemSlips(folder_.path(), 30);
    }
    // The kept earlier versions of the cleaned slip, newest first.
    std::vector<std::filesystem::path> keptVersions() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::vector<std::filesystem::path> kept;
        for (const std::string& name : keptVersionsAmong("week.txt", names)) {
            kept.push_back(folder_ / name);
        }
        return kept;
    }
    std::filesystem::path kept() const {
        const std::vector<std::filesystem::path> versions = keptVersions();
        return versions.empty() ? folder_ / keptVersionName("week.txt", 1) : versions.front();
    }
    // The new slip saved anew with other content, so that the next press writes another
    // cleaned slip.
    void saveNewSlip(int edition) const {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        test_support::writeLines(
            paths_.newSlip,
            {u"Pakbon week 42", u"Editie " + std::u16string(edition, u'I'), u"Einde"});
    }

    TemporaryFolder folder_;
    SlipPaths paths_;
};

TEST_F(CleanedRecordTest, APairIsCleanedAlreadyUntilAnyOfItsFilesChanges) {
    EXPECT_FALSE(alreadyCleaned(paths_)) << "an earlier cleaned slip of unknown origin";
    const PassResult first = cleanPackingSlip(paths_, ignoreLines);
    EXPECT_FALSE(first.alreadyCleanedAt);
    ASSERT_TRUE(alreadyCleaned(paths_));
    const PassResult again = cleanPackingSlip(paths_, ignoreLines);
    EXPECT_TRUE(again.alreadyCleanedAt) << "the same slips, cleaned a second time";
    ASSERT_TRUE(alreadyCleaned(paths_));

    // Each change makes the pair one to clean again; the slips are put back as they were in
    // content after each, which does not make them the slips that were cleaned.
    const std::vector<std::pair<std::string, std::filesystem::path>> changes = {
        {"the new slip saved again, unchanged", paths_.newSlip},
        {"the done slip saved again, unchanged", paths_.doneSlip},
        {"the cleaned slip edited", paths_.cleanedSlip},
    };
    for (const auto& [what, file] : changes) {
        cleanPackingSlip(paths_, ignoreLines);
        ASSERT_TRUE(alreadyCleaned(paths_)) << what;
        const std::string content = readFileBytes(file);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        writeFileBytes(file, content);
        EXPECT_FALSE(alreadyCleaned(paths_)) << what;
    }
    // A slip copied in from elsewhere is another file, whatever its times say.
    cleanPackingSlip(paths_, ignoreLines);
    const std::filesystem::path copy = folder_ / "copy";
    std::filesystem::copy_file(paths_.newSlip, copy);
    std::filesystem::last_write_time(copy, std::filesystem::last_write_time(paths_.newSlip));
    std::filesystem::rename(copy, paths_.newSlip);
    EXPECT_FALSE(alreadyCleaned(paths_));
}

// A record proves something only on a file nobody else could have written it on: another
// user's file (planted in a shared folder, the record copied onto it), or a second name of a
// file, is no press's output however its record reads. Root's run trusts the folder owner's.
TEST_F(CleanedRecordTest, ARecordCountsOnlyOnAFileOfTheRunnersOwn) {
    cleanPackingSlip(paths_, ignoreLines);
    ASSERT_TRUE(alreadyCleaned(paths_));
    ASSERT_FALSE(cleanedSlipChangedSincePress(paths_.cleanedSlip));

    const std::filesystem::path second = folder_ / "second name";
    ASSERT_EQ(::link(paths_.cleanedSlip.c_str(), second.c_str()), 0);
    EXPECT_FALSE(alreadyCleaned(paths_)) << "a file with a second name";
    EXPECT_TRUE(cleanedSlipChangedSincePress(paths_.cleanedSlip));
    std::filesystem::remove(second);
    ASSERT_TRUE(alreadyCleaned(paths_));

    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of other users need root to make";
    }
    // Root's own run: a file of another user in root's folder proves nothing, ...
    ASSERT_EQ(::lchown(paths_.cleanedSlip.c_str(), test_support::unprivilegedUser, -1), 0);
    EXPECT_FALSE(alreadyCleaned(paths_)) << "another user's file";
    EXPECT_TRUE(cleanedSlipChangedSincePress(paths_.cleanedSlip));
    // ... one of the folder's owner does: root hands the cleaned slip back to them.
    ASSERT_EQ(::chown(folder_.path().c_str(), test_support::unprivilegedUser, -1), 0);
    EXPECT_TRUE(alreadyCleaned(paths_));
    // An ordinary user trusts their own files and root's alone.
    const uid_t other = test_support::unprivilegedUser + 1;
    const auto trustedAs = [&](uid_t user) {
        return test_support::errorAsUser(user, [&] {
                   if (alreadyCleaned(paths_)) {
                       throw std::runtime_error("trusted");
                   }
               }) == "trusted";
    };
    EXPECT_FALSE(trustedAs(other)) << "a third user's file";
    ASSERT_EQ(::lchown(paths_.cleanedSlip.c_str(), other, -1), 0);
    EXPECT_TRUE(trustedAs(other)) << "the user's own file";
}

TEST_F(CleanedRecordTest, UndoPutsBackTheCleanedSlipThePressReplaced) {
    const PassResult result = cleanPackingSlip(paths_, ignoreLines);
    EXPECT_TRUE(result.earlierKept);
    EXPECT_EQ(result.earlierNotKept, "");
    const std::string cleaned = readFileBytes(paths_.cleanedSlip);
    ASSERT_NE(cleaned, "the earlier cleaned slip");
    EXPECT_EQ(readFileBytes(kept()), "the earlier cleaned slip") << "a link, not a copy";
    EXPECT_EQ(test_support::statusOf(kept()).st_nlink, 1U);
    ASSERT_TRUE(canUndoLastPass(paths_.cleanedSlip));

    EXPECT_EQ(undoLastPass(paths_.cleanedSlip), paths_.cleanedSlip);
    EXPECT_EQ(readFileBytes(paths_.cleanedSlip), "the earlier cleaned slip");
    EXPECT_FALSE(std::filesystem::exists(kept()));
    EXPECT_FALSE(canUndoLastPass(paths_.cleanedSlip)) << "one earlier version, undone once";
    EXPECT_THROW_MSG(undoLastPass(paths_.cleanedSlip), std::system_error,
                     "cannot undo the last press on '" + paths_.cleanedSlip.string() +
                         "' (it was not written by a press (or its file system keeps no record "
                         "of one)): nothing to undo");
}

// An operator adds a note to the cleaned slip, then presses twice: the note is kept once, and
// one undo brings it back; the second press keeps no copy of the first one's identical slip.
TEST_F(CleanedRecordTest, ADoublePressLosesNoVersion) {
    cleanPackingSlip(paths_, ignoreLines);
    const std::string cleaned = readFileBytes(paths_.cleanedSlip);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    writeFileBytes(paths_.cleanedSlip, cleaned + "note by hand");

    const PassResult first = cleanPackingSlip(paths_, ignoreLines);
    EXPECT_FALSE(first.alreadyCleanedAt) << "the cleaned slip was edited";
    EXPECT_TRUE(first.earlierKept);
    const PassResult second = cleanPackingSlip(paths_, ignoreLines);
    EXPECT_TRUE(second.alreadyCleanedAt);
    EXPECT_TRUE(second.earlierKept) << "an undo is still offered";
    EXPECT_EQ(readFileBytes(paths_.cleanedSlip), cleaned);
    // The first press's own slip from before the edit, and the edited one.
    ASSERT_EQ(keptVersions().size(), 2U);
    EXPECT_EQ(readFileBytes(kept()), cleaned + "note by hand");

    undoLastPass(paths_.cleanedSlip);
    EXPECT_EQ(readFileBytes(paths_.cleanedSlip), cleaned + "note by hand");
}

// Each press that writes another cleaned slip keeps the one it replaced; undo goes back one
// press at a time, and only the last keptVersionLimit presses are kept (and, beyond them, the
// earlier cleaned slip no press wrote, which is someone's work).
TEST_F(CleanedRecordTest, UndoGoesBackStepByStepThroughTheKeptPresses) {
    std::vector<std::string> written{readFileBytes(paths_.cleanedSlip)};
    const int presses = static_cast<int>(keptVersionLimit) + 2;
    for (int press = 1; press <= presses; ++press) {
        saveNewSlip(press);
        cleanPackingSlip(paths_, ignoreLines);
        written.push_back(readFileBytes(paths_.cleanedSlip));
    }
    const std::vector<std::filesystem::path> kept = keptVersions();
    ASSERT_EQ(kept.size(), keptVersionLimit + 1);
    EXPECT_EQ(readFileBytes(kept.back()), "the earlier cleaned slip");
    for (const std::filesystem::path& version : kept) {
        EXPECT_EQ(test_support::statusOf(version).st_nlink, 1U) << "links, never copies";
    }
    for (std::size_t step = 1; step <= keptVersionLimit; ++step) {
        ASSERT_TRUE(canUndoLastPass(paths_.cleanedSlip)) << "step " << step;
        undoLastPass(paths_.cleanedSlip);
        EXPECT_EQ(readFileBytes(paths_.cleanedSlip), written[written.size() - 1 - step])
            << "step " << step;
    }
    // The one no press wrote is still there, but no undo leads to it any more.
    EXPECT_EQ(test_support::errorOf([&] { undoLastPass(paths_.cleanedSlip); }),
              "cannot undo the last press on '" + paths_.cleanedSlip.string() + "' ('" +
                  kept.back().string() +
                  "' is not the earlier cleaned slip the last press replaced): nothing to undo");
    EXPECT_EQ(readFileBytes(kept.back()), "the earlier cleaned slip");
}

// A new slip saved again with the same bytes gives the same cleaned slip: a press keeps no
// identical copy of it, says it can be undone, and an undo goes back to the slip before.
TEST_F(CleanedRecordTest, TheSameBytesAgainKeepNoCopy) {
    saveNewSlip(1);
    cleanPackingSlip(paths_, ignoreLines);
    const std::string first = readFileBytes(paths_.cleanedSlip);
    saveNewSlip(2);
    cleanPackingSlip(paths_, ignoreLines);
    const std::string second = readFileBytes(paths_.cleanedSlip);
    const std::size_t versions = keptVersions().size();
    for (int again = 0; again < 3; ++again) {
        saveNewSlip(2); // saved anew, the same bytes
        EXPECT_FALSE(alreadyCleaned(paths_)) << "a slip saved anew is another";
        const PassResult result = cleanPackingSlip(paths_, ignoreLines);
        EXPECT_TRUE(result.earlierKept) << "an undo still goes back a press";
        EXPECT_EQ(readFileBytes(paths_.cleanedSlip), second);
        EXPECT_EQ(keptVersions().size(), versions) << "no identical copy kept";
    }
    undoLastPass(paths_.cleanedSlip);
    EXPECT_EQ(readFileBytes(paths_.cleanedSlip), first);
}

// A cleaned slip edited by hand, once kept, is never pruned by count: the presses after it let
// go of their own oldest outputs only.
TEST_F(CleanedRecordTest, AHandEditedCleanedSlipIsNeverPrunedByCount) {
    cleanPackingSlip(paths_, ignoreLines);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        std::ofstream edit(paths_.cleanedSlip, std::ios::binary | std::ios::app);
        edit << "a note by hand";
    }
    const std::string edited = readFileBytes(paths_.cleanedSlip);
    for (int press = 1; press <= static_cast<int>(keptVersionLimit) + 2; ++press) {
        saveNewSlip(press);
        cleanPackingSlip(paths_, ignoreLines);
    }
    std::vector<std::string> keptBytes;
    for (const std::filesystem::path& version : keptVersions()) {
        keptBytes.push_back(readFileBytes(version));
    }
    // The newest presses' outputs, then the edited slip and the one no press wrote.
    ASSERT_EQ(keptBytes.size(), keptVersionLimit + 2);
    EXPECT_EQ(keptBytes[keptVersionLimit], edited);
    EXPECT_EQ(keptBytes[keptVersionLimit + 1], "the earlier cleaned slip");
}

// The single version an earlier release kept, ".<name>.earlier", is still brought back.
TEST_F(CleanedRecordTest, TheVersionAnEarlierReleaseKeptIsStillUndone) {
    cleanPackingSlip(paths_, ignoreLines);
    std::filesystem::rename(kept(), folder_ / ".week.txt.earlier");
    ASSERT_TRUE(canUndoLastPass(paths_.cleanedSlip));
    undoLastPass(paths_.cleanedSlip);
    EXPECT_EQ(readFileBytes(paths_.cleanedSlip), "the earlier cleaned slip");
}

// The rename that would put the new cleaned slip in place fails: the slip and every kept
// version stay exactly as they were, and nothing new is left beside them.
TEST_F(CleanedRecordTest, APressThatFailsLeavesTheKeptVersionsAsTheyWere) {
    saveNewSlip(1);
    cleanPackingSlip(paths_, ignoreLines);
    saveNewSlip(2);
    cleanPackingSlip(paths_, ignoreLines);
    const auto folderNow = [&] {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
            files[entry.path().filename().string()] = readFileBytes(entry.path());
        }
        return files;
    };
    saveNewSlip(3);
    const auto slipsNow = folderNow();
    static const auto renameFails = [](int fromFolder, const char* from, int toFolder,
                                       const char* to) {
        if (std::string_view(to) == "week.txt") {
            errno = EXDEV;
            return -1;
        }
        return ::renameat(fromFolder, from, toFolder, to);
    };
    EXPECT_EQ(test_support::errorOf([&] {
                  cleanPackingSlip(paths_, ignoreLines, nullptr,
                                   withCall<int (*)(int, const char*, int, const char*)>(
                                       &SystemCalls::renameFile, renameFails));
              }),
              "cannot replace file '" + paths_.cleanedSlip.string() + "': " + std::strerror(EXDEV));
    EXPECT_EQ(folderNow(), slipsNow) << "the same names, with the same bytes";
    EXPECT_TRUE(canUndoLastPass(paths_.cleanedSlip));
}

TEST_F(CleanedRecordTest, UndoIsRefusedWhenItWouldNotBringBackThePressesSlip) {
    const std::string refusal =
        "cannot undo the last press on '" + paths_.cleanedSlip.string() + "' (";
    const std::vector<std::tuple<std::string, std::function<void()>, std::string>> cases = {
        {"the kept version removed",
         [&] {
             for (const std::filesystem::path& version : keptVersions()) {
                 std::filesystem::remove(version);
             }
         },
         "the earlier cleaned slip was not kept, or is gone"},
        {"another file under the kept name",
         [&] {
             // Most likely with the freed file's number, which alone proves nothing.
             const auto earlier = std::filesystem::last_write_time(kept());
             std::filesystem::remove(kept());
             writeFileBytes(kept(), "planted!");
             std::filesystem::last_write_time(kept(), earlier + std::chrono::seconds(1));
         },
         "'" + kept().string() + "' is not the earlier cleaned slip the last press replaced"},
        {"the cleaned slip edited since",
         [&] {
             std::this_thread::sleep_for(std::chrono::milliseconds(5));
             std::ofstream(paths_.cleanedSlip, std::ios::app) << "more";
         },
         "it was changed after the last press wrote it"},
        {"the cleaned slip gone", [&] { std::filesystem::remove(paths_.cleanedSlip); },
         "there is no cleaned slip"},
    };
    for (const auto& [what, change, why] : cases) {
        writeFileBytes(paths_.cleanedSlip, "the earlier cleaned slip");
        cleanPackingSlip(paths_, ignoreLines);
        change();
        const std::string before =
            std::filesystem::exists(paths_.cleanedSlip) ? readFileBytes(paths_.cleanedSlip) : "";
        EXPECT_EQ(test_support::errorOf([&] { undoLastPass(paths_.cleanedSlip); }),
                  refusal + why + "): nothing to undo")
            << what;
        EXPECT_FALSE(canUndoLastPass(paths_.cleanedSlip)) << what;
        if (std::filesystem::exists(paths_.cleanedSlip)) {
            EXPECT_EQ(readFileBytes(paths_.cleanedSlip), before) << what << ": left as it was";
        }
    }
}

// What stands under the cleaned slip's name is someone's work, which a press asks before it
// replaces, unless it is a press's own unchanged slip, or nothing can be told.
TEST_F(CleanedRecordTest, ACleanedSlipChangedSinceAPressIsTold) {
    const auto noRecordsKept = withCall<ssize_t (*)(int, const char*, void*, size_t)>(
        &SystemCalls::getAttribute, [](int, const char*, void*, size_t) -> ssize_t {
            errno = ENOTSUP;
            return -1;
        });
    EXPECT_TRUE(cleanedSlipChangedSincePress(paths_.cleanedSlip)) << "written by hand";
    EXPECT_FALSE(cleanedSlipChangedSincePress(paths_.cleanedSlip, noRecordsKept))
        << "a file system without records tells nothing";
    cleanPackingSlip(paths_, ignoreLines);
    EXPECT_FALSE(cleanedSlipChangedSincePress(paths_.cleanedSlip)) << "a press's own";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ofstream(paths_.cleanedSlip, std::ios::app) << "a note";
    EXPECT_TRUE(cleanedSlipChangedSincePress(paths_.cleanedSlip)) << "edited in place";
    std::filesystem::remove(paths_.cleanedSlip);
    EXPECT_FALSE(cleanedSlipChangedSincePress(paths_.cleanedSlip)) << "none there";
}

// Links fail as on a file system without them; the unnamed temporary file is still named
// (through /proc, as the system's own call allows).
int cannotLink(int fromFolder, const char* from, int toFolder, const char* to) {
    if (std::string_view(to).find(".earlier") != std::string_view::npos) {
        errno = EPERM;
        return -1;
    }
    return standardSystemCalls().linkFile(fromFolder, from, toFolder, to);
}

// A file system that can't link (FAT, some shares) keeps no earlier version, and says so;
// the press itself is not hurt.
TEST_F(CleanedRecordTest, WithoutLinksNoEarlierVersionIsKeptAndThePassSaysSo) {
    const PassResult result = cleanPackingSlip(paths_, ignoreLines, nullptr,
                                               withCall(&SystemCalls::linkFile, &cannotLink));
    EXPECT_EQ(result.outcome, PassOutcome::cleaned);
    EXPECT_FALSE(result.earlierKept);
    EXPECT_EQ(result.earlierNotKept, "no earlier version of '" + paths_.cleanedSlip.string() +
                                         "' is kept: its file system can't link files");
    EXPECT_TRUE(keptVersions().empty());
    EXPECT_FALSE(canUndoLastPass(paths_.cleanedSlip));
}

int storesNoPermissions(int, FileMode) {
    errno = ENOSYS;
    return -1;
}

// A FAT stick (through FUSE) refuses permissions: the cleaned slip is written without them.
TEST(FileSystemsWithoutPermissions, StillTakeTheCleanedSlip) {
    TemporaryFolder folder;
    const SlipPaths slips = test_support::writeItemSlips(folder.path(), 3);
    const PassResult result = cleanPackingSlip(
        slips, ignoreLines, nullptr, withCall(&SystemCalls::changeMode, &storesNoPermissions));
    EXPECT_EQ(result.outcome, PassOutcome::cleaned);
    EXPECT_NE(readFileBytes(slips.cleanedSlip), "the earlier cleaned slip");
}

// A file system that keeps no owners (FAT, exFAT, some shares and FUSE drivers) refuses to
// set one in several ways: the cleaned slip is written all the same, week after week. Any
// other failure still ends the pass.
TEST(FileSystemsWithoutOwners, StillTakeTheCleanedSlipWeekAfterWeek) {
    static int refusal = 0;
    static const auto refused = [](int, UserId, GroupId) {
        errno = refusal;
        return -1;
    };
    const std::vector<std::pair<int, bool>> cases = {
        {EPERM, true}, {ENOSYS, true}, {ENOTSUP, true}, {EOPNOTSUPP, true}, {EIO, false}};
    for (const auto& [error, tolerated] : cases) {
        refusal = error;
        TemporaryFolder folder;
        const SlipPaths slips = test_support::writeItemSlips(folder.path(), 3);
        const SystemCalls calls =
            withCall<int (*)(int, UserId, GroupId)>(&SystemCalls::changeOwner, refused);
        for (int week = 1; week <= 2; ++week) {
            const std::string message = test_support::errorOf(
                [&] { cleanPackingSlip(slips, ignoreLines, nullptr, calls); });
            if (tolerated) {
                EXPECT_EQ(message, "") << std::strerror(error) << ", week " << week;
            } else {
                EXPECT_EQ(message, "cannot set the owner of '" + slips.cleanedSlip.string() +
                                       "': " + std::strerror(error))
                    << "week " << week;
                EXPECT_EQ(readFileBytes(slips.cleanedSlip), "the earlier cleaned slip");
            }
        }
    }
}

// Whatever the entry point, a cleaned slip's name that the pairing rule reads as a slip is
// refused before anything is read or written.
TEST(NamesAPassNeverWrites, ASlipsNameInAnyCaseIsRefused) {
    TemporaryFolder folder;
    const SlipPaths slips = test_support::writeItemSlips(folder.path(), 3);
    for (const char* name : {"A_GEDAAN.txt", "week_nieuw.txt", "other_NIEUW.TXT"}) {
        const std::filesystem::path cleaned = folder / name;
        writeFileBytes(cleaned, "another pair's slip");
        EXPECT_EQ(test_support::errorOf([&] {
                      cleanPackingSlip({slips.doneSlip, slips.newSlip, cleaned}, ignoreLines);
                  }),
                  "cannot write file '" + cleaned.string() +
                      "': a file named '<name>_GEDAAN.txt' or '<name>_NIEUW.txt' is a slip, and "
                      "slips are never written; name the cleaned slip otherwise");
        EXPECT_EQ(readFileBytes(cleaned), "another pair's slip");
    }
}

} // namespace
