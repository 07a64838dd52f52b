// What the tests of folders that other people can write share: a pair of slips whose pass
// prints a line between its reads and its write, and a stranger to hand files to.
#pragma once

#include "test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace shared_folder_test {

// Which of a pass's three slips a case is about.
enum class Slip { done, fresh, cleaned };

inline constexpr uid_t stranger = 1; // "daemon": a user who is neither the runner nor root

// Item 1 is removed with its group; item 9 is not in the new slip, so the pass prints
// "Not found: 9" after both slips were read once and before the cleaned slip is written.
inline const std::string doneBytes = test_support::withMark(u"\u25A1|a|b|c|1|\n\u25A1|a|b|c|9|");
inline const std::string newBytes = test_support::withMark(u"x\n\u25A1|a|b|c|1|\ny\nz");
inline const std::string cleanedBytes = test_support::withMark(u"z");

inline void own(const std::filesystem::path& path, uid_t owner) {
    ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
}

} // namespace shared_folder_test
