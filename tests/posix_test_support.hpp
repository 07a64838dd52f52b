// Test helpers that take POSIX's own ways: a status by the system's names, and other users.
#pragma once

#include "test_support.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

// The status of what stands at the path, not following a link.
inline struct stat statusOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

constexpr uid_t unprivilegedUser = 65534; // "nobody" on Debian and macOS alike

// Runs `action` in a child process as the user `user` (when root; anyone else stays who they
// are) and returns what it raised: the error message, or "".
template <class Action> std::string errorAsUser(uid_t user, Action&& action) {
    int channel[2];
    EXPECT_EQ(::pipe(channel), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::geteuid() == 0 && user != 0 && (::setgid(user) != 0 || ::setuid(user) != 0)) {
            ::_exit(3);
        }
        const std::string message = errorOf(action);
        (void)!::write(channel[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string message;
    char buffer[512];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        message.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not drop root";
    return message;
}

// Runs `action` as an ordinary user (root drops to "nobody"; anyone else already is one).
template <class Action> std::string errorAsOrdinaryUser(Action&& action) {
    return errorAsUser(unprivilegedUser, std::forward<Action>(action));
}

// Gives the path (not what a link at it leads to) to the user that errorAsOrdinaryUser runs as.
inline void handToOrdinaryUser(const std::filesystem::path& path) {
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(path.c_str(), unprivilegedUser, unprivilegedUser), 0);
    }
}

} // namespace test_support
