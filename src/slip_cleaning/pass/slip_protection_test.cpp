// The cleaned slip's protections and the inputs': the old slip's access list kept and never
// widened, a slip that can't be written refused before anything is read, inputs never
// written, full paths in errors, and the temporary files of killed and running writers.
#include "slip_cleaning/files/file_io.hpp"
#include "slip_cleaning/files/slip_file.hpp"
#include "slip_cleaning/files/temporary_files.hpp"
#include "slip_cleaning/pass/removal_pass.hpp"

#include "system_call_stand_in.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <regex>
#include <sys/stat.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#include <sys/wait.h>
#if defined(__APPLE__)
#include <sys/acl.h>
#endif
#include <tuple>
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

// ---- the old cleaned slip's access, kept and never widened ----

#if defined(__linux__)
// A POSIX access list as the kernel stores it in system.posix_acl_access (or _default):
// version 2, then entries of tag, permissions and id, sorted by tag and id.
std::string
accessList(std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries) {
    std::string bytes;
    const auto put = [&](auto value) {
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    };
    put(std::uint32_t{2});
    for (const auto& [tag, permissions, id] : entries) {
        put(tag);
        put(permissions);
        put(id);
    }
    return bytes;
}
constexpr std::uint16_t userObject = 0x01, namedUser = 0x02, groupObject = 0x04, mask = 0x10,
                        others = 0x20;
constexpr std::uint32_t noId = 0xFFFFFFFF;

std::optional<std::string> attributeOf(const std::filesystem::path& path, const char* name) {
    std::string value(1024, '\0');
    const ssize_t got = slip_cleaning::standardSystemCalls().getNameAttribute(
        path.c_str(), name, value.data(), value.size());
    if (got < 0) {
        return std::nullopt;
    }
    value.resize(static_cast<std::size_t>(got));
    return value;
}

bool setAttribute(const std::filesystem::path& path, const char* name, const std::string& value) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return slip_cleaning::standardSystemCalls().setAttribute(file.get(), name, value.data(),
                                                             value.size()) == 0;
}

// chmod 600 and setfacl -m g::---,u:nobody:r--: the group that was kept out stays out, and
// the user who was let in keeps reading.
TEST(WritingProtectedFiles, AccessListIsKept) {
    TemporaryFolder folder;
    const auto path = folder / "cleaned.txt";
    writeFileBytes(path, "old");
    const std::string list = accessList({{userObject, 6, noId},
                                         {namedUser, 4, unprivilegedUser},
                                         {groupObject, 0, noId},
                                         {mask, 4, noId},
                                         {others, 0, noId}});
    if (!setAttribute(path, "system.posix_acl_access", list)) {
        GTEST_SKIP() << "this file system keeps no access lists";
    }
    const mode_t before = statusOf(path).st_mode & 07777; // 0640: the mask shows as the group's
    writeLines(path, {u"new"});
    EXPECT_EQ(readFileBytes(path), withMark(u"new"));
    EXPECT_EQ(statusOf(path).st_mode & 07777, before);
    EXPECT_EQ(attributeOf(path, "system.posix_acl_access"), list);
}

// A folder's default list is for new files: a file that replaces one without a list has none.
TEST(WritingProtectedFiles, AFileWithoutAnAccessListGetsNoneFromItsFolder) {
    TemporaryFolder folder;
    const auto path = folder / "cleaned.txt";
    writeFileBytes(path, "old");
    ::chmod(path.c_str(), 0600);
    const std::string defaults = accessList({{userObject, 6, noId},
                                             {namedUser, 7, unprivilegedUser},
                                             {groupObject, 4, noId},
                                             {mask, 7, noId},
                                             {others, 4, noId}});
    if (!setAttribute(folder.path(), "system.posix_acl_default", defaults)) {
        GTEST_SKIP() << "this file system keeps no access lists";
    }
    writeLines(path, {u"new"});
    EXPECT_EQ(statusOf(path).st_mode & 07777, 0600u);
    EXPECT_EQ(attributeOf(path, "system.posix_acl_access"), std::nullopt);
}

constexpr std::uint16_t namedGroup = 0x08;

// Where the new file's group is not the old one's, what the old list's owning-group entry gave
// (as far as its mask let it) goes to the old group by name, the new owning group gets
// nothing, no named entry gets more than the mask let it have, and the mask is made anew.
TEST(WritingProtectedFiles, AnAccessListKeepsTheGroupRule) {
    constexpr std::uint32_t old = 1000;
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    };
    for (const Case& c : {
             Case{"the owning group's entry alone",
                  accessList({{userObject, 6, noId}, {groupObject, 6, noId}, {others, 0, noId}}),
                  accessList({{userObject, 6, noId},
                              {groupObject, 0, noId},
                              {namedGroup, 6, old},
                              {mask, 6, noId},
                              {others, 0, noId}})},
             Case{"a named user the mask held back",
                  accessList({{userObject, 6, noId},
                              {namedUser, 6, unprivilegedUser},
                              {groupObject, 6, noId},
                              {mask, 4, noId},
                              {others, 0, noId}}),
                  accessList({{userObject, 6, noId},
                              {namedUser, 4, unprivilegedUser},
                              {groupObject, 0, noId},
                              {namedGroup, 4, old},
                              {mask, 4, noId},
                              {others, 0, noId}})},
             Case{"the old group named already",
                  accessList({{userObject, 6, noId},
                              {groupObject, 2, noId},
                              {namedGroup, 4, old},
                              {mask, 6, noId},
                              {others, 0, noId}}),
                  accessList({{userObject, 6, noId},
                              {groupObject, 0, noId},
                              {namedGroup, 6, old},
                              {mask, 6, noId},
                              {others, 0, noId}})},
             Case{"an owning group kept out",
                  accessList({{userObject, 6, noId},
                              {namedUser, 4, unprivilegedUser},
                              {groupObject, 0, noId},
                              {mask, 4, noId},
                              {others, 0, noId}}),
                  accessList({{userObject, 6, noId},
                              {namedUser, 4, unprivilegedUser},
                              {groupObject, 0, noId},
                              {mask, 4, noId},
                              {others, 0, noId}})},
             Case{"no list this code knows", "\x02\x00\x00", "\x02\x00\x00"},
         }) {
        std::string list = c.before;
        slip_cleaning::standardSystemCalls().regroupAccessList(list, old);
        EXPECT_EQ(list, c.after) << c.what;
    }
}

// Root cleans in a root's set-group-ID folder of a shared group, where the old cleaned slip is
// another user's, with an access list that lets its own group write: the new file has the
// folder's group, and that group gets nothing through the list.
TEST(WritingProtectedFiles, ASetGroupIdFoldersGroupGainsNothingThroughAnAccessList) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make another user's file";
    }
    constexpr gid_t staff = 1; // "daemon", a group that is nobody's alone
    TemporaryFolder folder;
    const auto drop = folder / "drop";
    std::filesystem::create_directory(drop);
    ASSERT_EQ(::chown(drop.c_str(), 0, staff), 0);
    ASSERT_EQ(::chmod(drop.c_str(), 02775), 0);
    const SlipPaths paths{drop / "w_GEDAAN.txt", drop / "w_NIEUW.txt", drop / "w.txt"};
    writeFileBytes(paths.doneSlip, withMark(u"\u25A1|a|b|c|9|"));
    writeFileBytes(paths.newSlip, withMark(u"x\ny"));
    writeFileBytes(paths.cleanedSlip, "theirs");
    ASSERT_EQ(::chown(paths.cleanedSlip.c_str(), unprivilegedUser, unprivilegedUser), 0);
    if (!setAttribute(paths.cleanedSlip, "system.posix_acl_access",
                      accessList({{userObject, 6, noId},
                                  {groupObject, 6, noId},
                                  {mask, 6, noId},
                                  {others, 0, noId}}))) {
        GTEST_SKIP() << "this file system keeps no access lists";
    }
    cleanPackingSlip(paths, [](std::u16string_view) {});
    const struct stat cleaned = statusOf(paths.cleanedSlip);
    ASSERT_EQ(cleaned.st_gid, staff) << "the set-group-ID folder's group";
    EXPECT_EQ(attributeOf(paths.cleanedSlip, "system.posix_acl_access"),
              accessList({{userObject, 6, noId},
                          {groupObject, 0, noId},
                          {namedGroup, 6, unprivilegedUser},
                          {mask, 6, noId},
                          {others, 0, noId}}));
}
#elif defined(__APPLE__)
// chmod +a "everyone deny read": an entry that keeps everyone out stays on the new file.
TEST(WritingProtectedFiles, AccessListIsKept) {
    TemporaryFolder folder;
    const auto path = folder / "cleaned.txt";
    writeFileBytes(path, "old");
    const std::unique_ptr<std::remove_pointer_t<acl_t>, int (*)(void*)> deny(
        ::acl_from_text(
            "!#acl 1\ngroup:ABCDEFAB-CDEF-ABCD-EFAB-CDEF0000000C:everyone:12:deny:read\n"),
        &::acl_free);
    if (deny == nullptr || ::acl_set_file(path.c_str(), ACL_TYPE_EXTENDED, deny.get()) != 0) {
        GTEST_SKIP() << "this file system keeps no access lists";
    }
    const auto listOf = [](const std::filesystem::path& file) {
        const std::unique_ptr<std::remove_pointer_t<acl_t>, int (*)(void*)> list(
            ::acl_get_file(file.c_str(), ACL_TYPE_EXTENDED), &::acl_free);
        ssize_t length = 0;
        const std::unique_ptr<char, int (*)(void*)> text(
            list ? ::acl_to_text(list.get(), &length) : nullptr, &::acl_free);
        return text ? std::string(text.get(), static_cast<std::size_t>(length)) : std::string();
    };
    const std::string before = listOf(path);
    ASSERT_FALSE(before.empty());
    writeLines(path, {u"new"});
    EXPECT_EQ(readFileBytes(path), withMark(u"new"));
    EXPECT_EQ(listOf(path), before);
}
#endif

// Another user plants a file at the cleaned slip's name in a folder that everyone may write
// (sticky, like /tmp), set-user-ID and set-group-ID: root's pass does not hand its content to
// them, nor make it a program that runs as them.
TEST(WritingProtectedFiles, RootDoesNotHandTheSlipToWhoeverPlantedTheOldOne) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make another user's file";
    }
    TemporaryFolder folder;
    const auto shared = folder / "shared";
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    const auto path = shared / "cleaned.txt";
    writeFileBytes(path, "planted");
    handToOrdinaryUser(path);
    ::chmod(path.c_str(), 06777);
    writeLines(path, {u"root's"});
    EXPECT_EQ(readFileBytes(path), withMark(u"root's"));
    EXPECT_EQ(statusOf(path).st_uid, 0u);
    // No wider than root's own new file, and nothing for a group that is not the old one's.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(statusOf(path).st_mode & 07777, 0666u & ~mask & ~0070u);
}

// An administrator's run by hand, as root, in a folder where a service user's job cleans the
// slips: the cleaned slip stays the service user's where they could have replaced it anyway
// (their folder, or root's, that nobody else may write, and both slips readable by them), so
// their next run works; anywhere else it becomes root's.
struct HandOver {
    const char* name;
    uid_t folderOwner;
    mode_t folderMode;
    mode_t slipMode;  // both slips, root's
    bool slipsTheirs; // both slips belong to the old cleaned slip's owner
    bool handedOver;
    // The cleaned slip's bits, from the old one's 0644: the group's go with another group.
    mode_t cleanedMode = handedOver ? 0644 : 0604;
    std::optional<gid_t> folderGroup = std::nullopt; // the folder owner's unless given
};

void PrintTo(const HandOver& handOver, std::ostream* os) {
    *os << handOver.name;
}

class RootsRunByHand : public testing::TestWithParam<HandOver> {};

TEST_P(RootsRunByHand, KeepsTheOwnerWhereTheyCouldHaveReplacedItAnyway) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make another user's file";
    }
    const HandOver& c = GetParam();
    TemporaryFolder folder;
    const auto drop = folder / "drop";
    std::filesystem::create_directory(drop);
    ASSERT_EQ(::chown(drop.c_str(), c.folderOwner, c.folderGroup.value_or(c.folderOwner)), 0);
    ASSERT_EQ(::chmod(drop.c_str(), c.folderMode), 0);
    const SlipPaths paths{drop / "w_GEDAAN.txt", drop / "w_NIEUW.txt", drop / "w.txt"};
    writeFileBytes(paths.doneSlip, withMark(u"\u25A1|a|b|c|9|"));
    writeFileBytes(paths.newSlip, withMark(u"x\ny"));
    writeFileBytes(paths.cleanedSlip, "the service's");
    for (const auto& slip : {paths.doneSlip, paths.newSlip}) {
        ASSERT_EQ(::chmod(slip.c_str(), c.slipMode), 0);
        if (c.slipsTheirs) {
            ASSERT_EQ(::chown(slip.c_str(), unprivilegedUser, unprivilegedUser), 0);
        }
    }
    ASSERT_EQ(::chown(paths.cleanedSlip.c_str(), unprivilegedUser, unprivilegedUser), 0);
    ASSERT_EQ(::chmod(paths.cleanedSlip.c_str(), 0644), 0);
    const PassResult result = cleanPackingSlip(paths, [](std::u16string_view) {});
    ASSERT_EQ(result.outcome, PassOutcome::cleaned);
    EXPECT_EQ(readFileBytes(paths.cleanedSlip), withMark(u"x\ny"));
    EXPECT_EQ(statusOf(paths.cleanedSlip).st_uid, c.handedOver ? unprivilegedUser : 0u);
    EXPECT_EQ(statusOf(paths.cleanedSlip).st_mode & 07777, c.cleanedMode);
}

// Root cleans slips from a folder only root may enter into a cleaned slip in the folder of a
// user: handing it back would give them what they could not read. Whether they could is asked
// of the system as that user, along the whole path; readable, the slip is theirs again.
TEST(RootsRunByHandOver, AsksWhetherTheOwnerCouldReadTheSlipsAlongTheirPaths) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make another user's file";
    }
    for (const auto& [privateMode, handedOver] : {std::pair{0700, false}, std::pair{0755, true}}) {
        SCOPED_TRACE(privateMode);
        TemporaryFolder folder;
        const auto hidden = folder / "private";
        const auto theirs = folder / "alice";
        std::filesystem::create_directory(hidden);
        std::filesystem::create_directory(theirs);
        ASSERT_EQ(::chmod(hidden.c_str(), privateMode), 0);
        ASSERT_EQ(::chown(theirs.c_str(), unprivilegedUser, unprivilegedUser), 0);
        const SlipPaths paths{hidden / "S_GEDAAN.txt", hidden / "S_NIEUW.txt", theirs / "S.txt"};
        writeFileBytes(paths.doneSlip, withMark(u"\u25A1|a|b|c|9|"));
        writeFileBytes(paths.newSlip, withMark(u"x\ny"));
        writeFileBytes(paths.cleanedSlip, "theirs");
        ASSERT_EQ(::chown(paths.cleanedSlip.c_str(), unprivilegedUser, unprivilegedUser), 0);
        cleanPackingSlip(paths, [](std::u16string_view) {});
        EXPECT_EQ(statusOf(paths.cleanedSlip).st_uid, handedOver ? unprivilegedUser : 0u);
    }
}

constexpr uid_t anotherUser = 1; // "daemon" on Debian and macOS alike

INSTANTIATE_TEST_SUITE_P(
    Folders, RootsRunByHand,
    testing::Values(HandOver{"TheirFolder", unprivilegedUser, 0755, 0644, false, true},
                    HandOver{"RootsFolder", 0, 0755, 0644, false, true},
                    HandOver{"TheirSlipsOnlyTheyRead", unprivilegedUser, 0700, 0600, true, true},
                    HandOver{"SlipsTheyCantRead", unprivilegedUser, 0755, 0600, false, false},
                    HandOver{"AnotherUsersFolder", anotherUser, 0755, 0644, false, false},
                    HandOver{"FolderEveryoneWrites", unprivilegedUser, 0777, 0644, false, false},
                    HandOver{"StickyFolderEveryoneWrites", 0, 01777, 0644, false, false},
                    // The group is nogroup, shared by many: not theirs alone.
                    HandOver{"FolderItsGroupWrites", unprivilegedUser, 0775, 0644, false, false},
                    // Root's folder that a shared group writes, set-group-ID: new files take
                    // that group, and the old group's read bit must not become its.
                    HandOver{"SetGroupIdFolderASharedGroupWrites", 0, 02775, 0644, false, false,
                             0604, anotherUser}),
    [](const testing::TestParamInfo<HandOver>& info) { return std::string(info.param.name); });

// ---- refused before anything is read ----

// An append-only or immutable folder or cleaned slip: a replacement could make its temporary
// file and then neither rename nor remove it, so the pass is refused before it reads a byte,
// and leaves nothing behind. The platform's flags are read through changeLimits; stand-ins
// give them here, so the rule is tested wherever the flags exist.
unsigned limitsOfFolder = 0; // what the stand-in answers for the folder
unsigned limitsOfFile = 0;   // and for a name in it

TEST(CleanedSlipThatCantChange, IsRefusedBeforeAnythingIsRead) {
    struct Case {
        const char* name;
        unsigned folder;
        unsigned file;
        std::string why;
    };
    const Case cases[] = {
        {"AppendOnlyFolder", appendOnly, 0,
         "its folder '%F' is append-only, so no file in it can be replaced"},
        {"ImmutableFolder", immutable, 0,
         "its folder '%F' is immutable, so no file in it can be replaced"},
        {"AppendOnlyFile", 0, appendOnly, "it is append-only, so it can't be replaced"},
        {"ImmutableFile", 0, immutable | appendOnly, "it is immutable, so it can't be replaced"},
    };
    const SystemCalls calls = test_support::withCall(
        &SystemCalls::changeLimits,
        +[](int, const char* name) { return *name == '\0' ? limitsOfFolder : limitsOfFile; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const SlipPaths paths{folder / "w_GEDAAN.txt", folder / "w_NIEUW.txt", folder / "w.txt"};
        writeFileBytes(paths.doneSlip, withMark(u"\u25A1|a|b|c|9|"));
        writeFileBytes(paths.newSlip, withMark(u"x\ny"));
        writeFileBytes(paths.cleanedSlip, "earlier");
        limitsOfFolder = c.folder;
        limitsOfFile = c.file;
        const std::string error = errorOf([&] {
            cleanPackingSlip(
                paths, [](std::u16string_view) { throw std::runtime_error("the slips were read"); },
                nullptr, calls);
        });
        std::string why = c.why;
        if (const auto at = why.find("%F"); at != std::string::npos) {
            why.replace(at, 2, folder.path().string());
        }
        EXPECT_EQ(error, "cannot write file '" + paths.cleanedSlip.string() + "': " + why +
                             ": Operation not permitted");
        EXPECT_EQ(readFileBytes(paths.cleanedSlip), "earlier");
        EXPECT_EQ(folder.entries(),
                  (std::vector<std::string>{"w.txt", "w_GEDAAN.txt", "w_NIEUW.txt"}));
    }
}

#if defined(__linux__)
// The same with the real flags (chattr +a, +i), where the file system keeps them and the
// process may set them (root).
TEST(CleanedSlipThatCantChange, RealFlagsAreRead) {
    TemporaryFolder folder;
    const auto file = folder / "w.txt";
    writeFileBytes(file, "earlier");
    const int fd = ::open(file.c_str(), O_RDONLY);
    int flags = 0;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        ::close(fd);
        GTEST_SKIP() << "this file system keeps no file flags";
    }
    int appending = flags | FS_APPEND_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &appending) != 0) {
        ::close(fd);
        GTEST_SKIP() << "setting a file's flags needs root";
    }
    const FileDescriptor at(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
    const SystemCalls& calls = standardSystemCalls();
    EXPECT_EQ(calls.changeLimits(at.get(), "w.txt"), appendOnly);
    EXPECT_EQ(calls.changeLimits(at.get(), ""), 0U);
    const std::string error = errorOf([&] { writeLines(file, {u"new"}); });
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    EXPECT_EQ(error, "cannot write file '" + file.string() +
                         "': it is append-only, so it can't be replaced: Operation not "
                         "permitted");
    EXPECT_EQ(readFileBytes(file), "earlier");
}
#endif

const std::string processFileReason =
    "that is a process's open file, not a file by name, and the file it stands for can't be "
    "checked; name the file itself";

struct EarlyRefusal {
    const char* name;
    bool needsRoot;
    // Makes the case in `folder`; returns the cleaned slip's name and the message expected.
    std::function<std::pair<std::filesystem::path, std::string>(const std::filesystem::path&)> make;
};

void PrintTo(const EarlyRefusal& refusal, std::ostream* os) {
    *os << refusal.name;
}

class CleanedSlipThatCantBeWritten : public testing::TestWithParam<EarlyRefusal> {};

TEST_P(CleanedSlipThatCantBeWritten, IsRefusedBeforeAnythingIsRead) {
    if (GetParam().needsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "only root can make another user's file";
    }
    if (std::string_view(GetParam().name).starts_with("LinkIntoProc") &&
        !std::filesystem::exists("/proc/self/fd")) {
        GTEST_SKIP() << "a process's open files by name are Linux's /proc/self/fd";
    }
    TemporaryFolder folder;
    writeFileBytes(folder / "done.txt", withMark(u"\u25A1|a|b|c|9|"));
    writeFileBytes(folder / "new.txt", withMark(u"x\ny"));
    handToOrdinaryUser(folder.path());
    // Not a structured binding: lambdas may not capture those before C++20's clang 16.
    const std::pair<std::filesystem::path, std::string> made = GetParam().make(folder.path());
    const std::filesystem::path& cleaned = made.first;
    const std::string& expected = made.second;
    std::vector<std::u16string> printed;
    const std::string error = errorAsOrdinaryUser([&] {
        cleanPackingSlip(
            {folder / "done.txt", folder / "new.txt", cleaned}, [&](std::u16string_view line) {
                // Reported through the error: a line means the slips were read.
                throw std::runtime_error("printed " + std::string(line.begin(), line.end()));
            });
    });
    // The pass runs in a child process, whose number the message shows.
    EXPECT_EQ(std::regex_replace(error, std::regex("/proc/[0-9]+/"), "/proc/PID/"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, CleanedSlipThatCantBeWritten,
    testing::Values(
        EarlyRefusal{
            "NameEndsInASlash", false,
            [](const std::filesystem::path& folder) {
                const auto name = folder / "out/";
                return std::pair{name, "cannot write file '" + name.string() + "': Is a directory"};
            }},
        // Where /dev/stdout leads when standard output is a pipe, or a file opened by the
        // shell (">> log"): the link's text names the log, which must not be replaced.
        EarlyRefusal{"LinkIntoProcToAPipe", false,
                     [](const std::filesystem::path&) {
                         int ends[2];
                         EXPECT_EQ(::pipe(ends), 0);
                         const std::filesystem::path name =
                             "/proc/self/fd/" + std::to_string(ends[1]);
                         return std::pair{
                             name, "cannot write file '" + name.string() +
                                       "' (it leads through '/proc/self'): " + processFileReason};
                     }},
        EarlyRefusal{"LinkIntoProcToAFile", false,
                     [](const std::filesystem::path& folder) {
                         const int log = ::open((folder / "log.txt").c_str(),
                                                O_WRONLY | O_CREAT | O_APPEND, 0644);
                         const std::filesystem::path name = "/proc/self/fd/" + std::to_string(log);
                         return std::pair{
                             name, "cannot write file '" + name.string() +
                                       "' (it leads through '/proc/self'): " + processFileReason};
                     }},
        EarlyRefusal{"AnotherUsersFileInAStickyFolder", true,
                     [](const std::filesystem::path& folder) {
                         const auto shared = folder / "shared";
                         std::filesystem::create_directory(shared);
                         ::chmod(shared.c_str(), 01777);
                         const auto name = shared / "cleaned.txt";
                         writeFileBytes(name, "theirs");
                         ::chmod(name.c_str(), 0666);
                         EXPECT_EQ(::chown(name.c_str(), 1, 1), 0); // daemon's
                         return std::pair{name, "cannot write file '" + name.string() +
                                                    "': it belongs to user 'daemon' (uid 1), and "
                                                    "in its folder '" +
                                                    shared.string() +
                                                    "', which others may write but not rename "
                                                    "in, only they can replace it: Operation not "
                                                    "permitted"};
                     }}),
    [](const testing::TestParamInfo<EarlyRefusal>& info) { return std::string(info.param.name); });

TEST(WritingLongNames, NameAtTheFileSystemsLimitCanBeWritten) {
    TemporaryFolder folder;
    for (std::size_t length : {242, 250, 255}) {
        const auto path = folder / std::string(length, 'n');
        writeFileBytes(path, "old");
        writeLines(path, {u"new"});
        EXPECT_EQ(readFileBytes(path), withMark(u"new")) << length;
        std::filesystem::remove(path);
    }
    // Shortened at a character boundary: a name of two-byte characters stays valid UTF-8.
    const std::string accented = [] {
        std::string name;
        for (int i = 0; i < 127; ++i) {
            name += "\xC3\xA9"; // é
        }
        return name;
    }();
    const std::string prefix = temporaryFilePrefix(accented);
    EXPECT_LE(prefix.size() + 8, 255u);
    EXPECT_EQ((prefix.size() - 1 - 5) % 2, 0u);
    writeLines(folder / accented, {u"new"});
    EXPECT_EQ(folder.entries(), std::vector<std::string>{accented});
}

// ---- the inputs are never written ----

struct InputLink {
    const char* name;
    // Makes the cleaned slip's name lead to an input.
    std::function<void(const SlipPaths&)> link;
    bool toNewSlip;
};

void PrintTo(const InputLink& c, std::ostream* os) {
    *os << c.name;
}

class CleanedSlipLeadingToAnInput : public testing::TestWithParam<InputLink> {};

TEST_P(CleanedSlipLeadingToAnInput, IsRefusedAndTheInputStays) {
    TemporaryFolder folder;
    const SlipPaths paths{folder / "done.txt", folder / "new.txt", folder / "cleaned.txt"};
    const std::string done = withMark(u"\u25A1|a|b|c|1|");
    const std::string fresh = withMark(u"x\n\u25A1|a|b|c|1|\ny\nz");
    writeFileBytes(paths.doneSlip, done);
    writeFileBytes(paths.newSlip, fresh);
    GetParam().link(paths);
    const auto& input = GetParam().toNewSlip ? paths.newSlip : paths.doneSlip;
    EXPECT_EQ(errorOf([&] { cleanPackingSlip(paths, [](std::u16string_view) {}); }),
              "cannot write file '" + paths.cleanedSlip.string() + "' (the same file as '" +
                  input.string() + "'): that is an input slip, and input slips are never written");
    EXPECT_EQ(readFileBytes(paths.doneSlip), done);
    EXPECT_EQ(readFileBytes(paths.newSlip), fresh);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"cleaned.txt", "done.txt", "new.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Links, CleanedSlipLeadingToAnInput,
    testing::Values(InputLink{"SymbolicLinkToNewSlip",
                              [](const SlipPaths& p) {
                                  std::filesystem::create_symlink("new.txt", p.cleanedSlip);
                              },
                              true},
                    InputLink{"HardLinkToDoneSlip",
                              [](const SlipPaths& p) {
                                  std::filesystem::create_hard_link(p.doneSlip, p.cleanedSlip);
                              },
                              false}),
    [](const testing::TestParamInfo<InputLink>& info) { return std::string(info.param.name); });

// ---- where the program looked ----

TEST(ErrorPaths, RelativeSlipNamesAreReportedAsFullPaths) {
    TemporaryFolder folder;
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    const std::string error =
        errorOf([] { cleanPackingSlip(SlipPaths{}, [](std::u16string_view) {}); });
    std::filesystem::current_path(before);
    EXPECT_EQ(error, "cannot open file '" + (folder.path() / doneSlipPath).string() +
                         "': No such file or directory");
}

// ---- temporary files of killed and of running writers ----

// Killed half-way: unnamed temporary files leave nothing; named ones (where the file system
// has no unnamed files) stay until the next write removes them.
TEST(Leftovers, KilledWritersLeftoversAreRemovedByTheNextWrite) {
    for (const bool unnamedFiles : test_support::temporaryFileWays()) {
        const SystemCalls calls = test_support::makingUnnamedFiles(unnamedFiles);
        TemporaryFolder folder;
        const auto path = folder / "cleaned.txt";
        writeLines(path, {u"before"});
        // Writers that are all half-way through their writes when they are killed.
        constexpr int writers = 20;
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < writers; ++i) {
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                replaceFileAtomically(calls, path, [&](const ByteWriter& write) {
                    const std::uint8_t some[] = {0xFE, 0xFF};
                    write(some, sizeof some);
                    (void)!::write(started[1], "s", 1);
                    ::pause();
                });
                ::_exit(1);
            }
            children.push_back(child);
        }
        for (int i = 0; i < writers; ++i) {
            char signal;
            ASSERT_EQ(::read(started[0], &signal, 1), 1);
        }
        for (pid_t child : children) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        ASSERT_EQ(folder.entries().size(), unnamedFiles ? 1u : writers + 1u);
        writeLines(path, {u"after"});
        EXPECT_EQ(readFileBytes(path), withMark(u"after"));
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"cleaned.txt"});
    }
}

// Two windows on one folder: a write that starts while another one runs must leave the other's
// temporary file alone, and both must succeed.
TEST(Leftovers, RunningWritersTemporaryFileIsNeverRemoved) {
    for (const bool unnamedFiles : test_support::temporaryFileWays()) {
        const SystemCalls calls = test_support::makingUnnamedFiles(unnamedFiles);
        TemporaryFolder folder;
        const auto path = folder / "cleaned.txt";
        writeLines(path, {u"before"});
        int started[2];
        int proceed[2];
        ASSERT_EQ(::pipe(started), 0);
        ASSERT_EQ(::pipe(proceed), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int status = 0;
            try {
                replaceFileAtomically(calls, path, [&](const ByteWriter& write) {
                    const std::uint8_t first[] = {0xFE, 0xFF, 0x00};
                    write(first, sizeof first);
                    (void)!::write(started[1], "s", 1);
                    char go;
                    (void)!::read(proceed[0], &go, 1);
                    const std::uint8_t rest[] = {0x6C};
                    write(rest, sizeof rest);
                });
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        char signal;
        ASSERT_EQ(::read(started[0], &signal, 1), 1);
        writeLines(path, {u"meanwhile"});
        EXPECT_EQ(readFileBytes(path), withMark(u"meanwhile"));
        EXPECT_EQ(folder.entries().size(), unnamedFiles ? 1u : 2u)
            << "the running writer's temporary file went";
        ASSERT_EQ(::write(proceed[1], "g", 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the running writer failed";
        EXPECT_EQ(readFileBytes(path), withMark(u"l"));
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"cleaned.txt"});
    }
}

} // namespace
