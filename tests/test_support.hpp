// Small helpers shared by the core library's tests: byte fixtures, temporary folders, and
// checks of an exception's type and message.
#pragma once

#include "slip_cleaning/files/slip_file.hpp"
#include "slip_cleaning/pass/removal_pass.hpp"
#include "slip_cleaning/slip_cleaning.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace test_support {

inline std::string bytes(std::initializer_list<std::uint8_t> values) {
    return std::string(values.begin(), values.end());
}

// Big-endian UTF-16 bytes of the text, without a byte-order mark.
inline std::string utf16be(std::u16string_view text) {
    std::string out;
    for (char16_t unit : text) {
        out += static_cast<char>(unit >> 8);
        out += static_cast<char>(unit & 0xFF);
    }
    return out;
}

inline std::string withMark(std::u16string_view text) {
    return "\xFE\xFF" + utf16be(text);
}

// A slip's lines, as a test lays them out.
using Lines = std::vector<std::u16string>;

// A marked line whose item field holds `gtin`.
inline std::u16string item(std::u16string_view gtin) {
    return u"\u25A1|1|Omschrijving|4|" + std::u16string(gtin) + u"|";
}

// The lines as slip bytes: the mark, then the lines joined by line feeds.
inline std::string slip(const Lines& lines) {
    std::u16string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i == 0 ? u"" : u"\n") + lines[i];
    }
    return withMark(text);
}

// The same status in the program's own words, as the system-call table gives it.
inline slip_cleaning::FileStatus platformStatusOf(const std::filesystem::path& path) {
    slip_cleaning::FileStatus info{};
    EXPECT_EQ(slip_cleaning::standardSystemCalls().statName(slip_cleaning::kCurrentFolder,
                                                            path.string().c_str(), &info, false),
              0)
        << path;
    return info;
}

// A status's change time, as Linux (st_ctim) and macOS (st_ctimespec) name it.
template <class Status> auto& changeTimeOf(Status& info) {
    if constexpr (requires { info.st_ctim; }) {
        return info.st_ctim;
    } else {
        return info.st_ctimespec;
    }
}
// A status's modification time, as Linux (st_mtim) and macOS (st_mtimespec) name it.
template <class Status> auto& modifiedTimeOf(Status& info) {
    if constexpr (requires { info.st_mtim; }) {
        return info.st_mtim;
    } else {
        return info.st_mtimespec;
    }
}

inline std::string readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFileBytes(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Writes the lines as a slip, the way the pass writes the cleaned slip, through `calls`.
inline void
writeLines(const std::filesystem::path& path, const std::vector<std::u16string>& lines,
           const slip_cleaning::SystemCalls& calls = slip_cleaning::standardSystemCalls()) {
    const std::vector<std::u16string_view> views(lines.begin(), lines.end());
    slip_cleaning::replaceFileAtomically(calls, path, [&](const slip_cleaning::ByteWriter& write) {
        slip_cleaning::encodeSlipLines(views, write);
    });
}

// A done and a new slip of `items` three-line item groups in `folder`, the done slip naming
// every third item and, after every tenth of those, one the new slip doesn't hold; and an
// earlier cleaned slip that a stopped pass must leave as it is.
inline slip_cleaning::SlipPaths writeItemSlips(const std::filesystem::path& folder,
                                               std::size_t items) {
    const auto gtin = [](std::size_t k) {
        std::string digits = std::to_string(8710000000000ULL + k * 7919);
        return std::u16string(digits.begin(), digits.end());
    };
    std::vector<std::u16string> fresh{u"Pakbon week 42", u"Kop"};
    std::vector<std::u16string> done{u"Verwerkt"};
    for (std::size_t k = 0; k < items; ++k) {
        fresh.push_back(u"Regel voor artikel " + gtin(k));
        fresh.push_back(u"\u25A1|1|Omschrijving van het artikel|4|" + gtin(k) + u"|");
        fresh.push_back(u"Aantal 12 stuks, locatie A-17-3");
        if (k % 3 == 0) {
            done.push_back(u"\u25A1|1|Omschrijving|4|" + gtin(k) + u"|");
        }
        if (k % 30 == 0) {
            done.push_back(u"\u25A1|1|Omschrijving|4|" + gtin(k + items) + u"|");
        }
    }
    fresh.push_back(u"Einde");
    const slip_cleaning::SlipPaths paths{folder / "week_GEDAAN.txt", folder / "week_NIEUW.txt",
                                         folder / "week.txt"};
    writeLines(paths.doneSlip, done);
    writeLines(paths.newSlip, fresh);
    writeFileBytes(paths.cleanedSlip, "the earlier cleaned slip");
    return paths;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
  public:
    TemporaryFolder() {
        std::random_device seed;
        // By its real path: the program reports the path the system gives (getcwd), and on
        // macOS TMPDIR leads through a link (/var is /private/var).
        path_ = std::filesystem::canonical(std::filesystem::temp_directory_path()) /
                ("slip-test-" + std::to_string(seed()) + std::to_string(seed()));
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Names of everything in the folder, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::filesystem::path path_;
};

// The message of the exception that `action` raises, or "" when it raises none.
template <class Action> std::string errorOf(Action&& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

} // namespace test_support

// Checks that `statement` throws `ExceptionType` whose what() is exactly `message`.
#define EXPECT_THROW_MSG(statement, ExceptionType, message)                                        \
    do {                                                                                           \
        try {                                                                                      \
            statement;                                                                             \
            ADD_FAILURE() << #statement " threw nothing";                                          \
        } catch (const ExceptionType& error) {                                                     \
            EXPECT_EQ(std::string(error.what()), std::string(message));                            \
        }                                                                                          \
    } while (false)

// What only POSIX systems have: statuses by their names, other users.
#ifndef _WIN32
#include "posix_test_support.hpp"
#endif
