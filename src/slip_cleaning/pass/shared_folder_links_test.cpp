// Symbolic links at a slip's name or on the way to it, in folders that other people can
// write: the pass follows no link that someone else may have put there.
#include "slip_cleaning/files/file_io.hpp"
#include "slip_cleaning/files/name_lookup.hpp"
#include "slip_cleaning/files/temporary_files.hpp"
#include "slip_cleaning/pass/removal_pass.hpp"
#include "slip_cleaning/platform/system_calls.hpp"

#include "shared_folder_test_slips.hpp"
#include "system_call_stand_in.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace slip_cleaning;
using test_support::errorAsOrdinaryUser;
using test_support::errorAsUser;
using test_support::errorOf;
using test_support::readFileBytes;
using test_support::TemporaryFolder;
using test_support::withMark;
using test_support::writeFileBytes;
using namespace shared_folder_test;

namespace {

std::string userLabel(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return "user '" + std::string(entry->pw_name) + "' (uid " + std::to_string(uid) + ")";
}

std::string groupLabel(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    return "group '" + std::string(entry->gr_name) + "' (gid " + std::to_string(gid) + ")";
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
    FileStatus folder{};
    folder.owner = c.folderOwner;
    folder.group = c.folderGroup;
    folder.mode = file_mode::folder | c.folderMode;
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
    FileStatus folder{};
    folder.owner = me;
    folder.group = myGroup;
    folder.mode = file_mode::folder | 0775;
    EXPECT_EQ(exposureOf(me, folder, Runner{me, std::nullopt}), Exposure::folderGroup);
}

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
    static void report(FileStatus& info) {
        const auto found = owners.find({info.device, info.inode});
        info.owner = found == owners.end() ? runner : found->second;
        info.group = info.owner;
    }
    static int statFile(int fd, FileStatus* info) {
        const int result = standardSystemCalls().statFile(fd, info);
        if (result == 0) {
            report(*info);
        }
        return result;
    }
    static int statName(int folder, const char* name, FileStatus* info, bool followLink) {
        const int result = standardSystemCalls().statName(folder, name, info, followLink);
        if (result == 0) {
            report(*info);
        }
        return result;
    }
    static UserId effectiveUser() { return runner; }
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

} // namespace

namespace {

// A folder of slips reached through another user's link in a sticky shared folder: a listing
// (--all, the window's folder) does not go through it, so that no name from a folder of the
// runner's reaches a message the link's owner may read.
TEST(LinkOnTheWay, AFolderIsNotListedThroughAnotherUsersLink) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of other users can only be made by root";
    }
    TemporaryFolder folder;
    const auto shared = folder / "shared";
    const auto secret = folder / "secret";
    std::filesystem::create_directories(shared);
    std::filesystem::create_directories(secret);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
    writeFileBytes(secret / "Salaries 2027_NIEUW.txt", newBytes);
    writeFileBytes(secret / "Salaries 2027_GEDAAN.txt", doneBytes);
    std::filesystem::create_symlink(secret, shared / "drop");
    own(shared / "drop", stranger);
    EXPECT_EQ(test_support::errorOf([&] { lookInFolder(shared / "drop"); }),
              "cannot list folder '" + (shared / "drop").string() + "' (at the symbolic link '" +
                  (shared / "drop").string() + "': '" + (shared / "drop").string() +
                  "' belongs to " + userLabel(stranger) +
                  "): a link that someone else may have put there is not followed; give the "
                  "file's real path instead");
    EXPECT_EQ(lookInFolder(secret).pairs.size(), 1u) << "by its real path, it is listed";
}

} // namespace

namespace {

// Every look at a name, through the system-call seam: what it followed.
std::vector<std::string> followedNames;

int openNotFollowing(int folder, const char* name, slip_cleaning::OpenWay way,
                     slip_cleaning::FileMode mode) {
    using namespace slip_cleaning::open_way;
    if ((way & notFollowing) == 0 && std::string_view(name) != "." && (way & onlyFolder) == 0) {
        followedNames.emplace_back(std::string("open ") + name);
    }
    return slip_cleaning::standardSystemCalls().openFile(folder, name, way, mode);
}

int statNotFollowing(int folder, const char* name, FileStatus* info, bool followLink) {
    if (followLink) {
        followedNames.emplace_back(std::string("stat ") + name);
    }
    return standardSystemCalls().statName(folder, name, info, followLink);
}

// No file is opened or looked at by a name with a link at it followed: not by a pass, not by
// "cleaned already", "changed since a press", the wrong-pair check or an undo. Links are
// followed only by the look-up of the link rule, one part at a time, each judged.
TEST(OneLookUpRule, NoNameIsOpenedOrLookedAtThroughALink) {
    TemporaryFolder folder;
    const SlipPaths paths = test_support::writeItemSlips(folder.path(), 30);
    SystemCalls calls = standardSystemCalls();
    calls.openFile = openNotFollowing;
    calls.statName = statNotFollowing;
    followedNames.clear();
    cleanPackingSlip(
        paths, [](std::u16string_view) {}, nullptr, calls);
    alreadyCleaned(paths, calls);
    cleanedSlipChangedSincePress(paths.cleanedSlip, calls);
    wrongPair(paths, calls);
    canUndoLastPass(paths.cleanedSlip, calls);
    EXPECT_EQ(followedNames, std::vector<std::string>{});
}

} // namespace
