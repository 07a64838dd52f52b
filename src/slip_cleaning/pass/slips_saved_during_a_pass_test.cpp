// Slips saved while a pass runs, and a cleaned slip's name changed while it is written: the
// pass answers only from slips that held still, and replaces nothing it did not mean to.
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
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace slip_cleaning;
using test_support::errorOf;
using test_support::readFileBytes;
using test_support::TemporaryFolder;
using test_support::writeFileBytes;
using namespace shared_folder_test;

namespace {

// ---- slips saved while the pass runs ----

// Sets the file's modification time back to what it was, as a careful editor or a copy with
// kept times does; only the change time, which nobody can set, still tells.
void restoreModificationTime(const std::filesystem::path& path, const struct stat& before) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, test_support::modifiedTimeOf(before)};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct stat statusOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

// A save that writes a new file beside the slip and renames it over the slip.
void saveByRename(const std::filesystem::path& path, const std::string& bytes) {
    const auto saved = path.parent_path() / "saving.tmp";
    writeFileBytes(saved, bytes);
    std::filesystem::rename(saved, path);
}

struct Save {
    const char* name;
    Slip slip;
    std::function<void(const std::filesystem::path&, const std::string& bytes)> save;
};

void PrintTo(const Save& save, std::ostream* os) {
    *os << save.name;
}

class SlipSavedDuringThePass : public testing::TestWithParam<Save> {};

TEST_P(SlipSavedDuringThePass, EndsThePassAndWritesNothing) {
    const Save& save = GetParam();
    TemporaryFolder folder;
    const SlipPaths paths{folder / "done.txt", folder / "new.txt", folder / "cleaned.txt"};
    writeFileBytes(paths.doneSlip, doneBytes);
    writeFileBytes(paths.newSlip, newBytes);
    writeFileBytes(paths.cleanedSlip, "earlier");
    const auto& saved = save.slip == Slip::done ? paths.doneSlip : paths.newSlip;
    const std::string& bytes = save.slip == Slip::done ? doneBytes : newBytes;
    // Both slips are read once when the pass prints its "Not found: " line.
    const std::string error = errorOf([&] {
        cleanPackingSlip(paths, [&](std::u16string_view line) {
            if (line.starts_with(u"Not found: ")) {
                save.save(saved, bytes);
            }
        });
    });
    EXPECT_EQ(error, "cannot read " + std::string(save.slip == Slip::done ? "done" : "new") +
                         " slip '" + saved.string() +
                         "': the file changed while it was being read; run again once it is "
                         "saved");
    EXPECT_EQ(readFileBytes(paths.cleanedSlip), "earlier");
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"cleaned.txt", "done.txt", "new.txt"}));
}

const auto halfWritten = [](const std::filesystem::path& path, const std::string& bytes) {
    // An editor that truncates and writes, caught half-way.
    writeFileBytes(path, bytes.substr(0, bytes.size() / 2));
};
const auto sameSizeOtherText = [](const std::filesystem::path& path, const std::string& bytes) {
    const struct stat before = statusOf(path);
    std::string other = bytes;
    other.back() ^= 0x01;
    writeFileBytes(path, other);
    restoreModificationTime(path, before);
};
const auto changedAndChangedBack = [](const std::filesystem::path& path, const std::string& bytes) {
    // Whatever the reads saw in between, the bytes are the old ones again by the second read.
    const struct stat before = statusOf(path);
    sameSizeOtherText(path, bytes);
    writeFileBytes(path, bytes);
    restoreModificationTime(path, before);
};
const auto sameBytesByRename = [](const std::filesystem::path& path, const std::string& bytes) {
    saveByRename(path, bytes);
};

INSTANTIATE_TEST_SUITE_P(
    Saves, SlipSavedDuringThePass,
    testing::Values(Save{"DoneSlipHalfWritten", Slip::done, halfWritten},
                    Save{"DoneSlipSameSizeWithItsTimeSetBack", Slip::done, sameSizeOtherText},
                    Save{"DoneSlipSavedByRename", Slip::done, sameBytesByRename},
                    Save{"NewSlipHalfWritten", Slip::fresh, halfWritten},
                    Save{"NewSlipChangedAndChangedBack", Slip::fresh, changedAndChangedBack},
                    Save{"NewSlipSavedByRename", Slip::fresh, sameBytesByRename}),
    [](const testing::TestParamInfo<Save>& info) { return std::string(info.param.name); });

// A program writes the done slip through a shared memory mapping while the pass runs: the
// page was written before, so the kernel sets no new time, and the size stays. Only the bytes
// tell.
TEST(SlipSavedDuringThePass, DoneSlipWrittenThroughAMappingEndsThePass) {
    TemporaryFolder folder;
    const SlipPaths paths{folder / "done.txt", folder / "new.txt", folder / "cleaned.txt"};
    writeFileBytes(paths.doneSlip, doneBytes);
    writeFileBytes(paths.newSlip, newBytes);
    writeFileBytes(paths.cleanedSlip, "earlier");
    const int fd = ::open(paths.doneSlip.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* mapped = ::mmap(nullptr, doneBytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<volatile char*>(mapped);
    bytes[0] = bytes[0]; // the page is written once before the pass, and its times set then
    const FileStatus before = test_support::platformStatusOf(paths.doneSlip);
    const std::string error = errorOf([&] {
        cleanPackingSlip(paths, [&](std::u16string_view line) {
            if (line.starts_with(u"Not found: ")) {
                bytes[doneBytes.size() - 4] = bytes[doneBytes.size() - 4] ^ 0x01; // item 9: item 8
            }
        });
    });
    const FileStatus after = test_support::platformStatusOf(paths.doneSlip);
    ::munmap(mapped, doneBytes.size());
    ::close(fd);
    EXPECT_EQ(FileState(before), FileState(after)) << "the times changed after all";
    EXPECT_EQ(error, "cannot read done slip '" + paths.doneSlip.string() +
                         "': the file changed while it was being read; run again once it is "
                         "saved");
    EXPECT_EQ(readFileBytes(paths.cleanedSlip), "earlier");
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"cleaned.txt", "done.txt", "new.txt"}));
}

// The cleaned slip's name leads to the new slip's name: refused before anything is read, so
// not even a "Not found" line comes.
TEST(CleanedSlipsName, LeadingToTheNewSlipsNameIsRefusedBeforeAnythingIsRead) {
    TemporaryFolder folder;
    const SlipPaths paths{folder / "done.txt", folder / "new.txt", folder / "cleaned.txt"};
    writeFileBytes(paths.doneSlip, doneBytes);
    writeFileBytes(paths.newSlip, newBytes);
    std::filesystem::create_symlink("new.txt", paths.cleanedSlip);
    std::vector<std::u16string> printed;
    const std::string error = errorOf([&] {
        cleanPackingSlip(paths, [&](std::u16string_view line) { printed.emplace_back(line); });
    });
    EXPECT_EQ(error, "cannot write file '" + paths.cleanedSlip.string() + "' (the same file as '" +
                         paths.newSlip.string() +
                         "'): that is an input slip, and input slips are never written");
    EXPECT_EQ(printed, std::vector<std::u16string>{});
    EXPECT_EQ(readFileBytes(paths.newSlip), newBytes);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"cleaned.txt", "done.txt", "new.txt"}));
}

// What happens to the target's name while its new content is written, found just before the
// rename.
struct NameChange {
    const char* name;
    std::function<void(const std::filesystem::path& folder)> change;
    std::function<std::string(const std::filesystem::path& folder)> problem;
};

void PrintTo(const NameChange& change, std::ostream* os) {
    *os << change.name;
}

class TargetNameChangedWhileWriting : public testing::TestWithParam<NameChange> {};

TEST_P(TargetNameChangedWhileWriting, ReplacesNothing) {
    TemporaryFolder folder;
    const auto path = folder / "cleaned.txt";
    writeFileBytes(folder / "input.txt", "input");
    writeFileBytes(folder / "a.txt", "a");
    writeFileBytes(folder / "b.txt", "b");
    std::filesystem::create_symlink("a.txt", path);
    const FileStatus input = test_support::platformStatusOf(folder / "input.txt");
    const FileStatus inputFolder = test_support::platformStatusOf(folder.path());
    const ProtectedFile inputs[] = {
        {identityOf(input), identityOf(inputFolder), "input.txt", folder / "input.txt"}};
    const std::string error = errorOf([&] {
        replaceFileAtomically(
            standardSystemCalls(), path,
            [&](const ByteWriter& write) {
                const std::uint8_t some[] = {0xFE, 0xFF};
                write(some, sizeof some);
                GetParam().change(folder.path());
            },
            inputs);
    });
    EXPECT_EQ(error,
              "cannot write file '" + path.string() + "'" + GetParam().problem(folder.path()));
    EXPECT_EQ(readFileBytes(folder / "input.txt"), "input");
    EXPECT_EQ(readFileBytes(folder / "a.txt"), "a");
    EXPECT_EQ(readFileBytes(folder / "b.txt"), "b");
    EXPECT_EQ(folder.entries(),
              (std::vector<std::string>{"a.txt", "b.txt", "cleaned.txt", "input.txt"}));
}

void repoint(const std::filesystem::path& link, const std::string& to) {
    std::filesystem::remove(link);
    std::filesystem::create_symlink(to, link);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TargetNameChangedWhileWriting,
    testing::Values(
        NameChange{"NowLeadsToAnInput",
                   [](const std::filesystem::path& f) { repoint(f / "cleaned.txt", "input.txt"); },
                   [](const std::filesystem::path& f) {
                       return " (the same file as '" + (f / "input.txt").string() +
                              "'): that is an input slip, and input slips are never written";
                   }},
        NameChange{"NowLeadsToAnotherFile",
                   [](const std::filesystem::path& f) { repoint(f / "cleaned.txt", "b.txt"); },
                   [](const std::filesystem::path&) -> std::string {
                       return ": its name was changed to lead elsewhere while the slip was "
                              "written; run again";
                   }}),
    [](const testing::TestParamInfo<NameChange>& info) { return std::string(info.param.name); });

TEST(BeforeCommit, ARaisingCheckLeavesTheOldFileAndNoTemporaryFile) {
    TemporaryFolder folder;
    const auto path = folder / "cleaned.txt";
    writeFileBytes(path, "old");
    EXPECT_EQ(errorOf([&] {
                  replaceFileAtomically(
                      standardSystemCalls(), path,
                      [](const ByteWriter& write) { write(nullptr, 0); }, {},
                      [] { throw std::runtime_error("an input changed"); });
              }),
              "an input changed");
    EXPECT_EQ(readFileBytes(path), "old");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"cleaned.txt"});
}

} // namespace
