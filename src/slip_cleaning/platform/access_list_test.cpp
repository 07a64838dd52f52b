// Linux's access lists as the replacement of a cleaned slip sets them: removing the list of a
// file the runner writes but does not own.
#include "slip_cleaning/platform/file_descriptor.hpp"
#include "slip_cleaning/platform/system_calls.hpp"

#include "posix_test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/xattr.h>

#include <cstring>

namespace {

using slip_cleaning::FileDescriptor;
using slip_cleaning::standardSystemCalls;
using test_support::TemporaryFolder;

// An access list that lets "nobody" read too, in the kernel's form: version 2, then tag,
// permissions and id of each entry, little-endian.
std::string listLettingNobodyRead() {
    std::string list("\x02\x00\x00\x00", 4);
    const auto entry = [&](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
        char bytes[8];
        std::memcpy(bytes, &tag, 2);
        std::memcpy(bytes + 2, &permissions, 2);
        std::memcpy(bytes + 4, &id, 4);
        list.append(bytes, sizeof bytes);
    };
    entry(0x01, 6, 0xFFFFFFFF);                     // the owner
    entry(0x02, 4, test_support::unprivilegedUser); // nobody
    entry(0x04, 4, 0xFFFFFFFF);                     // the owning group
    entry(0x10, 4, 0xFFFFFFFF);                     // the mask
    entry(0x20, 4, 0xFFFFFFFF);                     // everyone else
    return list;
}

// A file system that shows every file as the mount's (FAT through FUSE) refuses an ordinary
// user the removal of a list even where the file has none: the file then has no list, as asked.
// One that does hold a list still fails to lose it.
TEST(AccessList, RemovingNoListFromAnotherOwnersFileSucceeds) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a file of another owner needs root";
    }
    TemporaryFolder folder;
    const std::filesystem::path file = folder / "week.txt";
    test_support::writeFileBytes(file, "cleaned");
    // Opened by root, used by the ordinary user: the file stays root's.
    const FileDescriptor opened(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(opened.get(), 0);
    const int fd = opened.get();
    EXPECT_EQ(test_support::errorAsOrdinaryUser([&] {
                  if (standardSystemCalls().putAccessList(fd, nullptr) != 0) {
                      throw std::runtime_error(std::string("refused: ") + std::strerror(errno));
                  }
              }),
              "");
    const std::string list = listLettingNobodyRead();
    if (::fsetxattr(fd, "system.posix_acl_access", list.data(), list.size(), 0) != 0) {
        GTEST_SKIP() << "the temporary folder's file system keeps no access lists";
    }
    EXPECT_EQ(test_support::errorAsOrdinaryUser([&] {
                  if (standardSystemCalls().putAccessList(fd, nullptr) != 0) {
                      throw std::runtime_error(std::string("refused: ") + std::strerror(errno));
                  }
              }),
              "refused: Operation not permitted");
}

} // namespace
