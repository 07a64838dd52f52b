// Folders that other people can write, and slips saved while a pass runs: the pass follows no
// link that someone else may have planted, answers only from slips that held still, and
// leaves nothing behind, whatever the file system's locks do.
#include "slip_cleaning/files/file_io.hpp"
#include "slip_cleaning/files/name_lookup.hpp"
#include "slip_cleaning/files/system_calls.hpp"
#include "slip_cleaning/files/temporary_files.hpp"
#include "slip_cleaning/removal_pass.hpp"

#include "system_call_stand_in.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace slip_cleaning;
using test_support::errorAsOrdinaryUser;
using test_support::errorAsUser;
using test_support::errorOf;
using test_support::failing;
using test_support::readFileBytes;
using test_support::TemporaryFolder;
using test_support::withCall;
using test_support::withMark;
using test_support::writeFileBytes;
using test_support::writeLines;

namespace {

constexpr uid_t stranger = 1; // "daemon": a user who is neither the runner nor root

// Item 1 is removed with its group; item 9 is not in the new slip, so the pass prints
// "Not found: 9" after both slips were read once and before the cleaned slip is written.
const std::string doneBytes = withMark(u"\u25A1|a|b|c|1|\n\u25A1|a|b|c|9|");
const std::string newBytes = withMark(u"x\n\u25A1|a|b|c|1|\ny\nz");
const std::string cleanedBytes = withMark(u"z");

std::string userLabel(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return "user '" + std::string(entry->pw_name) + "' (uid " + std::to_string(uid) + ")";
}

std::string groupLabel(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    return "group '" + std::string(entry->gr_name) + "' (gid " + std::to_string(gid) + ")";
}

void own(const std::filesystem::path& path, uid_t owner) {
    ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
}

// ---- whose symbolic links are followed ----

// The rule itself, for every owner of an entry and of its folder, and every folder mode that
// matters, as the runner (uid 1000, private group 1000) sees it.
struct ExposureCase {
    const char* name;
    uid_t entryOwner;
    uid_t folderOwner;
    gid_t folderGroup;
    mode_t folderMode;
    Exposure expected;
};

class ExposureRule : public testing::TestWithParam<ExposureCase> {};

TEST_P(ExposureRule, NamesWhoElseCanHavePutTheEntryThere) {
    const ExposureCase& c = GetParam();
    const Runner runner{1000, 1000};
    struct stat folder {};
    folder.st_uid = c.folderOwner;
    folder.st_gid = c.folderGroup;
    folder.st_mode = S_IFDIR | c.folderMode;
    EXPECT_EQ(exposureOf(c.entryOwner, folder, runner), c.expected);
}

constexpr uid_t me = 1000;
constexpr uid_t other = 1001;
constexpr gid_t myGroup = 1000;
constexpr gid_t staff = 50;

INSTANTIATE_TEST_SUITE_P(
    OwnersAndModes, ExposureRule,
    testing::Values(
        ExposureCase{"MineInMyPrivateFolder", me, me, myGroup, 0700, Exposure::none},
        ExposureCase{"MineInMyFolder", me, me, staff, 0755, Exposure::none},
        ExposureCase{"RootsInRootsFolder", 0, 0, 0, 0755, Exposure::none},
        ExposureCase{"MineInRootsFolder", me, 0, 0, 0755, Exposure::none},
        ExposureCase{"OthersInMyFolder", other, me, myGroup, 0755, Exposure::entryOwner},
        ExposureCase{"OthersInTheirFolder", other, other, other, 0755, Exposure::entryOwner},
        ExposureCase{"MineInOthersFolder", me, other, other, 0755, Exposure::folderOwner},
        ExposureCase{"MineInOthersStickyFolder", me, other, other, 01777, Exposure::folderOwner},
        ExposureCase{"RootsInOthersFolder", 0, other, other, 0755, Exposure::folderOwner},
        ExposureCase{"MineInAWorldWritableFolder", me, 0, 0, 0777, Exposure::everyone},
        ExposureCase{"RootsInAWorldWritableFolder", 0, 0, 0, 0777, Exposure::everyone},
        ExposureCase{"MineInMyWorldWritableFolder", me, me, myGroup, 0757, Exposure::everyone},
        ExposureCase{"MineInAStickyWorldWritableFolder", me, 0, 0, 01777, Exposure::none},
        ExposureCase{"OthersInAStickyWorldWritableFolder", other, 0, 0, 01777,
                     Exposure::entryOwner},
        ExposureCase{"MineInASharedGroupFolder", me, me, staff, 0775, Exposure::folderGroup},
        ExposureCase{"MineInASetGroupIdSharedFolder", me, me, staff, 02775, Exposure::folderGroup},
        ExposureCase{"MineInAFolderOfMyPrivateGroup", me, me, myGroup, 0775, Exposure::none},
        ExposureCase{"MineInAStickyGroupFolder", me, me, staff, 01775, Exposure::none}),
    [](const testing::TestParamInfo<ExposureCase>& info) { return std::string(info.param.name); });

TEST(ExposureRule, ARunnerWithoutAPrivateGroupTrustsNoGroupWritableFolder) {
    struct stat folder {};
    folder.st_uid = me;
    folder.st_gid = myGroup;
    folder.st_mode = S_IFDIR | 0775;
    EXPECT_EQ(exposureOf(me, folder, Runner{me, std::nullopt}), Exposure::folderGroup);
}

enum class Slip { done, fresh, cleaned };
enum class Owner { runner, root, stranger };

// What the runner finds at one slip's name, and why it is, or is not, followed.
struct LinkCase {
    Owner linkOwner;   // who owns the link at the slip's name
    Owner assetsOwner; // who owns assets/, the folder it stands in
    mode_t assetsMode; // and its mode; its group is the owner's
    Exposure expected; // none: followed
};

struct LinkRun {
    Slip slip; // whose name holds the link under test
    LinkCase link;
    bool asRoot; // the pass runs as root, or as an ordinary user
};

std::string slipLabel(Slip slip) {
    return slip == Slip::done ? "DoneSlip" : slip == Slip::fresh ? "NewSlip" : "CleanedSlip";
}

std::string ownerLabel(Owner owner) {
    return owner == Owner::runner ? "Own" : owner == Owner::root ? "Roots" : "Strangers";
}

std::string modeLabel(mode_t mode) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    return octal;
}

// Owners as the pass's system calls report them, so that the link rule can be tried without
// root: the runner is whoever `runner` says, and every file is theirs but those given
// another owner (and that owner's group) here.
struct ReportedOwners {
    static inline std::map<std::pair<dev_t, ino_t>, uid_t> owners;
    static inline uid_t runner = 0;

    static void own(const std::filesystem::path& path, uid_t owner) {
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
        owners[{info.st_dev, info.st_ino}] = owner;
    }
    static void report(struct stat& info) {
        const auto found = owners.find({info.st_dev, info.st_ino});
        info.st_uid = found == owners.end() ? runner : found->second;
        info.st_gid = info.st_uid;
    }
    static int statFile(int fd, struct stat* info) {
        const int result = ::fstat(fd, info);
        if (result == 0) {
            report(*info);
        }
        return result;
    }
    static int statName(int folder, const char* name, struct stat* info, int flags) {
        const int result = ::fstatat(folder, name, info, flags);
        if (result == 0) {
            report(*info);
        }
        return result;
    }
    static uid_t effectiveUser() { return runner; }
    static SystemCalls calls() {
        SystemCalls reported = standardSystemCalls();
        reported.statFile = &statFile;
        reported.statName = &statName;
        reported.effectiveUser = &effectiveUser;
        return reported;
    }
};

// Whose files the test makes: real ones, with lchown, as root, or ones the pass's system calls
// report as theirs.
enum class Owners { real, reported };

class LinkAtASlipsName : public testing::TestWithParam<LinkRun> {
  protected:
    void check(Owners made);
};

// assets/ holds three links into real/, where the slips are. The link under test belongs to
// the case's owner; the other two to the user who runs the pass. The folder that holds
// assets/ is root's, and only root may write it.
TEST_P(LinkAtASlipsName, IsFollowedOnlyIfNobodyElseCanHavePutItThere) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of other users can only be made by root";
    }
    check(Owners::real);
}

// The same rule, with the owners that the system calls report: runs as any user.
TEST_P(LinkAtASlipsName, IsJudgedByTheOwnersTheSystemReports) {
    check(Owners::reported);
}

void LinkAtASlipsName::check(Owners made) {
    const auto& [slip, link, asRoot] = GetParam();
    const uid_t runner = asRoot ? 0 : test_support::unprivilegedUser;
    const auto uidOf = [&](Owner owner) {
        return owner == Owner::runner ? runner : owner == Owner::root ? 0 : stranger;
    };
    ReportedOwners::owners.clear();
    ReportedOwners::runner = runner;
    const auto own = [made](const std::filesystem::path& path, uid_t owner) {
        if (made == Owners::real) {
            ::own(path, owner);
        } else {
            ReportedOwners::own(path, owner);
        }
    };
    TemporaryFolder folder;
    const auto assets = folder / "assets";
    const auto real = folder / "real";
    std::filesystem::create_directory(assets);
    std::filesystem::create_directory(real);
    writeFileBytes(real / "done.txt", doneBytes);
    writeFileBytes(real / "new.txt", newBytes);
    for (const auto& path : {real, real / "done.txt", real / "new.txt"}) {
        own(path, runner);
    }
    const SlipPaths paths{assets / "done.txt", assets / "new.txt", assets / "cleaned.txt"};
    const std::filesystem::path names[] = {paths.doneSlip, paths.newSlip, paths.cleanedSlip};
    const std::filesystem::path& tested = names[static_cast<int>(slip)];
    for (const auto& name : names) {
        std::filesystem::create_symlink("../real" / name.filename(), name);
        own(name, name == tested ? uidOf(link.linkOwner) : runner);
    }
    own(assets, uidOf(link.assetsOwner));
    ASSERT_EQ(::chmod(assets.c_str(), link.assetsMode), 0);

    const std::string error =
        made == Owners::real
            ? errorAsUser(runner, [&] { cleanPackingSlip(paths, [](std::u16string_view) {}); })
            : errorOf([&] {
                  cleanPackingSlip(
                      paths, [](std::u16string_view) {}, nullptr, ReportedOwners::calls());
              });

    // The links that are not under test are the runner's, so the first exposure on the way
    // to a link is the folder's, if it has one.
    const std::string why =
        link.expected == Exposure::entryOwner
            ? "'" + tested.string() + "' belongs to " + userLabel(uidOf(link.linkOwner))
        // assets/ is itself an entry on the way, found to be someone else's before its links.
        : link.expected == Exposure::folderOwner
            ? "'" + assets.string() + "' belongs to " + userLabel(uidOf(link.assetsOwner))
        : link.expected == Exposure::everyone
            ? "everyone can write the folder '" + assets.string() + "'"
            : groupLabel(uidOf(link.assetsOwner)) + " can write the folder '" + assets.string() +
                  "'";
    if (link.expected == Exposure::none) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(readFileBytes(real / "cleaned.txt"), cleanedBytes);
    } else {
        // The first link met on the way is the done slip's; it tells of the folder first.
        const bool folderFirst = link.expected != Exposure::entryOwner;
        const std::filesystem::path& refused = folderFirst ? paths.doneSlip : tested;
        const bool write = !folderFirst && slip == Slip::cleaned;
        EXPECT_EQ(error, "cannot " + std::string(write ? "write" : "open") + " file '" +
                             refused.string() + "' (at the symbolic link '" + refused.string() +
                             "': " + why +
                             "): a link that someone else may have put there is not followed; "
                             "give the file's real path instead");
        EXPECT_FALSE(std::filesystem::exists(real / "cleaned.txt"));
    }
    EXPECT_EQ(readFileBytes(real / "done.txt"), doneBytes);
    EXPECT_EQ(readFileBytes(real / "new.txt"), newBytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(assets), {}), 3);
}

std::vector<LinkRun> linkRuns() {
    const LinkCase cases[] = {
        {Owner::runner, Owner::runner, 0755, Exposure::none},
        {Owner::root, Owner::runner, 0755, Exposure::none},
        {Owner::runner, Owner::root, 01777, Exposure::none}, // sticky, like /tmp
        {Owner::stranger, Owner::runner, 0755, Exposure::entryOwner},
        {Owner::stranger, Owner::root, 01777, Exposure::entryOwner},
        // Someone else's folder: they may swap any link in it, even the runner's own.
        {Owner::stranger, Owner::stranger, 0755, Exposure::folderOwner},
        {Owner::runner, Owner::stranger, 0755, Exposure::folderOwner},
        // A folder that others may write: any link in it may have been renamed there.
        {Owner::runner, Owner::root, 0777, Exposure::everyone},
        {Owner::root, Owner::root, 0777, Exposure::everyone},
        {Owner::runner, Owner::root, 0775, Exposure::folderGroup}, // root's group: not private
    };
    std::vector<LinkRun> runs;
    for (Slip slip : {Slip::done, Slip::fresh, Slip::cleaned}) {
        for (const LinkCase& link : cases) {
            for (bool asRoot : {true, false}) {
                LinkCase run = link;
                // For root, root's own group is private: a folder it lets write is root's alone.
                if (asRoot && run.expected == Exposure::folderGroup) {
                    run.expected = Exposure::none;
                }
                runs.push_back({slip, run, asRoot});
            }
        }
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(OwnersAndFolders, LinkAtASlipsName, testing::ValuesIn(linkRuns()),
                         [](const testing::TestParamInfo<LinkRun>& info) {
                             const LinkCase& link = info.param.link;
                             return slipLabel(info.param.slip) + "_" + ownerLabel(link.linkOwner) +
                                    "LinkIn" + ownerLabel(link.assetsOwner) + "Folder" +
                                    modeLabel(link.assetsMode) +
                                    (info.param.asRoot ? "_AsRoot" : "_AsOrdinaryUser");
                         });

// Another user makes assets/ in a folder that everyone may write (sticky, like /tmp), with a
// link at the new slip's name to the runner's secret and one at the cleaned slip's name to a
// file they can read: nothing is read or written.
TEST(LinkOnTheWay, AnAssetsFolderPlantedByAnotherUserIsNotTrusted) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of other users can only be made by root";
    }
    TemporaryFolder folder;
    const auto shared = folder / "shared";
    const auto assets = shared / "assets";
    std::filesystem::create_directories(assets);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    writeFileBytes(folder / "secret.txt", newBytes);
    ASSERT_EQ(::chmod((folder / "secret.txt").c_str(), 0600), 0);
    own(folder / "secret.txt", test_support::unprivilegedUser);
    writeFileBytes(folder / "theirs.txt", "");
    own(folder / "theirs.txt", stranger);
    writeFileBytes(assets / "done.txt", withMark(u""));
    std::filesystem::create_symlink(folder / "secret.txt", assets / "new.txt");
    std::filesystem::create_symlink(folder / "theirs.txt", assets / "cleaned.txt");
    for (const auto& path :
         {assets, assets / "done.txt", assets / "new.txt", assets / "cleaned.txt"}) {
        own(path, stranger);
    }
    const SlipPaths paths{assets / "done.txt", assets / "new.txt", assets / "cleaned.txt"};
    const std::string error =
        errorAsOrdinaryUser([&] { cleanPackingSlip(paths, [](std::u16string_view) {}); });
    EXPECT_EQ(error, "cannot open file '" + paths.newSlip.string() + "' (at the symbolic link '" +
                         paths.newSlip.string() + "': '" + assets.string() + "' belongs to " +
                         userLabel(stranger) +
                         "): a link that someone else may have put there is not followed; give "
                         "the file's real path instead");
    EXPECT_EQ(readFileBytes(folder / "theirs.txt"), "");
}

// The runner's own link, in a folder that their group may write, renamed by a group member to
// the cleaned slip's name: the file it leads to is not replaced.
TEST(LinkOnTheWay, OwnLinkInAGroupWritableFolderIsNotFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a folder of a group that is not the runner's own is made by root";
    }
    TemporaryFolder folder;
    const auto assets = folder / "assets";
    std::filesystem::create_directory(assets);
    const auto important = folder / "important.txt";
    writeFileBytes(important, "important");
    std::filesystem::create_symlink(important, assets / "cleaned.txt");
    writeFileBytes(assets / "done.txt", doneBytes);
    writeFileBytes(assets / "new.txt", newBytes);
    for (const auto& path : {folder.path(), assets, assets / "cleaned.txt", assets / "done.txt",
                             assets / "new.txt", important}) {
        test_support::handToOrdinaryUser(path);
    }
    // A group that nobody has as their own: "nogroup".
    ASSERT_EQ(::lchown(assets.c_str(), -1, 65534), 0);
    ASSERT_EQ(::chmod(assets.c_str(), 02775), 0);
    const SlipPaths paths{assets / "done.txt", assets / "new.txt", assets / "cleaned.txt"};
    const std::string error =
        errorAsOrdinaryUser([&] { cleanPackingSlip(paths, [](std::u16string_view) {}); });
    EXPECT_TRUE(error.starts_with("cannot write file '" + paths.cleanedSlip.string() +
                                  "' (at the symbolic link '" + paths.cleanedSlip.string() +
                                  "': group "))
        << error;
    EXPECT_TRUE(error.find("can write the folder '" + assets.string() + "')") != std::string::npos)
        << error;
    EXPECT_EQ(readFileBytes(important), "important");
}

// ---- slips saved while the pass runs ----

// Sets the file's modification time back to what it was, as a careful editor or a copy with
// kept times does; only the change time, which nobody can set, still tells.
void restoreModificationTime(const std::filesystem::path& path, const struct stat& before) {
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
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
    const struct stat before = statusOf(paths.doneSlip);
    const std::string error = errorOf([&] {
        cleanPackingSlip(paths, [&](std::u16string_view line) {
            if (line.starts_with(u"Not found: ")) {
                bytes[doneBytes.size() - 4] = bytes[doneBytes.size() - 4] ^ 0x01; // item 9: item 8
            }
        });
    });
    const struct stat after = statusOf(paths.doneSlip);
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
    const struct stat input = statusOf(folder / "input.txt");
    const struct stat inputFolder = statusOf(folder.path());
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

// ---- locks, and the leftovers of other writers ----

const std::string leftoverName = ".cleaned.txt.tmp-abcdefgh";

TEST(NoLocks, OnAFileSystemWithoutLocksTheSlipIsWritten) {
    TemporaryFolder folder;
    const auto path = folder / "cleaned.txt";
    writeFileBytes(path, "old");
    const SystemCalls noLocks = withCall(&SystemCalls::flock, failing<int, ENOLCK, int, int>);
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
    const SystemCalls lockFails = withCall(&SystemCalls::flock, failing<int, EIO, int, int>);
    EXPECT_EQ(errorOf([&] { writeLines(path, {u"new"}, lockFails); }),
              "cannot lock a temporary file for '" + path.string() + "': Input/output error");
    EXPECT_EQ(readFileBytes(path), "old");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"cleaned.txt"});
}

// Holds the file in a child process (which is what a lock or lease of another program is)
// until destroyed.
class HeldByAnotherProcess {
  public:
    HeldByAnotherProcess(const std::filesystem::path& path, bool (*hold)(int fd), int openFlags) {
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

// Marks the file at `path` as the temporary file of a pass run by a child process: one that
// ended (a killed pass) unless `running`, in which case it runs, without locks, for as long
// as the returned holder lives.
std::unique_ptr<HeldByAnotherProcess> markedByAPass(const std::filesystem::path& path,
                                                    bool running) {
    auto writer = std::make_unique<HeldByAnotherProcess>(
        path,
        [](int fd) {
            struct stat info {};
            const std::string marker = ::fstat(fd, &info) == 0 ? writerMarker(info.st_ino) : "";
            return ::fsetxattr(fd, writerAttribute, marker.data(), marker.size(), 0) == 0;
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
killedPassesFileHeld(bool (*hold)(int fd), int openFlags) {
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
};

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
                  : withCall(&SystemCalls::flock, failing<int, ENOLCK, int, int>);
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
                     std::string marker(512, '\0');
                     const ssize_t got = ::getxattr(original.c_str(), writerAttribute,
                                                    marker.data(), marker.size());
                     EXPECT_GT(got, 0);
                     marker.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
                     EXPECT_EQ(
                         ::setxattr(path.c_str(), writerAttribute, marker.data(), marker.size(), 0),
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
        Leftover{"KilledPasssUnderALease", false,
                 killedPassesFileHeld([](int fd) { return ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0; },
                                      O_RDONLY),
                 false}),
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
    markedByAPass(leftover, false);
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
                         &SystemCalls::probeLock,
                         +[](int, struct flock* probe) {
                             probe->l_type = F_WRLCK;
                             return 0;
                         }),
                     false, false},
        LeftoverLook{"RemovingFails",
                     withCall(&SystemCalls::removeName, failing<int, EBUSY, int, const char*, int>),
                     false, false},
        // Another user's file, in a folder the runner may write: not theirs to remove, nor
        // to hear of.
        LeftoverLook{"AnotherUsersLeftover",
                     withCall(
                         &SystemCalls::statName,
                         +[](int folder, const char* name, struct stat* info, int flags) {
                             const int result = ::fstatat(folder, name, info, flags);
                             if (result == 0 && isLeftoverName(name)) {
                                 info->st_uid += 1;
                             }
                             return result;
                         }),
                     false, false}),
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
