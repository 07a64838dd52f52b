// What the tests of the slip-clean program share: the example slips in a working folder of a
// test's own, and the real program run there with its streams and status caught.
#pragma once

#include "slip_cleaning/slip_cleaning.hpp"

#include "test_support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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

// Whether `user` may run the program at `path`: tried in a child that is that user.
inline bool userMayRun(uid_t user, const fs::path& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        const bool may = ::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 &&
                         ::setuid(user) == 0 && ::access(path.c_str(), X_OK) == 0;
        ::_exit(may ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The slip-clean that `user` runs: the built one where they may reach it, otherwise a copy in a
// folder of /tmp that anyone may enter (a clone in a folder only its owner may enter, as root's
// home is, holds a program no other user can start); nothing where no copy can be made.
inline std::optional<fs::path> programFor(uid_t user) {
    if (userMayRun(user, SLIP_CLEAN_EXECUTABLE)) {
        return fs::path(SLIP_CLEAN_EXECUTABLE);
    }
    struct Copy {
        fs::path folder;
        ~Copy() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    };
    static const Copy copy = [] {
        char name[] = "/tmp/slip-clean-for-other-users-XXXXXX";
        if (::mkdtemp(name) == nullptr || ::chmod(name, 0755) != 0) {
            return Copy{};
        }
        const fs::path program = fs::path(name) / "slip-clean";
        std::error_code failed;
        fs::copy_file(SLIP_CLEAN_EXECUTABLE, program, failed);
        if (!failed) {
            ::chmod(program.c_str(), 0755); // unless it can, userMayRun says no
        }
        return Copy{name};
    }();
    const fs::path program = copy.folder / "slip-clean";
    if (copy.folder.empty() || !userMayRun(user, program)) {
        return std::nullopt;
    }
    return program;
}

// Runs the real slip-clean in `folder`, its standard output going to `standardOutput` (a file
// of the run's own unless given, /dev/full for a refusing one, appended to). The slips a test
// has just written are moments old, so that under --all they would wait for a later run: a
// run with --all and without --min-age of its own takes them at once (--min-age=0).
// With `asUser` (and root running the test), the program runs as that user, from a place they
// can reach (see programFor); a run that can't be made so has the status -1 and says why in
// `err`.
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
    std::string program = SLIP_CLEAN_EXECUTABLE;
    if (asUser && ::geteuid() == 0) {
        const std::optional<fs::path> reachable = programFor(*asUser);
        if (!reachable) {
            return {-1, {}, "no copy of slip-clean that the user can start could be made"};
        }
        program = reachable->string();
    }
    std::vector<char*> argv{program.data()};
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
