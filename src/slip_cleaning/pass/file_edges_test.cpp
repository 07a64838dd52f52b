// Odd things at a slip's name: only regular files are read, and the write refuses what it
// must not replace and keeps the protections of what it replaces.
#include "slip_cleaning/files/file_io.hpp"
#include "slip_cleaning/files/slip_file.hpp"
#include "slip_cleaning/files/temporary_files.hpp"
#include "slip_cleaning/pass/removal_pass.hpp"

#include "system_call_stand_in.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h> // makedev, on Linux; macOS has it in <sys/types.h>
#endif
#include <unistd.h>

using namespace slip_cleaning;
using test_support::errorAsOrdinaryUser;
using test_support::errorOf;
using test_support::handToOrdinaryUser;
using test_support::readFileBytes;
using test_support::statusOf;
using test_support::TemporaryFolder;
using test_support::unprivilegedUser;
using test_support::withMark;
using test_support::writeFileBytes;
using test_support::writeLines;

namespace {

// ---- reading: only regular files, and their size known before reading ----

TEST(ReadingOddFiles, FifoIsRefusedWithoutWaitingForAWriter) {
    TemporaryFolder folder;
    const auto path = folder / "slip.txt";
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    EXPECT_THROW_MSG(readSlipLines(path), std::system_error,
                     "cannot read file '" + path.string() + "' (a FIFO): not a regular file");
}

TEST(ReadingOddFiles, LinkToADeviceIsRefusedBeforeReading) {
    TemporaryFolder folder;
    const auto path = folder / "slip.txt";
    std::filesystem::create_symlink("/dev/zero", path);
    EXPECT_THROW_MSG(readSlipLines(path), std::system_error,
                     "cannot read file '" + path.string() +
                         "' (a character device): not a regular file");
}

// The pass reads its slips as streams; the same files are refused there, before any output.
TEST(ReadingOddFiles, PassRefusesAFifoAtTheNewSlipsName) {
    TemporaryFolder folder;
    const SlipPaths paths{folder / "done.txt", folder / "new.txt", folder / "cleaned.txt"};
    writeFileBytes(paths.doneSlip, withMark(u"\u25A1|a|b|c|1|"));
    ASSERT_EQ(::mkfifo(paths.newSlip.c_str(), 0644), 0);
    EXPECT_EQ(errorOf([&] { cleanPackingSlip(paths, [](std::u16string_view) {}); }),
              "cannot read file '" + paths.newSlip.string() + "' (a FIFO): not a regular file");
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"done.txt", "new.txt"}));
}

// ---- the write: what it refuses, and what it keeps ----

struct OddTarget {
    const char* name;
    bool needsRoot;
    std::function<void(const std::filesystem::path&)> make;
    std::string kind;
};

void PrintTo(const OddTarget& c, std::ostream* os) {
    *os << c.name;
}

class WritingOverAnOddFile : public testing::TestWithParam<OddTarget> {};

TEST_P(WritingOverAnOddFile, IsRefusedAndTheNodeStays) {
    const OddTarget& odd = GetParam();
    if (odd.needsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "making a device node needs root";
    }
    TemporaryFolder folder;
    const auto node = folder / "node";
    odd.make(node);
    const struct stat before = statusOf(node);
    const auto path = folder / "cleaned.txt";
    std::filesystem::create_symlink("node", path);
    EXPECT_THROW_MSG(writeLines(path, {u"x"}), std::system_error,
                     "cannot write file '" + path.string() + "' (" + odd.kind +
                         "): not a regular file");
    EXPECT_EQ(statusOf(node).st_mode, before.st_mode);
    EXPECT_EQ(statusOf(node).st_ino, before.st_ino);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"cleaned.txt", "node"}));
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, WritingOverAnOddFile,
    testing::Values(OddTarget{"Fifo", false,
                              [](const std::filesystem::path& p) {
                                  ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
                              },
                              "a FIFO"},
                    OddTarget{"CopyOfDevNull", true,
                              [](const std::filesystem::path& p) {
                                  ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
                              },
                              "a character device"}),
    [](const testing::TestParamInfo<OddTarget>& info) { return std::string(info.param.name); });

// Refused for every user: an administrator (root), who may write anything, included.
TEST(WritingProtectedFiles, WriteProtectedFileIsNotReplaced) {
    for (const bool asOrdinaryUser : {true, false}) {
        SCOPED_TRACE(asOrdinaryUser ? "as an ordinary user" : "as the user running the tests");
        TemporaryFolder folder;
        ::chmod(folder.path().c_str(), 0777); // the folder would allow the replacement
        const auto path = folder / "cleaned.txt";
        writeFileBytes(path, "protected");
        ::chmod(path.c_str(), 0444);
        const auto write = [&] { writeLines(path, {u"x"}); };
        EXPECT_EQ(asOrdinaryUser ? errorAsOrdinaryUser(write) : errorOf(write),
                  "cannot write file '" + path.string() + "': Permission denied");
        EXPECT_EQ(readFileBytes(path), "protected");
        EXPECT_EQ(statusOf(path).st_uid, ::geteuid());
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"cleaned.txt"});
    }
}

TEST(WritingProtectedFiles, UnwritableFolderSaysTheSlipIsReplacedThroughIt) {
    TemporaryFolder folder;
    const auto path = folder / "cleaned.txt";
    writeFileBytes(path, "old");
    ::chmod(path.c_str(), 0666); // the file itself may be written
    ::chmod(folder.path().c_str(), 0555);
    EXPECT_EQ(errorAsOrdinaryUser([&] { writeLines(path, {u"x"}); }),
              "cannot write file '" + path.string() +
                  "': the slip is replaced through a temporary file in its folder '" +
                  folder.path().string() + "', which can't be written: Permission denied");
    ::chmod(folder.path().c_str(), 0755);
    EXPECT_EQ(readFileBytes(path), "old");
}

// A folder that may be written and entered but not read can't be flushed after the rename:
// the write must fail before anything changes, not after the slip was replaced.
TEST(WritingProtectedFiles, FolderThatCantBeFlushedFailsBeforeAnythingChanges) {
    TemporaryFolder folder;
    const auto inner = folder / "assets";
    std::filesystem::create_directory(inner);
    const auto path = inner / "cleaned.txt";
    writeFileBytes(path, "old");
    handToOrdinaryUser(inner);
    handToOrdinaryUser(path);
    ::chmod(inner.c_str(), 0300);
    EXPECT_EQ(errorAsOrdinaryUser([&] { writeLines(path, {u"x"}); }),
              "cannot open the folder of '" + path.string() + "': Permission denied");
    ::chmod(inner.c_str(), 0755);
    EXPECT_EQ(readFileBytes(path), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(inner),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(WritingProtectedFiles, OwnerAndGroupAreKeptWhereThePassMaySetThem) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another user";
    }
    TemporaryFolder folder;
    const auto path = folder / "cleaned.txt";
    writeFileBytes(path, "old");
    handToOrdinaryUser(path);
    ::chmod(path.c_str(), 04640); // a slip is no program: set-user-ID is not carried over
    writeLines(path, {u"new"});
    EXPECT_EQ(readFileBytes(path), withMark(u"new"));
    EXPECT_EQ(statusOf(path).st_uid, unprivilegedUser);
    EXPECT_EQ(statusOf(path).st_gid, unprivilegedUser);
    EXPECT_EQ(statusOf(path).st_mode & 07777, 0640u);
}

// The permission bits of the files this process has open in `folder` without a name there
// (made with O_TMPFILE): /proc shows them as "<folder>/#<inode> (deleted)".
std::vector<mode_t> unnamedFilesOpenIn(const std::filesystem::path& folder) {
    std::vector<mode_t> modes;
    std::error_code noProc; // macOS has no /proc, and no unnamed files either
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", noProc)) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with((folder / "#").string())) {
            struct stat opened {}; // the file that the descriptor holds, not its entry in /proc
            EXPECT_EQ(::stat(entry.path().c_str(), &opened), 0);
            modes.push_back(opened.st_mode & 07777);
        }
    }
    return modes;
}

// Another user must not be able to read a private slip's new content while it is written:
// unnamed where the file system allows it (so that nothing of it shows in the folder, and a
// kill leaves nothing), named where it doesn't; private either way.
TEST(WritingProtectedFiles, TemporaryFileIsPrivateWhileItIsWritten) {
    for (const bool unnamedFiles : test_support::temporaryFileWays()) {
        TemporaryFolder folder;
        const auto path = folder / "cleaned.txt";
        writeFileBytes(path, "old");
        ::chmod(path.c_str(), 0644);
        const mode_t oldMask = ::umask(022);
        const SystemCalls calls = test_support::makingUnnamedFiles(unnamedFiles);
        std::vector<mode_t> named;
        std::vector<mode_t> unnamed;
        replaceFileAtomically(calls, path, [&](const ByteWriter& write) {
            const std::uint8_t some[] = {0xFE, 0xFF};
            write(some, sizeof some);
            for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
                if (entry.path() != path) {
                    named.push_back(statusOf(entry.path()).st_mode & 07777);
                }
            }
            unnamed = unnamedFilesOpenIn(folder.path());
        });
        ::umask(oldMask);
        EXPECT_EQ(named, unnamedFiles ? std::vector<mode_t>{} : std::vector<mode_t>{0600});
        EXPECT_EQ(unnamed, unnamedFiles ? std::vector<mode_t>{0600} : std::vector<mode_t>{});
        EXPECT_EQ(statusOf(path).st_mode & 07777, 0644u);
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"cleaned.txt"});
    }
}

} // namespace
