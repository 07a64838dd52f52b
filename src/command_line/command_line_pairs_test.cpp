// slip-clean and the slips it pairs: colliding names under --all, names derived as the window
// derives them, slips that are no pair, a pair cleaned already, and --undo.
#include "command_line_support.hpp"
#include "slip_clean.hpp"

#include "slip_cleaning/files/posix_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace command_line_support;
using test_support::writeFileBytes;

TEST(ProgramPairs, AllNeverWritesASlipAndSaysWhichPairItLeft) {
    WorkingFolder work;
    const fs::path folder = work / "week";
    fs::create_directory(folder);
    for (const std::string name : {"A", "A_GEDAAN"}) {
        fs::copy_file(work.done(), folder / (name + "_GEDAAN.txt"));
        fs::copy_file(work.fresh(), folder / (name + "_NIEUW.txt"));
    }
    // An older copy of A's new slip (a newer one would refuse pair A).
    fs::copy_file(work.fresh(), folder / "A_NIEUW (1).txt");
    fs::last_write_time(folder / "A_NIEUW (1).txt",
                        fs::last_write_time(folder / "A_NIEUW.txt") - std::chrono::minutes(1));
    fs::copy_file(work.done(), folder / "B_GEDAAN.txt");
    const std::string doneSlipOfA = readFileBytes(folder / "A_GEDAAN.txt");

    const ProgramRun run = runProgram(work.path(), {"--all", "week"});
    EXPECT_EQ(run.status, slip_command_line::outputUnwritable);
    const std::string f = folder.string();
    EXPECT_EQ(run.out,
              "cleaned: written to '" + f + "/A.txt', removed 3 item groups, 1 not found\n");
    EXPECT_EQ(readFileBytes(folder / "A_GEDAAN.txt"), doneSlipOfA) << "pair A's done slip";
    EXPECT_EQ(readFileBytes(folder / "A.txt"), expectedCleaned);
    EXPECT_NE(run.err.find("the pair 'A_GEDAAN' ('" + f + "/A_GEDAAN_GEDAAN.txt' and '" + f +
                           "/A_GEDAAN_NIEUW.txt') is not cleaned"),
              std::string::npos)
        << run.err;
    EXPECT_NE(
        run.err.find("warning: '" + f + "/B_GEDAAN.txt' is not cleaned: it has no other half"),
        std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("warning: '" + f +
                           "/A_NIEUW (1).txt' looks like a copy of a slip of the pair 'A'"),
              std::string::npos)
        << run.err;

    // The same from inside the folder (-C), and with the pair's names given by hand.
    const ProgramRun inside = runProgram(work.path(), {"-C", "week", "--all"});
    EXPECT_EQ(inside.status, slip_command_line::outputUnwritable);
    const ProgramRun byHand =
        runProgram(work.path(),
                   {"-C", "week", "--done", "A_GEDAAN_GEDAAN.txt", "--new", "A_GEDAAN_NIEUW.txt"});
    EXPECT_EQ(byHand.status, slip_command_line::outputUnwritable);
    EXPECT_NE(byHand.err.find("is a slip, and slips are never written"), std::string::npos)
        << byHand.err;
    EXPECT_EQ(readFileBytes(folder / "A_GEDAAN.txt"), doneSlipOfA);
}

TEST(ProgramPairs, SlipsNamedWithoutOutAreCleanedAsTheWindowWould) {
    WorkingFolder work;
    fs::copy_file(work.done(), work / "X_GEDAAN.txt");
    fs::copy_file(work.fresh(), work / "X_NIEUW.txt");
    fs::copy_file(work.done(), work / "other.txt");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--done", "X_GEDAAN.txt", "--new", "X_NIEUW.txt"}, "X.txt"},
        {{"--done", "other.txt", "--new", "X_NIEUW.txt"}, "X_NIEUW-cleaned.txt"},
    };
    for (const auto& [arguments, cleaned] : cases) {
        const ProgramRun run = runProgram(work.path(), arguments);
        EXPECT_EQ(run.status, 0) << cleaned << ": " << run.err;
        EXPECT_EQ(readFileBytes(work / cleaned), expectedCleaned) << cleaned;
    }
    EXPECT_FALSE(fs::exists(work.cleaned())) << "the fixed name is left alone";
}

TEST(ProgramPairs, SlipsThatAreNoPairAreRefusedBeforeAnythingIsRead) {
    WorkingFolder work;
    fs::copy_file(work.fresh(), work / "X_NIEUW.txt");
    fs::copy_file(work.done(), work / "X_GEDAAN.txt");
    writeFileBytes(work / "X.txt", readFileBytes(work.done()));
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--done", "X.txt", "--new", "X_NIEUW.txt", "--out", "out.txt"},
         "is named as the cleaned slip of the pair beside it"},
        {{"--done", "X_NIEUW.txt", "--new", "X_GEDAAN.txt", "--out", "out.txt"},
         "the done slip and the new slip are swapped"},
    };
    for (const auto& [arguments, said] : cases) {
        const ProgramRun run = runProgram(work.path(), arguments);
        EXPECT_EQ(run.status, slip_command_line::inputNotSlipText) << said;
        EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nothing was read or written"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(work / "out.txt")) << said;
    }
}

TEST(ProgramPairs, UndoPutsBackTheCleanedSlipTheLastRunReplaced) {
    WorkingFolder work;
    writeFileBytes(work.cleaned(), "last week's cleaned slip");
    ASSERT_EQ(runProgram(work.path(), {}).status, 0);
    ASSERT_EQ(readFileBytes(work.cleaned()), expectedCleaned);

    const ProgramRun again = runProgram(work.path(), {});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.err.find("these very slips were cleaned already"), std::string::npos)
        << again.err;

    // The second run wrote the same slip again: the undo goes back before both.
    const ProgramRun undo = runProgram(work.path(), {"--undo"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.out,
              "Undone: '" + work.cleaned().string() + "' is back as it was before the last run\n");
    EXPECT_EQ(readFileBytes(work.cleaned()), "last week's cleaned slip");
    ASSERT_EQ(runProgram(work.path(), {"--undo"}).status, slip_command_line::nothingWritten);

    // Either slip of the pair names the cleaned slip to undo, as a run of the pair names it.
    for (const std::vector<std::string>& named :
         {std::vector<std::string>{"--new", work.fresh().string()},
          std::vector<std::string>{"--done", work.done().string()}}) {
        ASSERT_EQ(runProgram(work.path(), {}).status, 0);
        std::vector<std::string> arguments{"--undo"};
        arguments.insert(arguments.end(), named.begin(), named.end());
        const ProgramRun byName = runProgram(work.path(), arguments);
        EXPECT_EQ(byName.status, 0) << named[0] << ": " << byName.err;
        EXPECT_EQ(readFileBytes(work.cleaned()), "last week's cleaned slip") << named[0];
    }

    const ProgramRun usage = runProgram(work.path(), {"--undo", "--all"});
    EXPECT_EQ(usage.status, slip_command_line::usageError);
}

} // namespace

namespace {

// A drop folder cleaned by a timer: --skip-cleaned leaves a pair alone that a run of these very
// slips cleaned, untouched; a slip saved again or copied in (its times kept) is cleaned anew.
TEST(ProgramDropFolder, SkipCleanedLeavesOnlyUnchangedPairsAlone) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& newSlip)> change;
        bool skipped;
    };
    const Case cases[] = {
        {"Unchanged", [](const fs::path&) {}, true},
        {"NewSlipSavedAgain",
         [](const fs::path& slip) { writeFileBytes(slip, readFileBytes(slip)); }, false},
        {"NewSlipCopiedInWithItsTimes",
         [](const fs::path& slip) {
             const fs::path copy = slip.string() + ".copy";
             fs::copy_file(slip, copy);
             struct stat before {};
             ASSERT_EQ(::stat(slip.c_str(), &before), 0);
             const struct timespec times[2] = {{0, UTIME_OMIT},
                                               slip_cleaning::FileState(before).modified};
             ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
             fs::rename(copy, slip);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkingFolder work;
        const fs::path folder = work / "drop";
        fs::create_directory(folder);
        fs::copy_file(work.done(), folder / "W_GEDAAN.txt");
        fs::copy_file(work.fresh(), folder / "W_NIEUW.txt");
        ASSERT_EQ(runProgram(work.path(), {"--all", "drop", "--skip-cleaned"}).status, 0);
        struct stat first {};
        ASSERT_EQ(::stat((folder / "W.txt").c_str(), &first), 0);
        c.change(folder / "W_NIEUW.txt");

        const ProgramRun again = runProgram(work.path(), {"--all", "drop", "--skip-cleaned"});
        EXPECT_EQ(again.status, 0);
        struct stat second {};
        ASSERT_EQ(::stat((folder / "W.txt").c_str(), &second), 0);
        EXPECT_EQ(second.st_ino == first.st_ino, c.skipped) << "the cleaned slip was rewritten";
        EXPECT_EQ(again.out.starts_with("skipped: '" + (folder / "W.txt").string() +
                                        "', cleaned from these very slips at "),
                  c.skipped)
            << again.out;
        EXPECT_EQ(readFileBytes(folder / "W.txt"), expectedCleaned);
    }
}

// Two runs on one folder never clean at once: the second waits for the first, or with
// --no-wait stops at once with a status of its own and touches nothing.
TEST(ProgramDropFolder, ARunHoldingTheFolderIsWaitedForOrLeftAlone) {
    WorkingFolder work;
    const fs::path folder = work / "assets";
    const slip_cleaning::FileDescriptor held(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    const ProgramRun busy = runProgram(work.path(), {"--no-wait"});
    EXPECT_EQ(busy.status, slip_command_line::anotherRunBusy);
    EXPECT_EQ(busy.err, "slip-clean: another run is cleaning into the folder of '" +
                            work.cleaned().string() + "'; nothing was read or written\n");
    EXPECT_FALSE(fs::exists(work.cleaned()));

    // Without --no-wait the run waits until the holder lets go, then cleans.
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::flock(held.get(), LOCK_UN);
    });
    const ProgramRun waited = runProgram(work.path(), {});
    holder.join();
    EXPECT_EQ(waited.status, 0);
    EXPECT_EQ(readFileBytes(work.cleaned()), expectedCleaned);
}

} // namespace
