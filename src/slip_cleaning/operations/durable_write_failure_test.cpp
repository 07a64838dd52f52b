// The durable write when one of its system calls fails: the error names the file, the earlier
// slip stays whole (or, once the rename is done, the error says it was replaced), and no
// temporary file is left.
#include "slip_cleaning/files/file_io.hpp"
#include "slip_cleaning/operations/operations.hpp"
#include "slip_cleaning/platform/system_calls.hpp"

#include "system_call_stand_in.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

using namespace slip_cleaning;
using test_support::failing;
using test_support::readFileBytes;
using test_support::syncFailingOn;
using test_support::TemporaryFolder;
using test_support::withCall;
using test_support::writeFileBytes;

namespace {

// One row of the table: a set of system calls with one of them replaced, how much to write through
// it, and what must come of it.
struct Failure {
    const char* name;
    SystemCalls calls;
    std::size_t newBytes; // the background flush starts only after 32 MiB
    // A function and not a fixed string, because the path lies in a temporary folder that is made
    // only when the test runs, after the table is built.
    std::function<std::string(const std::string& path)> message;
    bool replaced;                  // the new content is in place all the same
    bool needsUnnamedFiles = false; // a call that only a platform with unnamed files makes
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its name; without it,
// a failed test would show the raw bytes of the struct.
void PrintTo(const Failure& failure, std::ostream* os) {
    *os << failure.name;
}

class DurableWriteFailure : public testing::TestWithParam<Failure> {};

// Puts "old" in place, replaces it through the altered calls and then checks four things: the
// error's text, which exception carried it, which content the path holds, and that no second file
// is left.
TEST_P(DurableWriteFailure, NamesTheFileAndLeavesOneWholeSlip) {
    const Failure& failure = GetParam();
    // Where the platform makes no unnamed files the replaced call is never reached, so the write
    // would succeed and the expected error would not come.
    if (failure.needsUnnamedFiles && !test_support::platformMakesUnnamedFiles()) {
        GTEST_SKIP() << "this platform makes no unnamed files, which alone are named afterwards";
    }
    TemporaryFolder folder;
    const auto path = folder / "cleaned.txt";
    writeFileBytes(path, "old");
    std::string error;
    bool replacedError = false;
    try {
        replaceFileAtomically(failure.calls, path, [&](const ByteWriter& write) {
            // Content is handed over in blocks of at most 1 MiB: 100 bytes go in one call, 33 <<
            // 20 bytes in 33 calls, so the larger case passes the flush threshold part way
            // through.
            const std::vector<std::uint8_t> block(1 << 20, 'n');
            for (std::size_t left = failure.newBytes; left > 0;) {
                const std::size_t count = std::min(left, block.size());
                write(block.data(), count);
                left -= count;
            }
        });
    } catch (const ReplacedWithoutFolderSync& raised) {
        // Only this exception tells the caller that the new content is already in place, so the
        // flag is set here and not in the handler below.
        error = raised.what();
        replacedError = true;
    } catch (const std::system_error& raised) {
        error = raised.what();
    }
    // If nothing was raised, the error is still empty and this fails, since each case expects a
    // message.
    EXPECT_EQ(error, failure.message(path.string()));
    EXPECT_EQ(replacedError, failure.replaced);
    if (failure.replaced) {
        // The size is enough to tell the two contents apart: "old" has 3 bytes, and the replaced
        // cases write 100.
        EXPECT_EQ(std::filesystem::file_size(path), failure.newBytes);
    } else {
        EXPECT_EQ(readFileBytes(path), "old");
    }
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"cleaned.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DurableWriteFailure,
    testing::Values(
        Failure{"WriteFindsTheDiskFull",
                withCall(&SystemCalls::write, failing<ssize_t, ENOSPC, int, const void*, size_t>),
                100,
                [](const std::string& p) {
                    return "cannot write file '" + p + "': No space left on device";
                },
                false},
        // A write that neither writes nor fails would otherwise be tried for ever.
        Failure{"WriteWritesNothing",
                withCall(
                    &SystemCalls::write, +[](int, const void*, size_t) -> ssize_t { return 0; }),
                100,
                [](const std::string& p) {
                    // A write that returns 0 sets no errno, so the input/output error expected
                    // here has to be supplied by the code that called it.
                    return "cannot write file '" + p + "': Input/output error";
                },
                false},
        Failure{"BackgroundFlushFails", withCall(&SystemCalls::syncData, failing<int, EIO, int>),
                33 << 20,
                [](const std::string& p) {
                    // 33 << 20 is 34,603,008 bytes, 1 MiB past the 32 MiB at which the background
                    // flush starts; a case of 100 bytes would not get that far.
                    return "cannot flush file '" + p + "': Input/output error";
                },
                false},
        Failure{"PermissionsCantBeSet",
                withCall(&SystemCalls::changeMode, failing<int, EIO, int, FileMode>), 100,
                [](const std::string& p) {
                    return "cannot set the permissions of '" + p + "': Input/output error";
                },
                false},
        Failure{"FileFlushFails", withCall(&SystemCalls::syncToDevice, syncFailingOn<false>), 100,
                [](const std::string& p) {
                    // The same call flushes both the file and its folder. The template argument
                    // picks the one that fails: false the file, before the rename, and true the
                    // folder, after it.
                    return "cannot flush file '" + p + "': Input/output error";
                },
                false},
        // The unnamed file can't be given its name for the rename (the folder is full, say).
        Failure{
            "NamingTheNewFileFails",
            withCall(&SystemCalls::nameUnnamedFile, failing<int, ENOSPC, int, int, const char*>),
            100,
            [](const std::string& p) {
                return "cannot name the new file for '" + p + "': No space left on device";
            },
            false, true},
        Failure{"RenameFails",
                withCall(&SystemCalls::renameFile,
                         failing<int, EIO, int, const char*, int, const char*>),
                100,
                [](const std::string& p) {
                    return "cannot replace file '" + p + "': Input/output error";
                },
                false},
        Failure{"CloseFailsAfterTheRename",
                withCall(
                    &SystemCalls::close,
                    +[](int fd) {
                        ::close(fd);
                        // The descriptor has really been closed by now, so the reported failure
                        // leaks nothing. errno is set after that close, which could otherwise
                        // overwrite it.
                        errno = EIO;
                        return -1;
                    }),
                100,
                [](const std::string& p) {
                    return "replaced '" + p +
                           "', but closing the new file failed: Input/output error";
                },
                true},
        Failure{"FolderFlushFailsAfterTheRename",
                withCall(&SystemCalls::syncToDevice, syncFailingOn<true>), 100,
                [](const std::string& p) {
                    return "replaced '" + p +
                           "', but could not flush its folder to the disk: Input/output error";
                },
                true}),
    [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// Writes that a signal interrupts, or that take only part of what they are given, are
// carried on where they stopped: the slip is written whole.
std::atomic<int> writeCalls{0};

// Goes round in threes: the first call is interrupted, the second takes at most 7 bytes, the third
// takes all it is given. A caller with 65,536 bytes to write thus fails once, writes 7, and then
// has 65,529 left for the third call.
ssize_t interruptedOrShortWrite(int fd, const void* bytes, size_t count) {
    const int call = writeCalls++;
    if (call % 3 == 0) {
        errno = EINTR;
        return -1;
    }
    return ::write(fd, bytes, call % 3 == 1 ? std::min<size_t>(count, 7) : count);
}

TEST(DurableWrite, InterruptedAndShortWritesAreCarriedOn) {
    TemporaryFolder folder;
    const auto path = folder / "cleaned.txt";
    writeFileBytes(path, "old");
    std::string content(200'000, 'x');
    // A different letter at every 97th byte (0 gives 'a', 97 gives 't', 194 gives 'm') lets the
    // comparison notice stretches written in the wrong order, which a run of equal bytes would
    // hide.
    for (std::size_t k = 0; k < content.size(); k += 97) {
        content[k] = static_cast<char>('a' + k % 26);
    }
    // The counter outlives a test, so it is reset to make the first write the interrupted one,
    // also when the tests are repeated in one process.
    writeCalls = 0;
    replaceFileAtomically(withCall(&SystemCalls::write, &interruptedOrShortWrite), path,
                          [&](const ByteWriter& writer) {
                              // 200,000 bytes make three blocks of 65,536 and a last one of 3,392,
                              // which the std::min below cuts to size.
                              for (std::size_t at = 0; at < content.size(); at += 65'536) {
                                  writer(reinterpret_cast<const std::uint8_t*>(content.data()) + at,
                                         std::min<std::size_t>(65'536, content.size() - at));
                              }
                          });
    // More than 6 calls means the round of three was completed at least twice, so both interrupted
    // and short writes were met.
    EXPECT_GT(writeCalls.load(), 6);
    EXPECT_EQ(readFileBytes(path), content);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"cleaned.txt"});
}

// The pass when a call that opens, reads or looks at a slip fails: the error names the slip
// and the reason, and the earlier cleaned slip stays as it was, with nothing beside it.
std::atomic<std::uint64_t> failingFile{0}; // the file whose reads and looks fail

bool isFailingFile(int fd) {
    FileStatus info{};
    return standardSystemCalls().statFile(fd, &info) == 0 && info.inode == failingFile.load();
}

std::ptrdiff_t readFailingOnOneFile(int fd, void* bytes, std::size_t count,
                                    slip_cleaning::FileOffset offset) {
    if (isFailingFile(fd)) {
        errno = EIO;
        return -1;
    }
    return slip_cleaning::standardSystemCalls().readFile(fd, bytes, count, offset);
}

int statFailingOnOneFile(int fd, slip_cleaning::FileStatus* info) {
    if (isFailingFile(fd)) {
        errno = EIO;
        return -1;
    }
    return slip_cleaning::standardSystemCalls().statFile(fd, info);
}

// The name is compared whole, without a folder, because files are opened relative to a folder's
// descriptor. It must stay the same as the name writeItemSlips gives the new slip, or nothing is
// refused.
int openRefusingTheNewSlip(int folder, const char* name, slip_cleaning::OpenWay way,
                           slip_cleaning::FileMode mode) {
    if (std::string_view(name) == "week_NIEUW.txt") {
        errno = EACCES;
        return -1;
    }
    return slip_cleaning::standardSystemCalls().openFile(folder, name, way, mode);
}

struct SlipFailure {
    const char* name;
    // Chooses both the file whose inode is made to fail and the path expected in the message.
    bool onDoneSlip; // else the new slip
    SystemCalls calls;
    // Must hold one '@', which marks where the slip's path goes.
    std::string message; // after "cannot ... '<slip>': "
};

void PrintTo(const SlipFailure& failure, std::ostream* os) {
    *os << failure.name;
}

class PassWithAFailingCall : public testing::TestWithParam<SlipFailure> {};

TEST_P(PassWithAFailingCall, NamesTheSlipAndWritesNothing) {
    const SlipFailure& failure = GetParam();
    TemporaryFolder folder;
    const slip_cleaning::SlipPaths paths = test_support::writeItemSlips(folder.path(), 300);
    failingFile =
        test_support::platformStatusOf(failure.onDoneSlip ? paths.doneSlip : paths.newSlip).inode;
    std::string error;
    error = test_support::errorOf([&] {
        cleanPackingSlip(
            paths, [](std::u16string_view) {}, nullptr, failure.calls);
    });
    const std::string slip = (failure.onDoneSlip ? paths.doneSlip : paths.newSlip).string();
    // Puts the path in place of the '@': "cannot open file '@': Permission denied" is cut into
    // "cannot open file '" and "': Permission denied", with the slip's path between them.
    EXPECT_EQ(error, failure.message.substr(0, failure.message.find('@')) + slip +
                         failure.message.substr(failure.message.find('@') + 1));
    EXPECT_EQ(readFileBytes(paths.cleanedSlip), "the earlier cleaned slip");
    // A temporary file left behind, or a lock file, would show up here as a fourth name.
    EXPECT_EQ(folder.entries(),
              (std::vector<std::string>{"week.txt", "week_GEDAAN.txt", "week_NIEUW.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, PassWithAFailingCall,
    testing::Values(SlipFailure{"NewSlipCantBeOpened", false,
                                withCall(&SystemCalls::openFile, &openRefusingTheNewSlip),
                                "cannot open file '@': Permission denied"},
                    SlipFailure{"NewSlipCantBeRead", false,
                                withCall(&SystemCalls::readFile, &readFailingOnOneFile),
                                "cannot read file '@': Input/output error"},
                    SlipFailure{"DoneSlipCantBeRead", true,
                                withCall(&SystemCalls::readFile, &readFailingOnOneFile),
                                "cannot read file '@': Input/output error"},
                    SlipFailure{"DoneSlipCantBeLookedAt", true,
                                withCall(&SystemCalls::statFile, &statFailingOnOneFile),
                                "cannot read file '@': Input/output error"}),
    [](const testing::TestParamInfo<SlipFailure>& info) { return std::string(info.param.name); });

} // namespace
