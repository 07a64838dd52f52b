// slip-clean and the slips it pairs: colliding names under --all, names derived as the window
// derives them, slips that are no pair, a pair cleaned already, and --undo.
#include "command_line_support.hpp"
#include "slip_clean.hpp"

#include "slip_cleaning/files/file_state.hpp"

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
    // The same bytes as X_GEDAAN.txt, so only the name can make the two cases differ.
    fs::copy_file(work.done(), work / "other.txt");
    // Two slips that share the name before their suffix give that name, so X_GEDAAN and X_NIEUW
    // give X.txt. With other.txt there is no shared name, and the new slip's own name gets
    // "-cleaned" added.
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
    // Holds the text of a real done slip, so the refusal can come only from its name.
    writeFileBytes(work / "X.txt", readFileBytes(work.done()));
    // Both cases give --out a free name, which leaves the choice of the two slips as the reason
    // for refusal.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--done", "X.txt", "--new", "X_NIEUW.txt", "--out", "out.txt"},
         "is named as the cleaned slip of the pair beside it"},
        {{"--done", "X_NIEUW.txt", "--new", "X_GEDAAN.txt", "--out", "out.txt"},
         "the done slip and the new slip are swapped"},
    };
    for (const auto& [arguments, said] : cases) {
        const ProgramRun run = runProgram(work.path(), arguments);
        // The status for bad slip text is used here for a verdict on names alone.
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
                                               test_support::modifiedTimeOf(before)};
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

// Holds the lock of the folder `folder` as another run would: a write lock on its lock file,
// made as a run makes it. Lets go when it goes.
class HeldLock {
  public:
    explicit HeldLock(const fs::path& folder)
        : file_(::open((folder / slip_cleaning::lockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                       0600)) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        held_ = file_.get() >= 0 && ::fcntl(file_.get(), F_SETLK, &whole) == 0;
    }
    bool held() const { return held_; }
    void letGo() { file_.reset(); }

  private:
    slip_cleaning::FileDescriptor file_;
    bool held_ = false;
};

// Two runs on one folder never clean at once: the second waits for the first, as long as
// --wait allows or not at all with --no-wait, then stops with a status of its own having
// touched nothing. A pass, --all and --undo all take the one lock.
TEST(ProgramDropFolder, ARunHoldingTheFolderIsWaitedForOrLeftAlone) {
    WorkingFolder work;
    const fs::path folder = work / "assets";
    HeldLock other(folder);
    ASSERT_TRUE(other.held());
    const std::string intoFolderOf =
        "another run is cleaning into the folder of '" + work.cleaned().string() + "'";
    const ProgramRun busy = runProgram(work.path(), {"--no-wait"});
    EXPECT_EQ(busy.status, slip_command_line::anotherRunBusy);
    EXPECT_EQ(busy.err, "slip-clean: " + intoFolderOf + "; nothing was read or written\n");
    EXPECT_FALSE(fs::exists(work.cleaned()));

    // --all takes it once for the whole run, before it reads any pair.
    const ProgramRun all = runProgram(work.path(), {"--all", "assets", "--no-wait", "--json"});
    EXPECT_EQ(all.status, slip_command_line::anotherRunBusy);
    EXPECT_EQ(all.out.find(R"("type":"pass")"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find(R"({"type":"error","status":7,)"), std::string::npos) << all.out;
    EXPECT_FALSE(fs::exists(work.cleaned()));

    // --wait bounds the wait, which is said on standard error and as a JSON record.
    const ProgramRun bounded = runProgram(work.path(), {"--wait", "0.3", "--json"});
    EXPECT_EQ(bounded.status, slip_command_line::anotherRunBusy);
    EXPECT_EQ(bounded.err,
              "slip-clean: waiting for another run that is cleaning into the folder of '" +
                  work.cleaned().string() +
                  "' (at most 0.3 seconds)\n"
                  "slip-clean: another run has been cleaning into the folder of '" +
                  work.cleaned().string() +
                  "' for longer than 0.3 seconds (--wait); nothing was read or written\n");
    EXPECT_NE(bounded.out.find(R"({"type":"wait","folder":")" + folder.string() +
                               R"(","longestWait":0.3})"),
              std::string::npos)
        << bounded.out;
    EXPECT_NE(bounded.out.find(R"("outcome":"busy","status":7)"), std::string::npos);

    // Without either the run waits until the holder lets go, then cleans.
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.letGo();
    });
    const ProgramRun waited = runProgram(work.path(), {});
    holder.join();
    EXPECT_EQ(waited.status, 0);
    EXPECT_EQ(readFileBytes(work.cleaned()), expectedCleaned);

    // An undo waits for a run as a pass does: it would put back what that run replaces.
    ASSERT_EQ(runProgram(work.path(), {}).status, 0);
    HeldLock again(folder);
    ASSERT_TRUE(again.held());
    const ProgramRun undo = runProgram(work.path(), {"--undo", "--no-wait"});
    EXPECT_EQ(undo.status, slip_command_line::anotherRunBusy);
    EXPECT_EQ(undo.err, "slip-clean: " + intoFolderOf + "; nothing was read or written\n");
}

// A run every five minutes mails what it says on standard error: a warning is given once, and
// again only once a file it names changed. A lone slip is warned of whether or not the folder
// holds a pair, and with --quiet --json its record alone says it.
TEST(ProgramDropFolder, AWarningIsGivenOnceUntilItsFilesChange) {
    WorkingFolder work;
    const fs::path folder = work / "drop";
    fs::create_directory(folder);
    fs::copy_file(work.done(), folder / "Lone_GEDAAN.txt");
    const std::string lone = "slip-clean: warning: '" + (folder / "Lone_GEDAAN.txt").string() +
                             "' is not cleaned: it has no other half named by the rule "
                             "('<name>_GEDAAN.txt' with '<name>_NIEUW.txt')\n";
    EXPECT_EQ(runProgram(work.path(), {"--all", "drop", "--quiet"}).err, lone);
    EXPECT_EQ(runProgram(work.path(), {"--all", "drop", "--quiet"}).err, "");

    fs::copy_file(work.done(), folder / "Week 1_GEDAAN.txt");
    fs::copy_file(work.fresh(), folder / "Week 1_NIEUW.txt");
    const ProgramRun withPair = runProgram(work.path(), {"--all", "drop", "--quiet"});
    EXPECT_EQ(withPair.status, 0);
    EXPECT_EQ(withPair.err, "") << "the lone slip is unchanged";

    // Saved again: another file, warned of again.
    fs::remove(folder / "Lone_GEDAAN.txt");
    fs::copy_file(work.done(), folder / "Lone_GEDAAN.txt");
    EXPECT_EQ(runProgram(work.path(), {"--all", "drop", "--quiet", "--skip-cleaned"}).err, lone);
    EXPECT_EQ(runProgram(work.path(), {"--all", "drop", "--quiet", "--skip-cleaned"}).err, "");

    // A warning whose cause went and came back is given again.
    fs::rename(folder / "Lone_GEDAAN.txt", work / "Lone_GEDAAN.txt");
    EXPECT_EQ(runProgram(work.path(), {"--all", "drop", "--quiet", "--skip-cleaned"}).err, "");
    fs::rename(work / "Lone_GEDAAN.txt", folder / "Lone_GEDAAN.txt");
    EXPECT_EQ(runProgram(work.path(), {"--all", "drop", "--quiet", "--skip-cleaned"}).err, lone);

    // A script that reads JSON has the record; standard error stays quiet.
    fs::remove(folder / "Lone_GEDAAN.txt");
    fs::copy_file(work.done(), folder / "Lone_GEDAAN.txt");
    const ProgramRun json =
        runProgram(work.path(), {"--all", "drop", "--quiet", "--json", "--skip-cleaned"});
    EXPECT_EQ(json.err, "");
    EXPECT_NE(json.out.find(R"({"type":"unpaired","slip":")"), std::string::npos) << json.out;
}

// With --archive, a cleaned pair leaves the drop folder: the folder holds only what is still to
// clean, and a consumer may take the cleaned slip away without its pair being cleaned again.
TEST(ProgramDropFolder, CleanedPairsMoveToTheArchive) {
    WorkingFolder work;
    const fs::path folder = work / "drop";
    const fs::path archive = work / "archive";
    fs::create_directory(folder);
    fs::create_directory(archive);
    const auto arrive = [&](const std::string& week) {
        fs::copy_file(work.done(), folder / (week + "_GEDAAN.txt"));
        fs::copy_file(work.fresh(), folder / (week + "_NIEUW.txt"));
    };
    arrive("Week 1");
    const std::string f = folder.string();
    const ProgramRun run = runProgram(work.path(), {"--all", "drop", "--archive", "archive"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "cleaned: written to '" + f +
                           "/Week 1.txt', removed 3 item groups, 1 not found\n"
                           "archived: '" +
                           f + "/Week 1_GEDAAN.txt', '" + f + "/Week 1_NIEUW.txt' moved to '" +
                           archive.string() + "'\n");
    EXPECT_TRUE(fs::exists(archive / "Week 1_GEDAAN.txt") &&
                fs::exists(archive / "Week 1_NIEUW.txt"));
    EXPECT_EQ(readFileBytes(folder / "Week 1.txt"), expectedCleaned);
    // The consumer takes the cleaned slip away: nothing is cleaned again.
    fs::remove(folder / "Week 1.txt");
    EXPECT_EQ(runProgram(work.path(), {"--all", "drop", "--archive", "archive", "--quiet"}).status,
              0);
    EXPECT_FALSE(fs::exists(folder / "Week 1.txt"));

    // With --archive-cleaned the cleaned slip goes too.
    arrive("Week 2");
    EXPECT_EQ(runProgram(work.path(),
                         {"--all", "drop", "--archive", "archive", "--archive-cleaned", "--quiet"})
                  .status,
              0);
    EXPECT_EQ(readFileBytes(archive / "Week 2.txt"), expectedCleaned);
    EXPECT_FALSE(fs::exists(folder / "Week 2.txt"));

    // A name in the archive taken by another file: cleaned, but the slips stay, said in words
    // and by a status of its own.
    arrive("Week 1");
    const ProgramRun taken = runProgram(work.path(), {"--all", "drop", "--archive", "archive"});
    EXPECT_EQ(taken.status, slip_command_line::notArchived);
    EXPECT_NE(taken.err.find("slip-clean: not archived: '" + f +
                             "/Week 1_GEDAAN.txt' can't be "
                             "moved to '" +
                             (archive / "Week 1_GEDAAN.txt").string() +
                             "': a file of that name is there; it stays where it is"),
              std::string::npos)
        << taken.err;
    EXPECT_TRUE(fs::exists(folder / "Week 1_GEDAAN.txt"));
    EXPECT_EQ(readFileBytes(folder / "Week 1.txt"), expectedCleaned);

    // The folder itself is no archive: refused before anything is read.
    const ProgramRun itself = runProgram(work.path(), {"--all", "drop", "--archive", "drop"});
    EXPECT_EQ(itself.status, slip_command_line::outputUnwritable);
    EXPECT_EQ(itself.err, "slip-clean: cannot archive into the folder '" + f +
                              "': it is the folder the slips are cleaned in; nothing was read or "
                              "written\n");
}

// Slips that changed a moment ago may still be arriving (an upload, a copy, a share writing
// in place): under --all their pair waits for a later run, with a status of its own that no
// failure of another pair hides, and the pairs that stood still are cleaned.
TEST(ProgramDropFolder, SlipsStillArrivingWaitForALaterRun) {
    WorkingFolder work;
    const fs::path folder = work / "drop";
    fs::create_directory(folder);
    fs::copy_file(work.done(), folder / "Week 1_GEDAAN.txt");
    fs::copy_file(work.fresh(), folder / "Week 1_NIEUW.txt");
    const std::string f = folder.string();

    const ProgramRun arriving = runProgram(work.path(), {"--all", "drop", "--min-age", "60"});
    EXPECT_EQ(arriving.status, slip_command_line::slipsArriving) << arriving.err;
    // Named by the slip that changed last, of the two copied in just now.
    EXPECT_TRUE(arriving.out.starts_with("waiting: '" + f + "/Week 1.txt' is not written: '" + f +
                                         "/Week 1_"))
        << arriving.out;
    EXPECT_NE(arriving.out.find(".txt' changed at "), std::string::npos) << arriving.out;
    EXPECT_NE(arriving.out.find("unchanged for 60 seconds (--min-age)"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "Week 1.txt"));

    // The default minimum age applies to --all: slips copied in just now wait.
    const ProgramRun byDefault = runProgram(work.path(), {"--all", "drop", "--min-age=10"});
    EXPECT_EQ(byDefault.status, slip_command_line::slipsArriving);

    // A failing pair (one that would write another pair's slip) outranks a waiting one.
    fs::copy_file(work.done(), folder / "Week 1_GEDAAN_GEDAAN.txt");
    fs::copy_file(work.fresh(), folder / "Week 1_GEDAAN_NIEUW.txt");
    EXPECT_EQ(runProgram(work.path(), {"--all", "drop", "--min-age", "60"}).status,
              slip_command_line::outputUnwritable);
    fs::remove(folder / "Week 1_GEDAAN_GEDAAN.txt");
    fs::remove(folder / "Week 1_GEDAAN_NIEUW.txt");

    // Once they stood still long enough, they are cleaned.
    const ProgramRun settled = runProgram(work.path(), {"--all", "drop", "--min-age", "0.2"});
    EXPECT_EQ(settled.status, slip_command_line::slipsArriving);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const ProgramRun later = runProgram(work.path(), {"--all", "drop", "--min-age", "0.2"});
    EXPECT_EQ(later.status, 0) << later.out << later.err;
    EXPECT_EQ(readFileBytes(folder / "Week 1.txt"), expectedCleaned);

    // Slips named on the command line are the user's choice: no minimum age unless asked.
    EXPECT_EQ(runProgram(work.path(), {}).status, 0);
}

} // namespace
