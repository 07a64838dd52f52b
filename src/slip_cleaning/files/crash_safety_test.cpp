// The cleaned slip survives what can happen to the program and the machine while it is being
// written: a kill at any moment, the folder vanishing, a full file system.
#include "slip_cleaning/files/file_io.hpp"
#include "slip_cleaning/files/slip_file.hpp"
#include "slip_cleaning/files/temporary_files.hpp"

#include "system_call_stand_in.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <random>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace slip_cleaning;
using test_support::readFileBytes;
using test_support::TemporaryFolder;
using test_support::writeFileBytes;
using test_support::writeLines;

namespace {

std::vector<std::u16string> bigSlip(char16_t letter, std::size_t lines) {
    return std::vector<std::u16string>(lines, std::u16string(60, letter));
}

std::string slipBytes(const std::vector<std::u16string>& lines) {
    std::vector<std::u16string_view> views(lines.begin(), lines.end());
    return encodeSlipToBytes(views);
}

// A child process rewrites the slip with two contents in turn, and is killed with SIGKILL at a
// random moment, many times over. Whenever it dies, the path must hold one of the two whole.
TEST(CrashSafety, KillAtAnyMomentLeavesOldOrNewContent) {
    TemporaryFolder folder;
    const auto path = folder / "cleaned.txt";
    const auto first = bigSlip(u'A', 40000);  // about 4.9 MB
    const auto second = bigSlip(u'B', 30000); // about 3.7 MB
    const std::string firstBytes = slipBytes(first);
    const std::string secondBytes = slipBytes(second);
    writeLines(path, first);

    std::mt19937 random(20261216);
    constexpr int kills = 150;
    int foundFirst = 0;
    int foundSecond = 0;
    bool holdsFirst = true;
    // The kills land within this many microseconds of the start. On a loaded machine a write
    // can take longer than that, and then no kill would come after a rename: the window
    // doubles whenever many kills in a row found the content unchanged.
    std::uint32_t window = 60000;
    int unchangedInARow = 0;
    for (int round = 0; round < kills; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Always write the other content first, so that each kill can catch a change.
            for (bool writeFirst = !holdsFirst;; writeFirst = !writeFirst) {
                writeLines(path, writeFirst ? first : second);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % window));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string now = readFileBytes(path);
        ASSERT_TRUE(now == firstBytes || now == secondBytes)
            << "after kill " << round << " the file holds " << now.size() << " bytes of neither";
        const bool changed = holdsFirst != (now == firstBytes);
        holdsFirst = now == firstBytes;
        (holdsFirst ? foundFirst : foundSecond)++;
        unchangedInARow = changed ? 0 : unchangedInARow + 1;
        if (unchangedInARow == 20 && window < 4'000'000) {
            window *= 2;
            unchangedInARow = 0;
        }
    }
    // Kills landed both before and after renames; otherwise the test proved little.
    EXPECT_GT(foundFirst, 0);
    EXPECT_GT(foundSecond, 0);
    std::printf("survived %d kills: %d times the one content, %d times the other\n", kills,
                foundFirst, foundSecond);

    // The next write removes what the killed writers left behind: everything, where temporary
    // files are unnamed. Named ones are marked just after they are made, and a kill in between
    // leaves a file that nothing proves a pass's: it stays (and the pass names it).
    writeLines(path, first);
    EXPECT_EQ(readFileBytes(path), firstBytes);
    for (const std::string& name : folder.entries()) {
        if (name == "cleaned.txt") {
            continue;
        }
        EXPECT_FALSE(test_support::platformMakesUnnamedFiles()) << name << " was left";
        const FileDescriptor left(::open((folder / name).c_str(), O_RDONLY | O_CLOEXEC));
        char marker[512];
        EXPECT_LT(
            standardSystemCalls().getAttribute(left.get(), writerAttribute, marker, sizeof marker),
            0)
            << name << " is marked by a killed pass, and was not removed";
    }
}

// Each child dies half-way through its write. An unnamed temporary file leaves nothing behind;
// a named one (where the file system has no unnamed files) stays, and forked from the same
// parent, the children must still pick names of their own, and the next write clears them
// all away.
TEST(CrashSafety, LeftoversOfManyKilledWritersNeverBlockAWrite) {
    for (const bool unnamedFiles : test_support::temporaryFileWays()) {
        TemporaryFolder folder;
        const auto path = folder / "cleaned.txt";
        writeLines(path, {u"before"});
        const SystemCalls calls = test_support::makingUnnamedFiles(unnamedFiles);
        constexpr int writers = 150;
        for (int i = 0; i < writers; ++i) {
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                replaceFileAtomically(calls, path, [](const ByteWriter& write) {
                    const std::uint8_t some[] = {0xFE, 0xFF};
                    write(some, sizeof some);
                    ::_exit(0);
                });
                ::_exit(1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << i;
        }
        // Each writer cleared the leftover of the one before it.
        EXPECT_EQ(folder.entries().size(), unnamedFiles ? 1u : 2u);
        writeLines(path, {u"after"});
        EXPECT_EQ(readFileBytes(path), slipBytes({u"after"}));
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"cleaned.txt"});
    }
}

TEST(CrashSafety, FullFileSystemLeavesOldFileAndNoTemporaryFile) {
    TemporaryFolder folder;
    const auto mountPoint = folder / "small";
    std::filesystem::create_directory(mountPoint);
#if defined(__linux__)
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "can't mount a small file system here";
    }
    const auto unmount = [&] { ::umount(mountPoint.c_str()); };
#else
    GTEST_SKIP() << "a small file system is mounted with Linux's mount(2) only";
    const auto unmount = [] {};
#endif
    const auto path = mountPoint / "cleaned.txt";
    const std::string old = slipBytes(bigSlip(u'o', 5000)); // about 600 kB of 1 MB
    writeFileBytes(path, old);
    std::string error;
    try {
        writeLines(path, bigSlip(u'n', 5000)); // the old and new can't both fit
    } catch (const std::system_error& failure) {
        error = failure.what();
    }
    const std::string afterwards = readFileBytes(path);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mountPoint)) {
        names.push_back(entry.path().filename().string());
    }
    unmount();
    EXPECT_EQ(error, "cannot write file '" + path.string() + "': No space left on device");
    EXPECT_EQ(afterwards, old);
    EXPECT_EQ(names, std::vector<std::string>{"cleaned.txt"});
}

} // namespace
