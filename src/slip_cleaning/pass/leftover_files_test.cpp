// Locks and the leftovers of other writers, and where the slips are: a killed pass's
// temporary file is removed only when it provably is one, whatever the file system's locks do.
#include "slip_cleaning/files/file_io.hpp"
#include "slip_cleaning/files/name_lookup.hpp"
#include "slip_cleaning/files/temporary_files.hpp"
#include "slip_cleaning/pass/removal_pass.hpp"
#include "slip_cleaning/platform/system_calls.hpp"

#include "shared_folder_test_slips.hpp"
#include "system_call_stand_in.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace slip_cleaning;
using test_support::errorAsOrdinaryUser;
using test_support::errorOf;
using test_support::failing;
using test_support::readFileBytes;
using test_support::TemporaryFolder;
using test_support::withCall;
using test_support::withMark;
using test_support::writeFileBytes;
using test_support::writeLines;
using namespace shared_folder_test;

namespace {

// ---- locks, and the leftovers of other writers ----

const std::string leftoverName = ".cleaned.txt.tmp-abcdefgh";

TEST(NoLocks, OnAFileSystemWithoutLocksTheSlipIsWritten) {
    TemporaryFolder folder;
    const auto path = folder / "cleaned.txt";
    writeFileBytes(path, "old");
    const SystemCalls noLocks = withCall(&SystemCalls::lockFile, failing<int, ENOLCK, int, bool>);
    for (int press = 0; press < 3; ++press) {
        writeLines(path, {u"new"}, noLocks);
    }
    EXPECT_EQ(readFileBytes(path), withMark(u"new"));
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"cleaned.txt"}));
}

TEST(NoLocks, ARefusedLockLeavesNoFile) {
    TemporaryFolder folder;
    const auto path = folder / "cleaned.txt";
    writeFileBytes(path, "old");
    const SystemCalls lockFails = withCall(&SystemCalls::lockFile, failing<int, EIO, int, bool>);
    EXPECT_EQ(errorOf([&] { writeLines(path, {u"new"}, lockFails); }),
              "cannot lock a temporary file for '" + path.string() + "': Input/output error");
    EXPECT_EQ(readFileBytes(path), "old");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"cleaned.txt"});
}

// Where files are created and locked in one step (O_EXLOCK, on macOS), a file system without
// locks refuses the flag with EOPNOTSUPP: the file is then made without it, and written. Any
// other refusal stays an error. The stand-in plays such a file system.
template <int error>
int refusingTheLockFlag(int folder, const char* name, OpenWay way, FileMode mode) {
    if ((way & open_way::locked) != 0) {
        errno = error;
        return -1;
    }
    return standardSystemCalls().openFile(folder, name, way, mode);
}

TEST(NoLocks, CreatingLockedIsRefusedTheFileIsMadeWithoutTheLock) {
    TemporaryFolder folder;
    const auto path = folder / "cleaned.txt";
    writeFileBytes(path, "old");
    SystemCalls calls = withCall(&SystemCalls::openUnnamed, failing<int, EOPNOTSUPP, int>);
    calls.createsLocked = true;
    calls.openFile = refusingTheLockFlag<EOPNOTSUPP>;
    writeLines(path, {u"new"}, calls);
    EXPECT_EQ(readFileBytes(path), withMark(u"new"));
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"cleaned.txt"});

    calls.openFile = refusingTheLockFlag<EACCES>;
    EXPECT_EQ(errorOf([&] { writeLines(path, {u"newer"}, calls); }),
              "cannot write file '" + path.string() +
                  "': the slip is replaced through a "
                  "temporary file in its folder '" +
                  folder.path().string() + "', which can't be written: Permission denied");
    EXPECT_EQ(readFileBytes(path), withMark(u"new"));
}

// Holds the file in a child process (which is what a lock or lease of another program is)
// until destroyed.
class HeldByAnotherProcess {
  public:
    HeldByAnotherProcess(const std::filesystem::path& path, const std::function<bool(int fd)>& hold,
                         int openFlags) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release_), 0);
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            const int fd = ::open(path.c_str(), openFlags);
            const char answer = fd >= 0 && hold(fd) ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            char go;
            (void)!::read(release_[0], &go, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        char answer = 'n';
        EXPECT_EQ(::read(ready[0], &answer, 1), 1);
        ::close(ready[0]);
        held_ = answer == 'y';
    }
    ~HeldByAnotherProcess() {
        (void)!::write(release_[1], "g", 1);
        ::waitpid(child_, nullptr, 0);
        ::close(release_[0]);
        ::close(release_[1]);
    }
    HeldByAnotherProcess(const HeldByAnotherProcess&) = delete;
    HeldByAnotherProcess& operator=(const HeldByAnotherProcess&) = delete;
    bool held() const { return held_; }

  private:
    pid_t child_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

// Marks the file at `path` as the temporary file of a pass run by a child process, as the
// platform `calls` tell who it is: one that ended (a killed pass) unless `running`, in which
// case it runs, without locks, for as long as the returned holder lives.
std::unique_ptr<HeldByAnotherProcess>
markedByAPass(const std::filesystem::path& path, bool running,
              const SystemCalls& calls = standardSystemCalls()) {
    auto writer = std::make_unique<HeldByAnotherProcess>(
        path,
        [&](int fd) {
            struct stat info {};
            const std::string marker =
                ::fstat(fd, &info) == 0 ? writerMarker(calls, info.st_ino) : "";
            return calls.setAttribute(fd, writerAttribute, marker.data(), marker.size()) == 0;
        },
        O_RDWR);
    EXPECT_TRUE(writer->held()) << "could not mark " << path;
    if (!running) {
        writer.reset(); // the pass ends
    }
    return writer;
}

// Marked by a killed pass, then held by another process in the way `hold` says.
std::function<std::unique_ptr<HeldByAnotherProcess>(const std::filesystem::path&)>
killedPassesFileHeld(std::function<bool(int fd)> hold, int openFlags) {
    return [=](const std::filesystem::path& path) {
        markedByAPass(path, false);
        return std::make_unique<HeldByAnotherProcess>(path, hold, openFlags);
    };
}

struct Leftover {
    const char* name;
    bool needsRoot;
    // Makes the leftover at `path` what the case says; returns what holds it, if anything.
    std::function<std::unique_ptr<HeldByAnotherProcess>(const std::filesystem::path& path)> make;
    bool removed;
    bool heldByFlock = false; // a file system without locks has no flock to hold it either
    bool needsLeases = false; // only Linux grants leases
};

// A read lease, which another program holds while it reads a file, and which Linux alone has.
#if defined(F_SETLEASE)
constexpr bool leasesExist = true;
bool holdUnderALease(int fd) {
    return ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
}
#else
constexpr bool leasesExist = false;
bool holdUnderALease(int) {
    return false;
}
#endif

void PrintTo(const Leftover& leftover, std::ostream* os) {
    *os << leftover.name;
}

class LeftoverCleanUp : public testing::TestWithParam<Leftover> {};

// With locks and without: a pass on a file system without working locks (a network share)
// writes its temporary file unlocked, and a pass that has locks must still leave it alone.
TEST_P(LeftoverCleanUp, RemovesOnlyWhatProvablyIsAKilledPasssOwnFile) {
    const Leftover& leftover = GetParam();
    if (leftover.needsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "only root can make another user's file";
    }
    if (leftover.needsLeases && !leasesExist) {
        GTEST_SKIP() << "this system has no leases";
    }
    for (const bool locks : {true, false}) {
        if (!locks && leftover.heldByFlock) {
            continue;
        }
        TemporaryFolder folder;
        const auto path = folder / "cleaned.txt";
        writeFileBytes(path, "old");
        writeFileBytes(folder / leftoverName, "left over");
        const auto holder = leftover.make(folder / leftoverName);
        ASSERT_TRUE(holder == nullptr || holder->held()) << "could not hold the file";
        const SystemCalls calls =
            locks ? standardSystemCalls()
                  : withCall(&SystemCalls::lockFile, failing<int, ENOLCK, int, bool>);
        writeLines(path, {u"new"}, calls);
        EXPECT_EQ(readFileBytes(path), withMark(u"new"));
        EXPECT_EQ(std::filesystem::exists(folder / leftoverName), !leftover.removed)
            << (locks ? "with locks" : "without locks");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, LeftoverCleanUp,
    testing::Values(
        Leftover{"KilledPasss", false,
                 [](const std::filesystem::path& path) { return markedByAPass(path, false); },
                 true},
        Leftover{"RunningPasssWithoutLocks", false,
                 [](const std::filesystem::path& path) { return markedByAPass(path, true); },
                 false},
        // An operator's backup, or an earlier version's leftover: a name proves nothing.
        Leftover{"Unmarked", false, [](const std::filesystem::path&) { return nullptr; }, false},
        // A killed pass's file copied with its attributes: the marker names another file.
        Leftover{"CopyOfAKilledPasss", false,
                 [](const std::filesystem::path& path) {
                     const auto original = path.parent_path() / "original";
                     writeFileBytes(original, "left over");
                     markedByAPass(original, false);
                     const SystemCalls& calls = standardSystemCalls();
                     const FileDescriptor from(::open(original.c_str(), O_RDONLY | O_CLOEXEC));
                     const FileDescriptor to(::open(path.c_str(), O_RDWR | O_CLOEXEC));
                     std::string marker(512, '\0');
                     const ssize_t got = calls.getAttribute(from.get(), writerAttribute,
                                                            marker.data(), marker.size());
                     EXPECT_GT(got, 0);
                     marker.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
                     EXPECT_EQ(calls.setAttribute(to.get(), writerAttribute, marker.data(),
                                                  marker.size()),
                               0);
                     std::filesystem::remove(original);
                     return nullptr;
                 },
                 false},
        Leftover{"AnotherUsersKilledPasss", true,
                 [](const std::filesystem::path& path) {
                     markedByAPass(path, false);
                     own(path, test_support::unprivilegedUser);
                     return nullptr;
                 },
                 false},
        Leftover{"KilledPasssLockedWithFlock", false,
                 killedPassesFileHeld([](int fd) { return ::flock(fd, LOCK_EX) == 0; }, O_RDWR),
                 false, true},
        Leftover{"KilledPasssLockedWithLockf", false,
                 killedPassesFileHeld([](int fd) { return ::lockf(fd, F_LOCK, 0) == 0; }, O_RDWR),
                 false},
        Leftover{"KilledPasssUnderALease", false, killedPassesFileHeld(holdUnderALease, O_RDONLY),
                 false, false, true}),
    [](const testing::TestParamInfo<Leftover>& info) { return std::string(info.param.name); });

// A file that only has a temporary file's name stays, and the pass says so, naming it.
TEST(LeftoverCleanUp, AFileThatOnlyHasTheNameIsReportedNotRemoved) {
    TemporaryFolder folder;
    const SlipPaths paths{folder / "done.txt", folder / "new.txt", folder / "cleaned.txt"};
    writeFileBytes(paths.doneSlip, doneBytes);
    writeFileBytes(paths.newSlip, newBytes);
    const auto backup = folder / ".cleaned.txt.tmp-20211018";
    writeFileBytes(backup, "an operator's backup");
    const PassResult result = cleanPackingSlip(paths, [](std::u16string_view) {});
    EXPECT_EQ(result.unprovenLeftovers, std::vector<std::filesystem::path>{backup});
    EXPECT_EQ(readFileBytes(backup), "an operator's backup");
    EXPECT_EQ(unprovenLeftoverWarning(backup),
              "'" + backup.string() +
                  "' is named like a temporary file of an earlier pass, but nothing shows that a "
                  "pass left it, so it was not removed; remove it yourself if it is not yours");
}

// A killed pass's leftover, when a call of the clean-up fails or tells otherwise: the slip is
// written all the same, and the leftover is removed only where everything shows that it is a
// dead pass's file of the user's. None of these needs root: the calls say what the system
// would.
struct LeftoverLook {
    const char* name;
    SystemCalls calls;
    bool removed;  // the leftover is gone afterwards
    bool reported; // named among the unproven leftovers
    // How the platform told the killed pass who it was, when it marked the leftover.
    SystemCalls markedWith = standardSystemCalls();
};

void PrintTo(const LeftoverLook& look, std::ostream* os) {
    *os << look.name;
}

class LeftoverWithACall : public testing::TestWithParam<LeftoverLook> {};

TEST_P(LeftoverWithACall, IsRemovedOnlyWhenProvablyADeadPasssOwn) {
    const LeftoverLook& look = GetParam();
    TemporaryFolder folder;
    const auto path = folder / "cleaned.txt";
    writeFileBytes(path, "old");
    const auto leftover = folder / leftoverName;
    writeFileBytes(leftover, "left over");
    markedByAPass(leftover, false, look.markedWith);
    const std::vector<std::filesystem::path> unproven =
        replaceFileAtomically(look.calls, path, [](const ByteWriter& write) { write(nullptr, 0); });
    EXPECT_EQ(readFileBytes(path), "");
    EXPECT_EQ(std::filesystem::exists(leftover), !look.removed);
    EXPECT_EQ(unproven, look.reported ? std::vector<std::filesystem::path>{leftover}
                                      : std::vector<std::filesystem::path>{});
}

bool isLeftoverName(const char* name) {
    return std::string_view(name).starts_with(".cleaned.txt.tmp-");
}

// What the platform tells of processes and boots, as a system that says no start times does
// (macOS without its kernel's answer, any POSIX system), or as given.
SystemCalls telling(std::string (*startTime)(ProcessId), int (*check)(ProcessId),
                    std::string (*boot)() = standardSystemCalls().bootIdentity) {
    SystemCalls calls = standardSystemCalls();
    calls.processStartTime = startTime;
    calls.checkProcess = check;
    calls.bootIdentity = boot;
    return calls;
}
std::string noStartTime(ProcessId) {
    return {};
}
std::string firstStartTime(ProcessId) {
    return "first-start";
}
std::string anotherStartTime(ProcessId) {
    return "another-start";
}
int processRuns(ProcessId) {
    return 0;
}
int noSuchProcess(ProcessId) {
    errno = ESRCH;
    return -1;
}
std::string firstBoot() {
    return "first-boot";
}
std::string secondBoot() {
    return "second-boot";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, LeftoverWithACall,
    testing::Values(
        LeftoverLook{"AllCallsAnswer", standardSystemCalls(), true, false},
        LeftoverLook{"FolderCantBeListed",
                     withCall(
                         &SystemCalls::listFolder,
                         +[](int, std::vector<std::string>&) {
                             errno = EACCES;
                             return -1;
                         }),
                     false, false},
        // No extended attributes (a file system that keeps none): nothing proves whose it is.
        LeftoverLook{"MarkerCantBeRead",
                     withCall(&SystemCalls::getAttribute,
                              failing<ssize_t, ENOTSUP, int, const char*, void*, size_t>),
                     false, true},
        LeftoverLook{"ARecordLockIsHeld",
                     withCall(
                         &SystemCalls::hasRecordLock, +[](int) { return 1; }),
                     false, false},
        LeftoverLook{"RemovingFails",
                     withCall(&SystemCalls::removeName, failing<int, EBUSY, int, const char*>),
                     false, false},
        // Another user's file, in a folder the runner may write: not theirs to remove, nor
        // to hear of.
        LeftoverLook{"AnotherUsersLeftover",
                     withCall(
                         &SystemCalls::statName,
                         +[](int folder, const char* name, FileStatus* info, bool follow) {
                             const int result =
                                 standardSystemCalls().statName(folder, name, info, follow);
                             if (result == 0 && isLeftoverName(name)) {
                                 info->owner += 1;
                             }
                             return result;
                         }),
                     false, false},
        // The writer's process id alone, where the system says no start times: whether a
        // process of that id runs decides, and one that runs may be the writer.
        LeftoverLook{"NoStartTimesAndTheWriterIsGone", telling(noStartTime, noSuchProcess), true,
                     false, telling(noStartTime, noSuchProcess)},
        LeftoverLook{"NoStartTimesAndTheIdRuns", telling(noStartTime, processRuns), false, false,
                     telling(noStartTime, processRuns)},
        // A process of the writer's id that started at another time is another process.
        LeftoverLook{"TheIdUsedAgain", telling(anotherStartTime, processRuns), true, false,
                     telling(firstStartTime, processRuns)},
        LeftoverLook{"TheWriterRuns", telling(firstStartTime, noSuchProcess), false, false,
                     telling(firstStartTime, noSuchProcess)},
        // Nothing of an earlier boot runs, whatever has its id now.
        LeftoverLook{"WrittenBeforeARestart", telling(noStartTime, processRuns, secondBoot), true,
                     false, telling(noStartTime, processRuns, firstBoot)}),
    [](const testing::TestParamInfo<LeftoverLook>& info) { return std::string(info.param.name); });

// ---- where the slips are ----

// A working folder whose full path is longer than the system takes in one name (4,096 bytes):
// the slips are still reached by their names relative to it.
TEST(DeepWorkingFolder, SlipsAreFoundByTheirRelativeNames) {
    TemporaryFolder folder;
    const auto before = std::filesystem::current_path();
    const std::string level(200, 'd');
    constexpr int depth = 25;
    ASSERT_EQ(::chdir(folder.path().c_str()), 0);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdir(level.c_str(), 0755), 0);
        ASSERT_EQ(::chdir(level.c_str()), 0);
    }
    std::filesystem::create_directory("assets");
    writeFileBytes(doneSlipPath, doneBytes);
    writeFileBytes(newSlipPath, newBytes);
    std::vector<std::u16string> printed;
    const std::string error = errorOf([&] {
        const PassResult result = cleanPackingSlip(
            SlipPaths{}, [&](std::u16string_view line) { printed.emplace_back(line); });
        EXPECT_GT(result.cleanedSlip.string().size(), 4096u);
        EXPECT_TRUE(result.cleanedSlip.string().ends_with(cleanedSlipPath));
    });
    const std::string cleaned = readFileBytes(cleanedSlipPath);
    // Back out, removing each level by its relative name.
    std::filesystem::remove_all("assets");
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::chdir(".."), 0);
        ASSERT_EQ(::rmdir(level.c_str()), 0);
    }
    std::filesystem::current_path(before);
    EXPECT_EQ(error, "");
    EXPECT_EQ(cleaned, cleanedBytes);
    EXPECT_EQ(printed, (std::vector<std::u16string>{u"Not found: 9", u"Ready..."}));
}

// The cleaned slip's name is a link into a folder that can't be written: the message names
// that folder, where the temporary file would go, not the link's.
TEST(UnwritableFolder, MessageNamesTheFolderTheLinkLeadsTo) {
    TemporaryFolder folder;
    const auto assets = folder / "assets";
    const auto locked = folder / "locked";
    std::filesystem::create_directory(assets);
    std::filesystem::create_directory(locked);
    writeFileBytes(locked / "cleaned.txt", "old");
    ::chmod((locked / "cleaned.txt").c_str(), 0666); // the file itself may be written
    ::chmod(locked.c_str(), 0555);
    std::filesystem::create_symlink("../locked/cleaned.txt", assets / "cleaned.txt");
    const auto path = assets / "cleaned.txt";
    EXPECT_EQ(errorAsOrdinaryUser([&] { writeLines(path, {u"x"}); }),
              "cannot write file '" + path.string() +
                  "': the slip is replaced through a temporary file in its folder '" +
                  locked.string() + "', which can't be written: Permission denied");
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(readFileBytes(locked / "cleaned.txt"), "old");
}

} // namespace
