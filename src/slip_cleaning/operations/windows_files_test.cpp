// The Windows platform file's own ways, through the system-call table: UTF-8 names, another
// program's open file, replacing a file that a reader holds open, locks that stop no reads, the
// press record's stream, and error texts in the program's words.
#include "slip_cleaning/files/file_io.hpp"
#include "slip_cleaning/platform/system_calls.hpp"
#include "slip_cleaning/platform/system_facts.hpp"
#include "slip_cleaning/text/utf8_path.hpp"
#include "test_support.hpp"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>

namespace {

using namespace slip_cleaning;
using test_support::errorOf;
using test_support::readFileBytes;
using test_support::TemporaryFolder;
using test_support::writeFileBytes;

const SystemCalls& calls() {
    return standardSystemCalls();
}

// A handle of "another program": opened by Windows' own call, with the sharing given.
HANDLE openElsewhere(const std::filesystem::path& path, DWORD access, DWORD share) {
    return ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
}

// Wine, which runs these tests on Linux, renames by the older rule of Windows: a file that
// another program holds open is not replaced (Windows 10 replaces it, as POSIX does).
bool underWine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(WindowsNames, Utf8NamesReachTheSystemAsUtf16AndComeBackTheSame) {
    TemporaryFolder folder;
    const std::string name = "Week 51 \xE2\x80\x93 Caf\xC3\xA9 \xC3\xAB \xE2\x96\xA1_NIEUW.txt";
    writeFileBytes(folder.path() / utf8Path(name), "x");
    EXPECT_TRUE(std::filesystem::exists(folder.path() /
                                        std::filesystem::path(L"Week 51 \u2013 Caf\u00e9 \u00eb "
                                                              L"\u25a1_NIEUW.txt")));
    FileDescriptor opened(calls().openFile(kCurrentFolder, folder.path().string().c_str(),
                                           open_way::reading | open_way::onlyFolder, 0));
    ASSERT_GE(opened.get(), 0) << errorText(errno);
    std::vector<std::string> names;
    ASSERT_EQ(calls().listFolder(opened.get(), names), 0);
    EXPECT_EQ(names, std::vector<std::string>{name});
    FileDescriptor file(calls().openFile(opened.get(), name.c_str(), open_way::reading, 0));
    EXPECT_GE(file.get(), 0) << errorText(errno);
}

// An editor that holds a slip open for writing may be half-way through saving it: the slip is
// not read, and the message says why, in words an operator can act on.
TEST(WindowsSharing, ASlipOpenForWritingElsewhereIsNotReadAndTheMessageSaysSo) {
    TemporaryFolder folder;
    const auto slip = folder / "week_NIEUW.txt";
    writeFileBytes(slip, "x");
    const HANDLE editor = openElsewhere(slip, GENERIC_WRITE, FILE_SHARE_READ);
    ASSERT_NE(editor, INVALID_HANDLE_VALUE);
    EXPECT_EQ(errorOf([&] { FileByteSource source(calls(), slip); }),
              "cannot open file '" + slip.string() +
                  "': it is open in another program; close it and press again");
    ::CloseHandle(editor);
    EXPECT_EQ(errorOf([&] { FileByteSource source(calls(), slip); }), "");
}

// Notepad and Excel keep a slip open for reading: that doesn't stop a pass from reading it.
TEST(WindowsSharing, AReaderElsewhereDoesNotStopTheRead) {
    TemporaryFolder folder;
    const auto slip = folder / "week_NIEUW.txt";
    writeFileBytes(slip, "slip");
    const HANDLE viewer = openElsewhere(slip, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(errorOf([&] { FileByteSource source(calls(), slip); }), "");
    ::CloseHandle(viewer);
}

// A viewer that has the cleaned slip open (and lets it be removed, as viewers do) keeps the
// file it opened; the name gets the new cleaned slip in one step.
TEST(WindowsSharing, AViewerOfTheCleanedSlipKeepsItsFileWhileTheNameIsReplaced) {
    if (underWine()) {
        GTEST_SKIP() << "Wine replaces no file that another program holds open";
    }
    TemporaryFolder folder;
    const auto cleaned = folder / "week.txt";
    writeFileBytes(cleaned, "old");
    const HANDLE viewer = openElsewhere(cleaned, GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(errorOf([&] {
                  replaceFileAtomically(calls(), cleaned, [](const ByteWriter& write) {
                      write(reinterpret_cast<const std::uint8_t*>("new"), 3);
                  });
              }),
              "");
    EXPECT_EQ(readFileBytes(cleaned), "new");
    char seen[8] = {};
    DWORD got = 0;
    ASSERT_TRUE(::ReadFile(viewer, seen, sizeof seen, &got, nullptr));
    EXPECT_EQ(std::string(seen, got), "old") << "the viewer still has the file it opened";
    ::CloseHandle(viewer);
    const std::vector<std::string> left = folder.entries();
    EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string& name) {
        return name.find(".tmp-") != std::string::npos;
    }));
}

// Windows' locks are mandatory: each lock takes one byte far past the data, so a held lock
// stops another lock, never another program's reads.
TEST(WindowsLocks, ALockHeldStopsAnotherLockButNoRead) {
    TemporaryFolder folder;
    const auto file = folder / "locked.txt";
    writeFileBytes(file, "data");
    const std::string name = file.string();
    FileDescriptor holder(
        calls().openFile(kCurrentFolder, name.c_str(), open_way::readingAndWriting, 0));
    FileDescriptor other(
        calls().openFile(kCurrentFolder, name.c_str(), open_way::readingAndWriting, 0));
    ASSERT_GE(holder.get(), 0);
    ASSERT_GE(other.get(), 0);

    ASSERT_EQ(calls().lockFile(holder.get(), false), 0);
    EXPECT_EQ(calls().lockFile(other.get(), false), -1);
    EXPECT_EQ(errno, EAGAIN);
    char bytes[4] = {};
    EXPECT_EQ(calls().readFile(other.get(), bytes, sizeof bytes, 0), 4) << "reads go on";
    EXPECT_EQ(calls().hasRecordLock(other.get()), 0) << "a temporary file's lock is no record lock";

    ASSERT_EQ(calls().lockForWriting(holder.get()), 0);
    EXPECT_EQ(calls().lockForWriting(other.get()), -1);
    EXPECT_EQ(calls().hasRecordLock(other.get()), 1);
    holder.reset();
    EXPECT_EQ(calls().hasRecordLock(other.get()), 0) << "closing lets the locks go";
    EXPECT_EQ(calls().lockFile(other.get(), false), 0);
}

// The press record is a stream of the cleaned slip; a file system without streams keeps none.
TEST(WindowsRecord, TheRecordIsAStreamOfTheFileBesideItsBytes) {
    TemporaryFolder folder;
    const auto file = folder / "week.txt";
    writeFileBytes(file, "cleaned");
    FileDescriptor opened(
        calls().openFile(kCurrentFolder, file.string().c_str(), open_way::readingAndWriting, 0));
    ASSERT_GE(opened.get(), 0);
    char value[64] = {};
    EXPECT_EQ(calls().getAttribute(opened.get(), "user.record", value, sizeof value), -1);
    EXPECT_TRUE(calls().noSuchAttribute(errno) || errno == ENOTSUP) << errorText(errno);
    if (calls().setAttribute(opened.get(), "user.record", "done 1", 6) != 0) {
        ASSERT_EQ(errno, ENOTSUP) << errorText(errno);
        GTEST_SKIP() << "this file system keeps no alternate data streams (Wine's keep none)";
    }
    EXPECT_EQ(calls().getAttribute(opened.get(), "user.record", value, sizeof value), 6);
    EXPECT_EQ(std::string(value, 6), "done 1");
    EXPECT_EQ(readFileBytes(file), "cleaned") << "the file's own bytes stay as they are";
}

TEST(WindowsErrors, TextsAreThoseOfEveryPlatformAndCompareAsTheStandardOnes) {
    struct Case {
        int error;
        std::errc standard;
        const char* text;
    };
    for (const Case& c : {
             Case{ENOENT, std::errc::no_such_file_or_directory, "No such file or directory"},
             Case{ELOOP, std::errc::too_many_symbolic_link_levels,
                  "Too many levels of symbolic links"},
             Case{ENOSPC, std::errc::no_space_on_device, "No space left on device"},
             Case{EOPNOTSUPP, std::errc::operation_not_supported, "Operation not supported"},
             Case{EACCES, std::errc::permission_denied, "Permission denied"},
         }) {
        EXPECT_EQ(errorText(c.error), c.text);
        EXPECT_EQ(std::error_code(c.error, systemErrors()), c.standard) << c.text;
    }
}

} // namespace
