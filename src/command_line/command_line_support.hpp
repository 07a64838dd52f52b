// What the tests of the slip-clean program share: the example slips in a working folder of a
// test's own, and the real program run there with its streams and status caught.
#pragma once

#include "slip_cleaning/slip_cleaning.hpp"

#include "test_support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace command_line_support {

namespace fs = std::filesystem;
using test_support::readFileBytes;
using test_support::TemporaryFolder;

inline const fs::path exampleAssets = EXAMPLE_ASSETS_DIR;
inline const std::string expectedCleaned = readFileBytes(EXPECTED_CLEANED_FILE);
inline const std::string exampleLines = "Not found: 8712345000998\nReady...\n";
// The first and the last record of every JSON report.
inline const std::string jsonRunRecord =
    R"({"type":"run","version":1,"program":"slip-clean","programVersion":")" SLIP_CLEANER_VERSION
    "\"}\n";
inline std::string jsonEndRecord(int status) {
    return R"({"type":"end","status":)" + std::to_string(status) + "}\n";
}

struct ProgramRun {
    int status = -1; // the exit status, or -1 if it did not exit
    std::string out;
    std::string err;
};

// Runs the real slip-clean in `folder`, its standard output going to `standardOutput` (a file
// of the run's own unless given, /dev/full for a refusing one, appended to). The slips a test
// has just written are moments old, so that under --all they would wait for a later run: a
// run with --all and without --min-age of its own takes them at once (--min-age=0).
// With `asUser` (and root running the test), the program runs as that user.
inline ProgramRun runProgram(const fs::path& folder, const std::vector<std::string>& arguments,
                             const fs::path& standardOutput = {},
                             std::optional<uid_t> asUser = std::nullopt) {
    TemporaryFolder streams;
    const fs::path outPath = standardOutput.empty() ? streams / "out" : standardOutput;
    const fs::path errPath = streams / "err";
    std::vector<std::string> given = arguments;
    const auto has = [&](std::string_view option) {
        for (const std::string& argument : arguments) {
            if (argument == option || argument.starts_with(std::string(option) + "=")) {
                return true;
            }
        }
        return false;
    };
    if (has("--all") && !has("--min-age")) {
        given.insert(given.begin(), "--min-age=0"); // ahead of any "--"
    }
    std::vector<char*> argv{const_cast<char*>(SLIP_CLEAN_EXECUTABLE)};
    for (const std::string& argument : given) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // Appended to, as ">>" does: a file given keeps what it held.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(folder.c_str()) != 0) {
            ::_exit(127);
        }
        if (asUser && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(*asUser) != 0 || ::setuid(*asUser) != 0)) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ProgramRun run;
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    if (standardOutput.empty()) {
        run.out = readFileBytes(outPath);
    }
    run.err = readFileBytes(errPath);
    return run;
}

// A working folder with the example slips in assets/, as a press would find them.
class WorkingFolder {
  public:
    WorkingFolder() { fs::copy(exampleAssets, folder_ / "assets"); }
    const fs::path& path() const { return folder_.path(); }
    fs::path operator/(const std::string& name) const { return folder_ / name; }
    fs::path done() const { return folder_.path() / slip_cleaning::doneSlipPath; }
    fs::path fresh() const { return folder_.path() / slip_cleaning::newSlipPath; }
    fs::path cleaned() const { return folder_.path() / slip_cleaning::cleanedSlipPath; }

  private:
    TemporaryFolder folder_;
};

// A done slip of another week with `entries` entries: every one of them is "Not found".
inline std::string doneSlipOfAnotherWeek(int entries) {
    std::string done;
    for (int i = 0; i < entries; ++i) {
        done += "\u25A1 " + std::to_string(i) + "|Moer|1|st| " + std::to_string(9000000000000 + i) +
                " |0,10\n";
    }
    return done;
}

} // namespace command_line_support
