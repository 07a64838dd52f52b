// The folder's lock: only those who may write the folder can hold it, a planted lock file
// neither blocks nor leads anywhere, and two holders exclude each other.
#include "slip_cleaning/operations/operations.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using slip_cleaning::CleanedSlipLock;
using slip_cleaning::FolderNotes;
using test_support::TemporaryFolder;

// Whether another process could take the lock of `folder` now: 1 it could, 0 another holds
// it, 2 it raised.
int takenElsewhere(const fs::path& folder) {
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            ::_exit(CleanedSlipLock::takeForFolder(folder) ? 1 : 0);
        } catch (const std::exception&) {
            ::_exit(2);
        }
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lock file is made for those who may write the folder, whatever the umask, and for
// nobody else: a read lock taken through a descriptor open for reading would keep every run
// waiting, so whoever may not write may not even open it.
TEST(FolderLock, OnlyTheFoldersWritersMayOpenTheLockFile) {
    struct Case {
        mode_t folder;
        mode_t lockFile;
    };
    const mode_t umaskBefore = ::umask(077);
    for (const Case c : {Case{0755, 0600}, Case{0700, 0600}, Case{0775, 0660}, Case{0777, 0666},
                         Case{01777, 0666}, Case{02775, 0660}}) {
        TemporaryFolder work;
        const fs::path folder = work / "drop";
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
        {
            const std::optional<CleanedSlipLock> lock = CleanedSlipLock::takeForFolder(folder);
            EXPECT_TRUE(lock.has_value());
        }
        const struct stat made = test_support::statusOf(folder / slip_cleaning::lockFileName);
        EXPECT_TRUE(S_ISREG(made.st_mode));
        EXPECT_EQ(made.st_mode & 07777, c.lockFile) << std::oct << c.folder;
        EXPECT_EQ(made.st_gid, test_support::statusOf(folder).st_gid) << std::oct << c.folder;
    }
    ::umask(umaskBefore);
}

// While one run holds the lock, no other can take it; once it lets go, the next one can. A
// run over a whole folder and a pass into it share one lock.
TEST(FolderLock, HoldersExcludeEachOther) {
    TemporaryFolder work;
    {
        const std::optional<CleanedSlipLock> held = CleanedSlipLock::take(work / "Week 1.txt");
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ(takenElsewhere(work.path()), 0);
    }
    EXPECT_EQ(takenElsewhere(work.path()), 1);
}

// The lock file keeps what a holder leaves for the next one, and nothing where nothing is
// locked.
TEST(FolderLock, KeepsNotesForTheNextHolder) {
    TemporaryFolder work;
    {
        const std::optional<CleanedSlipLock> first = CleanedSlipLock::takeForFolder(work.path());
        ASSERT_TRUE(first.has_value());
        const FolderNotes notes(*first);
        EXPECT_EQ(notes.read(), "");
        notes.keep("a longer note\nof two lines\n");
        notes.keep("shorter\n");
        EXPECT_EQ(notes.read(), "shorter\n");
    }
    const std::optional<CleanedSlipLock> next = CleanedSlipLock::takeForFolder(work.path());
    ASSERT_TRUE(next.has_value());
    const FolderNotes nextNotes(*next);
    EXPECT_EQ(nextNotes.read(), "shorter\n");
    nextNotes.keep(std::string(FolderNotes::limit + 1, 'x')); // too long: kept not
    EXPECT_EQ(nextNotes.read(), "shorter\n");

    // A folder that can't be looked up locks nothing, and keeps nothing.
    const std::optional<CleanedSlipLock> none = CleanedSlipLock::takeForFolder(work / "gone");
    ASSERT_TRUE(none.has_value());
    FolderNotes(*none).keep("lost\n");
    EXPECT_EQ(FolderNotes(*none).read(), "");
}

// A lock file someone else put there leads nowhere and holds nothing up: a link is never
// followed, a FIFO never waited on, and a file this user may not write is named with the fix.
TEST(FolderLock, APlantedLockFileIsRefusedInWords) {
    TemporaryFolder work;
    const fs::path lock = work / slip_cleaning::lockFileName;
    const std::string folder = work.path().string();
    const std::string intro =
        "cannot lock the folder of '" + folder + "' (its lock file '" + lock.string() + "')";

    // Even a link of the user's own, which a slip's name may be: the lock file is the folder's.
    fs::create_symlink(work / "elsewhere", lock);
    EXPECT_EQ(test_support::errorOf([&] { CleanedSlipLock::takeForFolder(work.path()); }),
              intro + ", which is a symbolic link; remove it: " +
                  std::error_code(slip_cleaning::FileProblem::untrustedLink).message());
    EXPECT_FALSE(fs::exists(work / "elsewhere"));
    fs::remove(lock);

    ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0);
    EXPECT_EQ(test_support::errorOf([&] { CleanedSlipLock::takeForFolder(work.path()); }),
              intro + ", which is no regular file; remove it: " +
                  std::error_code(slip_cleaning::FileProblem::notRegularFile).message());
    fs::remove(lock);

    if (::geteuid() != 0) {
        GTEST_SKIP() << "a lock file of another user's needs root to make";
    }
    // In a folder everyone may write (sticky, as /tmp), another user's lock file that only
    // they may write.
    ASSERT_EQ(::chmod(work.path().c_str(), 01777), 0);
    test_support::writeFileBytes(lock, "");
    ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
    EXPECT_EQ(
        test_support::errorAsOrdinaryUser([&] { CleanedSlipLock::takeForFolder(work.path()); }),
        intro + ", which this user may not write; remove it, or let everyone who cleans "
                "into this folder write it: Permission denied");
}

// Someone who may only read the folder can neither hold its lock nor make one: the pass is
// refused there in its own words, so the lock says nothing.
TEST(FolderLock, ReadersOfTheFolderCannotHoldIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to look as another user";
    }
    TemporaryFolder work;
    ASSERT_EQ(::chmod(work.path().c_str(), 0755), 0);
    const fs::path lock = work / slip_cleaning::lockFileName;
    EXPECT_EQ(test_support::errorAsOrdinaryUser([&] {
                  if (!CleanedSlipLock::takeForFolder(work.path())) {
                      throw std::runtime_error("held");
                  }
              }),
              "");
    EXPECT_FALSE(fs::exists(lock)) << "nothing made where the user may not write";

    const std::optional<CleanedSlipLock> held = CleanedSlipLock::takeForFolder(work.path());
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(test_support::errorAsOrdinaryUser([&] {
                  if (::open(lock.c_str(), O_RDONLY | O_CLOEXEC) >= 0 || errno != EACCES) {
                      throw std::runtime_error("a reader opened the lock file");
                  }
              }),
              "");
}

} // namespace
