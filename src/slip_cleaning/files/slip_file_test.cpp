// Reading and writing slip files: the bytes on disk, the errors, and that a write replaces the
// old file whole or not at all.
#include "slip_cleaning/files/file_io.hpp"
#include "slip_cleaning/files/slip_file.hpp"
#include "slip_cleaning/files/temporary_files.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace slip_cleaning;
using test_support::readFileBytes;
using test_support::TemporaryFolder;
using test_support::withMark;
using test_support::writeFileBytes;
using test_support::writeLines;

namespace {

// Exercises slip reading and writing against real files. Each test works in a TemporaryFolder of
// its own, puts bytes there directly where it needs an old file, runs one operation and compares
// raw bytes, so that an encoder and a decoder wrong in the same way can't hide each other. Many
// writing tests also list the folder's entries, which would show a temporary file left behind.
// This helper copies the lines into a plain vector, for comparing with a literal list.
std::vector<std::u16string> readLines(const std::filesystem::path& path) {
    SlipLines slip = readSlipLines(path);
    return {slip.begin(), slip.end()};
}

// The mask drops the file-type bits from st_mode, leaving a value to compare with 0640. stat
// follows a link, so the permissions are those of the file it leads to.
mode_t permissionsOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

TEST(ReadSlipLines, ReadsAndDecodesTheWholeFile) {
    TemporaryFolder folder;
    writeFileBytes(folder / "slip.txt", withMark(u"kop\r\n\u25A1|a|b|c|871|\r\nvoet\n"));
    EXPECT_EQ(readLines(folder / "slip.txt"),
              (std::vector<std::u16string>{u"kop\r", u"\u25A1|a|b|c|871|\r", u"voet", u""}));
}

// A line is 7 code units with its line feed, so the file takes 2 + 200000 * 14 = 2800002 bytes,
// far more than a small read would return at once.
TEST(ReadSlipLines, LargeFileReadWhole) {
    TemporaryFolder folder;
    std::u16string text;
    for (int i = 0; i < 200000; ++i) {
        text += u"line " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u"\n";
    }
    writeFileBytes(folder / "big.txt", withMark(text));
    std::vector<std::u16string> lines = readLines(folder / "big.txt");
    // The text ends in a line feed, so an empty line follows the 200000 written ones. Index 199999
    // is the last with text: 199999 % 26 is 7, which makes its letter H.
    ASSERT_EQ(lines.size(), 200001u);
    EXPECT_EQ(lines[199999],
              u"line " + std::u16string(1, static_cast<char16_t>(u'A' + 199999 % 26)));
}

TEST(ReadSlipLines, MissingFileNamesPathAndReason) {
    TemporaryFolder folder;
    const auto path = folder / "absent.txt";
    EXPECT_THROW_MSG(readSlipLines(path), std::system_error,
                     "cannot open file '" + path.string() + "': No such file or directory");
}

// POSIX lets a directory be opened for reading, and the expected message accordingly speaks of
// reading, where a missing file's speaks of opening.
TEST(ReadSlipLines, DirectoryIsNoSlip) {
    TemporaryFolder folder;
    EXPECT_THROW_MSG(readSlipLines(folder.path()), std::system_error,
                     "cannot read file '" + folder.path().string() + "': Is a directory");
}

TEST(WriteSlipLines, WritesMarkAndBigEndianLines) {
    TemporaryFolder folder;
    // Line feeds stand between lines only: three lines give two of them, and the empty last line
    // is what makes the file end in one.
    writeLines(folder / "out.txt", {u"a\r", u"\u25A1", u""});
    EXPECT_EQ(readFileBytes(folder / "out.txt"), withMark(u"a\r\n\u25A1\n"));
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.txt"});
}

TEST(WriteSlipLines, ReplacesExistingFileAndKeepsItsPermissions) {
    TemporaryFolder folder;
    const auto path = folder / "out.txt";
    // The old content is the longer one, so bytes of it left after the new text would show in the
    // comparison.
    writeFileBytes(path, "old content that is longer than the new one");
    ::chmod(path.c_str(), 0640);
    writeLines(path, {u"new"});
    EXPECT_EQ(readFileBytes(path), withMark(u"new"));
    EXPECT_EQ(permissionsOf(path), 0640u);
}

TEST(WriteSlipLines, NewFileGetsPermissionsFromTheUmask) {
    TemporaryFolder folder;
    // The umask belongs to the whole process, so it is put back right after the write. A new file
    // asked for with 0666 gets 0666 & ~027 = 0640.
    mode_t old = ::umask(027);
    writeLines(folder / "out.txt", {u"x"});
    ::umask(old);
    EXPECT_EQ(permissionsOf(folder / "out.txt"), 0640u);
}

TEST(WriteSlipLines, SymbolicLinkKeepsPointingAtTheReplacedFile) {
    TemporaryFolder folder;
    std::filesystem::create_directory(folder / "real");
    writeFileBytes(folder / "real" / "slip.txt", "old");
    // The link's target is relative to the folder that holds the link. A rename onto the link's
    // own name would replace the link and leave real/slip.txt old, which the checks below would
    // catch.
    std::filesystem::create_symlink("real/slip.txt", folder / "link.txt");
    writeLines(folder / "link.txt", {u"new"});
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.txt"));
    EXPECT_EQ(readFileBytes(folder / "real" / "slip.txt"), withMark(u"new"));
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"link.txt", "real"}));
}

TEST(WriteSlipLines, MissingDirectoryRaisesAndCreatesNothing) {
    TemporaryFolder folder;
    const auto path = folder / "absent" / "out.txt";
    EXPECT_THROW_MSG(writeLines(path, {u"x"}), std::system_error,
                     "cannot open the folder of '" + path.string() +
                         "': No such file or directory");
    EXPECT_TRUE(folder.entries().empty());
}

TEST(WriteSlipLines, DirectoryAtTargetRaisesAndLeavesIt) {
    TemporaryFolder folder;
    std::filesystem::create_directory(folder / "out.txt");
    EXPECT_THROW_MSG(writeLines(folder / "out.txt", {u"x"}), std::system_error,
                     "cannot write file '" + (folder / "out.txt").string() + "': Is a directory");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.txt"});
}

TEST(WriteSlipLines, ReadOnlyDirectoryLeavesOldFile) {
    // Root may write into a folder whatever its permission bits say, so the write would succeed
    // and the test would fail.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions don't stop root; the file-size limit test covers this path";
    }
    TemporaryFolder folder;
    writeFileBytes(folder / "out.txt", "old");
    ::chmod(folder.path().c_str(), 0555);
    // Without write permission the folder takes no new entry and no rename. EXPECT_THROW lets the
    // test go on after a failure, so the chmod that makes the folder writable again still runs.
    EXPECT_THROW(writeLines(folder / "out.txt", {u"x"}), std::system_error);
    ::chmod(folder.path().c_str(), 0755);
    EXPECT_EQ(readFileBytes(folder / "out.txt"), "old");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.txt"});
}

// A write that runs into the file-size limit fails half-way through the data: the old file
// must stay byte for byte, and the partly written temporary file must go.
TEST(WriteSlipLines, FileSizeLimitLeavesOldFileAndNoTemporaryFile) {
    TemporaryFolder folder;
    const auto path = folder / "out.txt";
    const std::string old = withMark(u"the old cleaned slip\n");
    writeFileBytes(path, old);

    // The limit is set in a child process because it holds for the whole process, and an
    // unprivileged process can't raise a hard limit again.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The signal's default action would kill the child at the limit. When it is ignored, the
        // write call fails with EFBIG instead, the "File too large" expected below.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Each line has 20 units, so the slip would take 2 + 2 * (50000 * 20 + 49999) = 2100000
        // bytes, well past the limit of 100000.
        std::vector<std::u16string> lines(50000, u"a line of a big slip");
        // Stays 1 if writeLines returns normally. The child reports through its exit status, since
        // a failed expectation in it would not reach the parent's test result.
        int status = 1;
        try {
            writeLines(path, lines);
        } catch (const std::system_error& error) {
            status = std::string(error.what()) ==
                             "cannot write file '" + path.string() + "': File too large"
                         ? 0
                         : 2;
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status means something only if the child ended by itself; a child killed by a
    // signal stops the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error raised, 2: wrong message";
    EXPECT_EQ(readFileBytes(path), old);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.txt"});
}

// A file with a temporary file's name is not a leftover for its name alone: it stays.
TEST(WriteSlipLines, AFileWithATemporaryFilesNameStays) {
    TemporaryFolder folder;
    const auto path = folder / "out.txt";
    // The name has the prefix that temporary files for this path get, so a cleanup going by the
    // prefix alone would delete it.
    const std::string namedLikeOne = temporaryFilePrefix(path) + "abcdefgh";
    writeFileBytes(folder / namedLikeOne, "not from a killed run");
    writeLines(path, {u"new"});
    EXPECT_EQ(readFileBytes(path), withMark(u"new"));
    EXPECT_EQ(readFileBytes(folder / namedLikeOne), "not from a killed run");
}

TEST(ReplaceFileAtomically, FailureWhileProducingLeavesOldFile) {
    TemporaryFolder folder;
    const auto path = folder / "out.txt";
    writeFileBytes(path, "old");
    EXPECT_THROW(replaceFileAtomically(standardSystemCalls(), path,
                                       [](const ByteWriter& write) {
                                           // Some bytes are handed over before the exception, so
                                           // the failure comes in the middle of producing and not
                                           // before it.
                                           const std::uint8_t some[] = {1, 2, 3};
                                           write(some, sizeof some);
                                           throw std::runtime_error("producer failed");
                                       }),
                 std::runtime_error);
    EXPECT_EQ(readFileBytes(path), "old");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.txt"});
}

} // namespace
