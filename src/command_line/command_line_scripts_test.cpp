// Tests of the slip-clean program as scripts and scheduled jobs use it: readers that stop
// early, runs that share a pipe, every pair of a folder, the statuses of rare failures (through
// the system calls handed to the pass), the same bytes as the window, and signals.
#include "command_line/slip_clean.hpp"

#include "slip_cleaning/pass/removal_pass.hpp"
#include "slip_cleaning/platform/system_calls.hpp"

#include "command_line_support.hpp"
#include "system_call_stand_in.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace command_line_support;
using test_support::readFileBytes;
using test_support::TemporaryFolder;
using test_support::writeFileBytes;

namespace {

// A reader that stops after the first line (`slip-clean | head -1`) neither kills the pass
// nor keeps the cleaned slip from being written whole; the status says the report was cut.
TEST(ProgramOutput, AReaderThatStopsEarlyStillGetsTheWholeSlipWritten) {
    WorkingFolder work;
    writeFileBytes(work.done(), doneSlipOfAnotherWeek(50'000)); // far more than a pipe holds
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::dup2(pipe[1], 1) < 0 || ::chdir(work.path().c_str()) != 0) {
            ::_exit(127);
        }
        ::close(pipe[0]);
        const int nowhere = ::open("/dev/null", O_WRONLY);
        ::dup2(nowhere, 2);
        ::execl(SLIP_CLEAN_EXECUTABLE, SLIP_CLEAN_EXECUTABLE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe[1]);
    char first[32] = {};
    ASSERT_GT(::read(pipe[0], first, sizeof first - 1), 0);
    ::close(pipe[0]);
    EXPECT_EQ(std::string(first).substr(0, 11), "Not found: ");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), slip_command_line::writtenNotReported);
    EXPECT_EQ(readFileBytes(work.cleaned()), readFileBytes(work.fresh()));
}

// Runs that share one pipe (xargs -P) never tear each other's lines.
TEST(ProgramOutput, ParallelRunsOnOnePipeWriteWholeLines) {
    constexpr int runs = 4;
    std::vector<std::unique_ptr<WorkingFolder>> works;
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    std::vector<pid_t> children;
    for (int k = 0; k < runs; ++k) {
        works.push_back(std::make_unique<WorkingFolder>());
        writeFileBytes(works.back()->done(), doneSlipOfAnotherWeek(20'000 + k));
        const pid_t child = ::fork();
        if (child == 0) {
            const int nowhere = ::open("/dev/null", O_WRONLY);
            if (::dup2(pipe[1], 1) < 0 || ::dup2(nowhere, 2) < 0 ||
                ::chdir(works.back()->path().c_str()) != 0) {
                ::_exit(127);
            }
            ::execl(SLIP_CLEAN_EXECUTABLE, SLIP_CLEAN_EXECUTABLE, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        children.push_back(child);
    }
    ::close(pipe[1]);
    std::string all;
    char buffer[65536];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
        all.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe[0]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::size_t lines = 0;
    std::size_t torn = 0;
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the last line is cut";
        const std::string line = all.substr(at, end - at);
        const bool whole =
            line == "Ready..." || (line.starts_with("Not found: 9") && line.size() == 24 &&
                                   line.find_first_not_of("0123456789", 11) == std::string::npos);
        torn += whole ? 0 : 1;
        ++lines;
        at = end + 1;
    }
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(lines, std::size_t{4 * 20'000 + 0 + 1 + 2 + 3 + runs});
}

// Every pair in a folder, one line a pair; a broken pair fails alone, and its status is the
// run's.
TEST(ProgramAll, CleansEveryPairInTheFolder) {
    WorkingFolder work;
    const fs::path folder = work / "week";
    fs::create_directory(folder);
    for (const std::string name : {"Week 50", "Week 51", "Week 52"}) {
        fs::copy_file(work.done(), folder / (name + "_GEDAAN.txt"));
        fs::copy_file(work.fresh(), folder / (name + "_NIEUW.txt"));
    }
    writeFileBytes(folder / "Week 49_GEDAAN.txt", "\xC3\x28\n"); // not text
    fs::copy_file(work.fresh(), folder / "Week 49_NIEUW.txt");
    const ProgramRun run = runProgram(work.path(), {"--all", "week"});
    EXPECT_EQ(run.status, slip_command_line::inputNotSlipText);
    const std::string f = folder.string();
    EXPECT_EQ(run.out, "failed: '" + f +
                           "/Week 49.txt' (status 65)\n"
                           "cleaned: written to '" +
                           f +
                           "/Week 50.txt', removed 3 item groups, 1 "
                           "not found\n"
                           "cleaned: written to '" +
                           f +
                           "/Week 51.txt', removed 3 item groups, 1 "
                           "not found\n"
                           "cleaned: written to '" +
                           f +
                           "/Week 52.txt', removed 3 item groups, 1 "
                           "not found\n");
    EXPECT_NE(run.err.find("cannot read file '" + f + "/Week 49_GEDAAN.txt'"), std::string::npos)
        << run.err;
    for (const std::string name : {"Week 50", "Week 51", "Week 52"}) {
        EXPECT_EQ(readFileBytes(folder / (name + ".txt")), expectedCleaned);
    }
    EXPECT_FALSE(fs::exists(folder / "Week 49.txt"));

    const ProgramRun empty = runProgram(work.path(), {"--all", "-C", "week", "--", "nothing"});
    EXPECT_EQ(empty.status, slip_command_line::inputUnreadable);
}

// A drop folder without pairs, as a timer finds it most of the time: nothing to do, which is
// no failure unless --strict asks for work; a folder that isn't there still is one.
TEST(ProgramAll, AFolderWithoutPairsIsNothingToDo) {
    WorkingFolder work;
    fs::create_directory(work / "drop");
    const std::string why = "no slip pairs in the folder '" + (work / "drop").string() +
                            "': a pair is a '<name>_GEDAAN.txt' with a '<name>_NIEUW.txt' "
                            "beside it";
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"--all", "drop"}, slip_command_line::success, "nothing to clean: " + why + "\n", ""},
        {{"--all", "drop", "--json"},
         slip_command_line::success,
         jsonRunRecord + R"({"type":"noPairs","status":0,"folder":")" + (work / "drop").string() +
             R"(","message":")" + why + "\"}\n" + jsonEndRecord(0),
         ""},
        // --quiet quiets text: JSON asked for is JSON given.
        {{"--all", "drop", "--json", "--quiet", "--strict"},
         slip_command_line::noPairsFound,
         jsonRunRecord + R"({"type":"noPairs","status":6,"folder":")" + (work / "drop").string() +
             R"(","message":")" + why + "\"}\n" + jsonEndRecord(6),
         "slip-clean: " + why + "\n"},
        {{"--all", "drop", "--quiet"}, slip_command_line::success, "", ""},
        {{"--all", "drop", "--strict"},
         slip_command_line::noPairsFound,
         "",
         "slip-clean: " + why + "\n"},
        {{"--all", "missing"}, slip_command_line::inputUnreadable, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ProgramRun run = runProgram(work.path(), c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        if (c.status != slip_command_line::inputUnreadable) {
            EXPECT_EQ(run.err, c.err);
        }
    }
}

// A slip saved while the pass read it: "run again", with a status of its own. The system
// calls report the slip's change time moved on after it was opened (a slip's, never the
// empty lock file's).
TEST(ProgramOutput, SlipChangedWhileReadHasItsOwnStatus) {
    WorkingFolder work;
    static std::atomic<int> looks{0};
    looks = 0;
    const auto laterLooksSeeAChange = +[](int fd, slip_cleaning::FileStatus* info) {
        const int result = slip_cleaning::standardSystemCalls().statFile(fd, info);
        if (result == 0 && slip_cleaning::isRegularFile(info->mode) && info->size > 0 &&
            looks++ >= 2) {
            ++info->changed.seconds;
        }
        return result;
    };
    TemporaryFolder streams;
    std::FILE* out = std::fopen((streams / "out").c_str(), "w");
    std::FILE* err = std::fopen((streams / "err").c_str(), "w");
    const std::string done = "--done=" + work.done().string();
    const std::string fresh = "--new=" + work.fresh().string();
    const std::string cleaned = "--out=" + work.cleaned().string();
    const std::vector<const char*> argumentList = {done.c_str(), fresh.c_str(), cleaned.c_str()};
    const int status = slip_command_line::runSlipClean(
        argumentList, out, err,
        test_support::withCall(&slip_cleaning::SystemCalls::statFile, laterLooksSeeAChange));
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(status, slip_command_line::changedWhileRunning);
    EXPECT_NE(readFileBytes(streams / "err").find("changed while it was being read; run again"),
              std::string::npos)
        << readFileBytes(streams / "err");
    EXPECT_FALSE(fs::exists(work.cleaned()));
}

// Many entries, some found twice, some not at all, in UTF-8: the program's cleaned slip and
// lines are those of the core's press, which the window runs, byte for byte.
TEST(ProgramOutput, SameBytesAndLinesAsTheCoresPress) {
    std::string done = "\xEF\xBB\xBFheader\n";
    std::string fresh = "first\n";
    for (int i = 0; i < 3000; ++i) {
        const std::string item = std::to_string(8712345000000 + i);
        if (i % 3 == 0) {
            done += "\u25A1 " + std::to_string(i) + "|Moer|1|st| " + item + " |0,10\n";
        }
        fresh += "Regel " + std::to_string(i) + "\n\u25A1 " + std::to_string(i) + "|Moer|1|st| " +
                 item + " |0,10\n   Lot L" + std::to_string(i) + "\n";
    }
    done += "\u25A1 1|Moer|1|st| 9999999999999 |0,10\n";
    WorkingFolder byProgram;
    WorkingFolder byPress;
    for (const WorkingFolder* work : {&byProgram, &byPress}) {
        writeFileBytes(work->done(), done);
        writeFileBytes(work->fresh(), fresh);
    }
    const ProgramRun run = runProgram(byProgram.path(), {});

    // The press's events as the console lines the window shows.
    struct ConsoleLines : slip_cleaning::PassObserver {
        std::string lines;
        void notFound(std::u16string_view entry) override {
            lines += slip_cleaning::toUtf8(slip_cleaning::notFoundPrefix) +
                     slip_cleaning::toUtf8(entry) + "\n";
        }
        void ready() override { lines += slip_cleaning::toUtf8(slip_cleaning::readyLine) + "\n"; }
    } pressLines;
    slip_cleaning::PressRequest request;
    request.slips = {byPress.done(), byPress.fresh(), byPress.cleaned()};
    slip_cleaning::PassControl control;
    EXPECT_EQ(slip_cleaning::pressSlips(request, pressLines, control).ending,
              slip_cleaning::PressEnding::cleaned);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, pressLines.lines);
    EXPECT_EQ(readFileBytes(byProgram.cleaned()), readFileBytes(byPress.cleaned()));
    EXPECT_NE(pressLines.lines.find("Not found: 9999999999999\n"), std::string::npos);
}

// A folder that can't be flushed after the rename: written, and the status says it may not
// survive a power cut.
TEST(ProgramOutput, FolderNotFlushedHasItsOwnStatus) {
    WorkingFolder work;
    TemporaryFolder streams;
    std::FILE* out = std::fopen((streams / "out").c_str(), "w");
    std::FILE* err = std::fopen((streams / "err").c_str(), "w");
    const std::vector<std::string> argumentTexts = {"--done", work.done().string(),
                                                    "--new",  work.fresh().string(),
                                                    "--out",  work.cleaned().string()};
    std::vector<const char*> argumentList;
    for (const std::string& argument : argumentTexts) {
        argumentList.push_back(argument.c_str());
    }
    const int status = slip_command_line::runSlipClean(
        argumentList, out, err,
        test_support::withCall(&slip_cleaning::SystemCalls::syncToDevice,
                               test_support::syncFailingOn<true>));
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(status, slip_command_line::writtenNotOnDisk);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(readFileBytes(streams / "out"), "Not found: 8712345000998\n");
    EXPECT_EQ(readFileBytes(streams / "err"),
              "slip-clean: replaced '" + work.cleaned().string() +
                  "', but could not flush its folder to the disk: Input/output error\n");
    EXPECT_EQ(readFileBytes(work.cleaned()), expectedCleaned);
}

#if defined(__linux__)
// Whether a thread of `process` waits in a write to its standard error (or to `fd`).
bool writingToStandardError(pid_t process, const char* fd = "0x2") {
    const fs::path tasks = "/proc/" + std::to_string(process) + "/task";
    std::error_code gone;
    for (const auto& task : fs::directory_iterator(tasks, gone)) {
        std::ifstream call(task.path() / "syscall");
        long number = -1;
        std::string writtenTo;
        if (call >> number >> writtenTo && number == SYS_write && writtenTo == fd) {
            return true;
        }
    }
    return false;
}

// Ctrl+C or SIGTERM in the middle of a pass ends it with 130 or 143, says that nothing was
// written, and leaves the earlier cleaned slip as it was and no other file. The pass is caught
// in its middle by its progress: standard error is a pipe filled up before the program starts,
// so the pass waits at its first progress line until the signal has come.
TEST(ProgramStopped, BySignalMidPassWritesNothing) {
    for (const auto& [signal, status] :
         {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
        SCOPED_TRACE(strsignal(signal));
        const TemporaryFolder folder;
        const slip_cleaning::SlipPaths paths = test_support::writeItemSlips(folder.path(), 20'000);
        int progress[2];
        ASSERT_EQ(::pipe2(progress, O_CLOEXEC | O_NONBLOCK), 0);
        const std::string filler(4096, '.');
        while (::write(progress[1], filler.data(), filler.size()) > 0) {
        }
        ASSERT_EQ(::fcntl(progress[1], F_SETFL, 0), 0); // the program's writes wait
        const std::string done = "--done=" + paths.doneSlip.string();
        const std::string fresh = "--new=" + paths.newSlip.string();
        const std::string out = "--out=" + paths.cleanedSlip.string();
        const char* argv[] = {SLIP_CLEAN_EXECUTABLE, "--progress", done.c_str(),
                              fresh.c_str(),         out.c_str(),  nullptr};
        const pid_t child = ::fork();
        if (child == 0) {
            const int nowhere = ::open("/dev/null", O_WRONLY);
            if (nowhere < 0 || ::dup2(nowhere, 1) < 0 || ::dup2(progress[1], 2) < 0) {
                ::_exit(127);
            }
            ::execv(argv[0], const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(progress[1]);
        for (int wait = 0; wait < 2000 && !writingToStandardError(child); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(writingToStandardError(child)) << "the pass shows its progress";
        ::kill(child, signal);
        ASSERT_EQ(::fcntl(progress[0], F_SETFL, 0), 0);
        std::string err;
        char buffer[4096];
        for (ssize_t got; (got = ::read(progress[0], buffer, sizeof buffer)) > 0;) {
            err.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(progress[0]);
        err = err.substr(err.find_first_not_of('.'));
        int childStatus = 0;
        ASSERT_EQ(::waitpid(child, &childStatus, 0), child);
        ASSERT_TRUE(WIFEXITED(childStatus)) << "not killed by the signal: the pass stops";
        EXPECT_EQ(WEXITSTATUS(childStatus), status);
        EXPECT_NE(err.find("slip-clean: cancelled: nothing was written; the earlier cleaned "
                           "slip '" +
                           paths.cleanedSlip.string() + "' is unchanged\n"),
                  std::string::npos)
            << err;
        EXPECT_TRUE(readFileBytes(paths.cleanedSlip) == "the earlier cleaned slip");
        // The lock file stays: it is the folder's, for every run, not a leftover of this one.
        EXPECT_EQ(folder.entries(),
                  (std::vector<std::string>{slip_cleaning::lockFileName, "week.txt",
                                            "week_GEDAAN.txt", "week_NIEUW.txt"}));
    }
}

// A reader that stalls while --out - writes the cleaned slip to it (a pipe nobody reads on):
// the first stop signal ends the run with its status, never only a second one.
TEST(ProgramStopped, AStopEndsAWriteToAStalledReader) {
    const TemporaryFolder folder;
    const slip_cleaning::SlipPaths paths = test_support::writeItemSlips(folder.path(), 20'000);
    int stalled[2];
    ASSERT_EQ(::pipe2(stalled, O_CLOEXEC), 0);
    const std::string done = "--done=" + paths.doneSlip.string();
    const std::string fresh = "--new=" + paths.newSlip.string();
    const char* argv[] = {
        SLIP_CLEAN_EXECUTABLE, done.c_str(), fresh.c_str(), "--out", "-", "--quiet", nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        const int nowhere = ::open("/dev/null", O_WRONLY);
        if (nowhere < 0 || ::dup2(stalled[1], 1) < 0 || ::dup2(nowhere, 2) < 0) {
            ::_exit(127);
        }
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(stalled[1]);
    for (int wait = 0; wait < 2000 && !writingToStandardError(child, "0x1"); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(writingToStandardError(child, "0x1")) << "the write waits for the reader";
    ::kill(child, SIGTERM);
    int childStatus = 0;
    pid_t ended = 0;
    for (int wait = 0; wait < 1000 && (ended = ::waitpid(child, &childStatus, WNOHANG)) == 0;
         ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &childStatus, 0);
        ADD_FAILURE() << "the first SIGTERM did not end the run";
    }
    ::close(stalled[0]);
    ASSERT_TRUE(WIFEXITED(childStatus)) << "killed by the signal, not stopped";
    EXPECT_EQ(WEXITSTATUS(childStatus), 143);
}
#else
TEST(ProgramStopped, BySignalMidPassWritesNothing) {
    GTEST_SKIP() << "catching the program in its write needs Linux's /proc/<pid>/task/*/syscall";
}
#endif

} // namespace
