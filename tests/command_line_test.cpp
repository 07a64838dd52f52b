// Tests of the slip-clean command: its command line, and the real program run on slips, its
// standard output, standard error, exit status and files compared with what they must be and
// with what the window's pass writes.
#include "command_line/command_line_options.hpp"
#include "command_line/slip_clean.hpp"

#include "slip_cleaning/files/system_calls.hpp"
#include "slip_cleaning/removal_pass.hpp"

#include "system_call_stand_in.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using slip_command_line::CommandLineOptions;
using slip_command_line::parseCommandLine;
using slip_command_line::UsageError;
using test_support::readFileBytes;
using test_support::TemporaryFolder;
using test_support::writeFileBytes;

namespace {

// The example paths and strings below belong together: for the example slips they give one missing
// number, three removed groups and the bytes of the expected cleaned slip. The counts are spelled
// out again in the summary and JSON cases, so a changed example asset means changing those cases
// as well.
const fs::path exampleAssets = EXAMPLE_ASSETS_DIR;
const std::string expectedCleaned = readFileBytes(EXPECTED_CLEANED_FILE);
const std::string exampleLines = "Not found: 8712345000998\nReady...\n";
const std::string tryHelp = "Try 'slip-clean --help' for more information.\n";

// The list leaves out the program name, so an empty one stands for a command typed with nothing
// after it. The vector keeps the pointers in place while the parser reads them.
CommandLineOptions parse(std::vector<const char*> arguments) {
    return parseCommandLine(arguments);
}

// ---- the command line ----

struct GoodCommandLine {
    // This also becomes the test's name, so it must be unique in the table and use letters, digits
    // or underscores only; GoogleTest refuses other names.
    const char* name;
    std::vector<const char*> arguments;
    CommandLineOptions::Action action;
    // The paths are compared in full, so a row has to give the default for each slip that its
    // arguments do not name.
    slip_cleaning::SlipPaths paths;
    bool summary;
    bool quiet;
};

// GoogleTest finds this overload through the type's own namespace and shows the row's name when a
// test fails. Without it the failure message would hold a dump of the object's bytes.
void PrintTo(const GoodCommandLine& line, std::ostream* os) {
    *os << line.name;
}

class CommandLineRead : public testing::TestWithParam<GoodCommandLine> {};

// The checks are EXPECT and not ASSERT, so one run shows every field that differs. The paths are
// compared one by one, which tells which slip was misread.
TEST_P(CommandLineRead, GivesTheOptions) {
    const GoodCommandLine& line = GetParam();
    const CommandLineOptions options = parse(line.arguments);
    EXPECT_EQ(options.action, line.action);
    EXPECT_EQ(options.paths.doneSlip, line.paths.doneSlip);
    EXPECT_EQ(options.paths.newSlip, line.paths.newSlip);
    EXPECT_EQ(options.paths.cleanedSlip, line.paths.cleanedSlip);
    EXPECT_EQ(options.summary, line.summary);
    EXPECT_EQ(options.quiet, line.quiet);
}

using Action = CommandLineOptions::Action;
// A default-constructed SlipPaths carries the built-in slip names. The rows take their unnamed
// slips from here instead of repeating those names, so a new default needs no change in the table.
const slip_cleaning::SlipPaths defaults;

// A row lists the name, the arguments, the action, the three paths in the order done, new,
// cleaned, and then summary and quiet. Two rules are easy to miss: a value starts after the first
// "=", so --new=n=1.txt names n=1.txt, and --help stops the reading, so the unknown option behind
// it is not refused while the --summary before it still counts.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineRead,
    testing::Values(
        GoodCommandLine{"Nothing", {}, Action::clean, defaults, false, false},
        GoodCommandLine{"FilesAsNextArgument",
                        {"--done", "d.txt", "--new", "n.txt", "--out", "c.txt"},
                        Action::clean,
                        {"d.txt", "n.txt", "c.txt"},
                        false,
                        false},
        GoodCommandLine{"FilesAfterEqualsInAnyOrder",
                        {"--out=/x/c.txt", "--new=n=1.txt", "--summary", "--quiet"},
                        Action::clean,
                        {defaults.doneSlip, "n=1.txt", "/x/c.txt"},
                        true,
                        true},
        // Only with "=": a name taken from the next argument is never an option.
        GoodCommandLine{"FileNamedLikeAnOption",
                        {"--done=--quiet"},
                        Action::clean,
                        slip_cleaning::SlipPaths{"--quiet"},
                        false,
                        false},
        GoodCommandLine{"HelpEndsTheReading",
                        {"--summary", "--help", "--frobnicate"},
                        Action::showHelp,
                        defaults,
                        true,
                        false},
        GoodCommandLine{"ShortHelp", {"-h"}, Action::showHelp, defaults, false, false},
        GoodCommandLine{"ShortVersion", {"-V"}, Action::showVersion, defaults, false, false},
        // As GNU tools do: the last of a repeated option counts, and short forms take their
        // value joined or as the next argument.
        GoodCommandLine{"LastOfARepeatedOptionCounts",
                        {"--out", "a.txt", "-q", "--quiet", "-ob.txt", "--done=1", "--done", "2"},
                        Action::clean,
                        {"2", defaults.newSlip, "b.txt"},
                        false,
                        true},
        GoodCommandLine{"ShortOutTakesTheNextArgument",
                        {"-o", "c.txt"},
                        Action::clean,
                        {defaults.doneSlip, defaults.newSlip, "c.txt"},
                        false,
                        false},
        GoodCommandLine{
            "Version", {"--summary", "--version"}, Action::showVersion, defaults, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST does not use the fixture class of the same name. The rows of the table above run
// under the prefix Lines/, which keeps the two groups apart.
TEST(CommandLineRead, RefusesWhatItCannotFollow) {
    // The exact texts are pinned, as users see them. The cases tell apart a value that is absent,
    // one that is empty and one that looks like an option. They also show that short flags can't
    // be joined (-qq), and that after "--" even --done=x is taken as a plain argument.
    const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
        {{"--done"}, "--done needs a file name"},
        {{"--out="}, "--out needs a file name, not an empty one"},
        {{"--new", ""}, "--new needs a file name, not an empty one"},
        {{"--done", "--help"},
         "--done needs a file name, not the option '--help' (for a file whose name starts with "
         "'-', write --done=--help)"},
        {{"--out", "-q"},
         "--out needs a file name, not the option '-q' (for a file whose name starts with '-', "
         "write --out=-q)"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--doneslip=x"}, "unknown option '--doneslip=x'"},
        {{"-x"}, "unknown option '-x'"},
        {{"-qq"}, "unknown option '-qq'"},
        {{"--quiet=yes"}, "--quiet takes no value"},
        {{"-C"}, "-C needs a folder name"},
        {{"--all", "x", "--done", "d.txt"},
         "--all finds the slips by their names: leave out --done, --new and --out"},
        {{"--dry-run", "-o", "-"}, "--dry-run writes no cleaned slip: leave out --out -"},
        {{"--", "--done=x"},
         "unexpected argument '--done=x': name the slips with --done, --new and --out"},
        {{"slip.txt"},
         "unexpected argument 'slip.txt': name the slips with --done, --new and --out"},
        {{"-"}, "unexpected argument '-': name the slips with --done, --new and --out"},
    };
    // The expected message doubles as the trace, so a failure says which case it came from. A
    // failed check does not stop the loop; an exception of another type would, and GoogleTest
    // would report it as a failure.
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(message);
        try {
            // This line must throw. If it returns, the next one records the failure, because a
            // catch block that is never entered would otherwise let the case pass unnoticed.
            parse(arguments);
            ADD_FAILURE() << "no usage error";
        } catch (const UsageError& error) {
            // Since message is a std::string, the contents are compared and not two pointers.
            EXPECT_EQ(error.what(), message);
        }
    }
}

// ---- the program ----

struct ProgramRun {
    int status = -1; // the exit status, or -1 if it did not exit
    std::string out;
    std::string err;
};

// Runs the real slip-clean in `folder`, its standard output going to `standardOutput` (a file
// of the run's own unless given, /dev/full for a refusing one).
ProgramRun runProgram(const fs::path& folder, const std::vector<std::string>& arguments,
                      const fs::path& standardOutput = {}) {
    // The two streams go to a folder apart from the working folder, so that a walk over the
    // working folder meets only what the case and the program put there.
    TemporaryFolder streams;
    const fs::path outPath = standardOutput.empty() ? streams / "out" : standardOutput;
    const fs::path errPath = streams / "err";
    // execv takes pointers to non-const characters but does not write through them, hence the
    // casts. The pointers refer to the strings in `arguments`, which must stay unchanged until the
    // child has started the program.
    std::vector<char*> argv{const_cast<char*>(SLIP_CLEAN_EXECUTABLE)};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    // The argument list is complete before the fork. Between fork and execv the child makes plain
    // system calls and allocates nothing, because a lock held by another thread at the moment of
    // the fork would stay locked in the child for good.
    const pid_t child = ::fork();
    if (child == 0) {
        // The files are opened before the chdir below, so a relative path for standard output
        // would count from the test's own folder and not from `folder`.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // When a step fails the child leaves with 127, a status that no case expects. It uses
        // _exit because exit would flush the test's copied stdio buffers a second time and run its
        // exit handlers in the child.
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(folder.c_str()) != 0) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ProgramRun run;
    int status = 0;
    // With a failed fork child is -1, and waitpid would then take that as "any child", so it is
    // checked first. A program killed by a signal does not count as exited and leaves the status
    // at -1, which matches no expected status.
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    // Output sent to a path the caller chose is not read back, and run.out stays empty. For
    // /dev/full reading would never end: it gives zero bytes without limit.
    if (standardOutput.empty()) {
        run.out = readFileBytes(outPath);
    }
    run.err = readFileBytes(errPath);
    return run;
}

// A working folder with the example slips in assets/, as a press would find them.
class WorkingFolder {
  public:
    // The folder member is built before this body runs. fs::copy creates assets/ in it and copies
    // the files directly in the example folder, but goes into no subfolders.
    WorkingFolder() { fs::copy(exampleAssets, folder_ / "assets"); }
    const fs::path& path() const { return folder_.path(); }
    fs::path operator/(const std::string& name) const { return folder_ / name; }
    // These join the program's own default paths to the temporary folder. That works while the
    // defaults are relative: joining an absolute path would drop the folder on the left and point
    // the tests at real files.
    fs::path done() const { return folder_.path() / slip_cleaning::doneSlipPath; }
    fs::path fresh() const { return folder_.path() / slip_cleaning::newSlipPath; }
    fs::path cleaned() const { return folder_.path() / slip_cleaning::cleanedSlipPath; }

  private:
    TemporaryFolder folder_;
};

// The expectations are functions of the working folder because its path is not known until the
// test runs, and messages contain that path. `prepare` and `written` may be null and are tested
// before use. `arguments`, `out` and `err` are called without a test, so a case that expects
// nothing passes `none` or `nothing`; an empty std::function would throw.
struct ProgramCase {
    const char* name;
    std::function<void(const WorkingFolder&)> prepare;
    std::function<std::vector<std::string>(const WorkingFolder&)> arguments;
    int status;
    std::function<std::string(const WorkingFolder&)> out;
    std::function<std::string(const WorkingFolder&)> err;
    // The file that must hold the expected cleaned slip, or none where nothing is written.
    std::function<fs::path(const WorkingFolder&)> written;
};

void PrintTo(const ProgramCase& programCase, std::ostream* os) {
    *os << programCase.name;
}

class Program : public testing::TestWithParam<ProgramCase> {};

// The order matters: prepare the folder, remember what it holds, run the program, compare. Each
// case gets a new WorkingFolder, so cases can't see each other's files.
TEST_P(Program, ExitsPrintsAndWritesAsItMust) {
    const ProgramCase& programCase = GetParam();
    WorkingFolder work;
    if (programCase.prepare) {
        programCase.prepare(work);
    }
    // These are read after `prepare`, which may replace a slip on purpose, as the case with a done
    // slip that is not text does. The comparison is with what the program found, not with the
    // example.
    const std::string doneBefore = readFileBytes(work.done());
    const std::string newBefore = readFileBytes(work.fresh());
    const bool hadCleaned = fs::exists(work.cleaned());
    const std::string cleanedBefore = hadCleaned ? readFileBytes(work.cleaned()) : "";

    const ProgramRun run = runProgram(work.path(), programCase.arguments(work));

    EXPECT_EQ(run.status, programCase.status);
    EXPECT_EQ(run.out, programCase.out(work));
    EXPECT_EQ(run.err, programCase.err(work));
    // The slips are never written, and nothing but the named files is left in their folder.
    EXPECT_EQ(readFileBytes(work.done()), doneBefore);
    EXPECT_EQ(readFileBytes(work.fresh()), newBefore);
    // With no written file the default cleaned slip must be untouched: the same bytes if it was
    // there, and still absent if it was not. For example, a file holding "earlier" must still hold
    // "earlier" after a failed run.
    const fs::path written = programCase.written ? programCase.written(work) : fs::path();
    if (!written.empty()) {
        EXPECT_EQ(readFileBytes(written), expectedCleaned);
    } else if (hadCleaned) {
        EXPECT_EQ(readFileBytes(work.cleaned()), cleanedBefore);
    } else {
        EXPECT_FALSE(fs::exists(work.cleaned()));
    }
    // A name with ".tmp" in it counts as a temporary file left behind, at any depth. For that
    // reason a case must not use such a name for its own files.
    for (const auto& entry : fs::recursive_directory_iterator(work.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

std::vector<std::string> none(const WorkingFolder&) {
    return {};
}
std::string nothing(const WorkingFolder&) {
    return "";
}
std::string linesOfExample(const WorkingFolder&) {
    return exampleLines;
}
fs::path defaultCleaned(const WorkingFolder& work) {
    return work.cleaned();
}
// The list is copied into the function because the table keeps that function long after this call
// has returned. A reference would dangle by the time the test runs. `text` below does the same
// with its content.
auto arguments(std::vector<std::string> list) {
    return [list](const WorkingFolder&) { return list; };
}
auto text(std::string content) {
    return [content](const WorkingFolder&) { return content; };
}
// Puts the example slips elsewhere, under other names.
void moveToWeek51(const WorkingFolder& work) {
    fs::create_directory(work / "week51");
    fs::rename(work.done(), work / "week51/done.txt");
    fs::rename(work.fresh(), work / "week51/new.txt");
    fs::copy_file(work / "week51/done.txt", work.done()); // so the checks above find a slip
    fs::copy_file(work / "week51/new.txt", work.fresh());
}

// The fields are name, prepare, arguments, status, standard output, standard error and written
// file. The statuses used here are 0 for a pass that ended well, 2 for a wrong command line, 65
// for a slip that is not text, 66 for a slip or folder that can't be opened and 73 for a cleaned
// slip that can't be written. Messages give full paths even where the argument was relative:
// missing.txt is reported with the working folder in front.
INSTANTIATE_TEST_SUITE_P(
    Runs, Program,
    testing::Values(
        ProgramCase{"NoArgumentsDoesWhatAPressDoes", nullptr, none, 0, linesOfExample, nothing,
                    defaultCleaned},
        ProgramCase{"RelativePathsFromTheWorkingFolder", moveToWeek51,
                    arguments({"--done", "week51/done.txt", "--new=week51/new.txt", "--out",
                               "week51/cleaned.txt"}),
                    0, linesOfExample, nothing,
                    [](const WorkingFolder& work) { return work / "week51/cleaned.txt"; }},
        ProgramCase{"AbsolutePathsQuietWithSummary", moveToWeek51,
                    [](const WorkingFolder& work) {
                        // --quiet goes before --summary when both are given: the expected output
                        // is empty, without the summary and without "Ready...".
                        return std::vector<std::string>{
                            "--quiet", "--summary",
                            "--done",  (work / "week51/done.txt").string(),
                            "--new",   (work / "week51/new.txt").string(),
                            "--out",   (work / "week51/cleaned.txt").string()};
                    },
                    0, nothing, nothing,
                    [](const WorkingFolder& work) { return work / "week51/cleaned.txt"; }},
        ProgramCase{"SummaryAfterTheLines", nullptr, arguments({"--summary"}), 0,
                    [](const WorkingFolder& work) {
                        // The summary comes after "Ready...", as the last line, and names the full
                        // path although no --out was given.
                        return exampleLines +
                               "Summary: removed 3 item groups, 1 not found, "
                               "written to " +
                               work.cleaned().string() + "\n";
                    },
                    nothing, defaultCleaned},
        // -C as in make and tar: the names are taken from the folder it names.
        ProgramCase{"FromAnotherFolder", moveToWeek51,
                    arguments({"-C", "week51", "--done", "done.txt", "--new", "new.txt", "-o",
                               "cleaned.txt"}),
                    0, linesOfExample, nothing,
                    [](const WorkingFolder& work) { return work / "week51/cleaned.txt"; }},
        ProgramCase{"MissingFolder", nullptr, arguments({"-C", "nowhere"}), 66, nothing,
                    [](const WorkingFolder& work) {
                        return "slip-clean: cannot change to the folder '" +
                               (work / "nowhere").string() + "': No such file or directory\n";
                    },
                    nullptr},
        // The null device takes the cleaned slip as a sink would: the pass runs whole.
        ProgramCase{"CleanedSlipToTheNullDevice", nullptr, arguments({"--out", "/dev/null"}), 0,
                    linesOfExample, nothing, nullptr},
        // A dry run reads both slips and reports, writing nothing.
        ProgramCase{"DryRunWritesNothing", nullptr, arguments({"--dry-run"}), 0,
                    [](const WorkingFolder& work) {
                        // A dry run prints its summary without being asked for it with --summary.
                        // The line says "would write" and still gives the real counts, so both
                        // slips have to be read and matched.
                        return exampleLines + "Summary: dry run, cleaned: would write '" +
                               work.cleaned().string() + "', removed 3 item groups, 1 not found\n";
                    },
                    nothing, nullptr},
        // The cleaned slip on standard output, byte for byte; the report on standard error.
        ProgramCase{"CleanedSlipToStandardOutput", nullptr, arguments({"--out", "-"}), 0,
                    text(expectedCleaned), text(exampleLines), nullptr},
        // One JSON object a line; strings escaped as JSON requires (the quote and the
        // control character in the folder's name).
        ProgramCase{"Json",
                    [](const WorkingFolder& work) {
                        // The folder is named a"b, a tab, c. The quote and the tab are both legal
                        // in a Linux file name, and neither may stand bare in a JSON string.
                        fs::create_directory(work / "a\"b\tc");
                        fs::copy_file(work.done(), work / "a\"b\tc/d.txt");
                    },
                    arguments({"--json", "--done", "a\"b\tc/d.txt"}), 0,
                    [](const WorkingFolder& work) {
                        const std::string folder = work.path().string();
                        const std::string done = "\"" + folder + "/a\\\"b\\u0009c/d.txt\"";
                        // With --json the line "Ready..." is gone: each missing number gets an
                        // object of its own, and the object for the whole pass comes last. Its
                        // counts must add up: 3 removed and 1 not found make 4 entries.
                        return "{\"notFound\":\"8712345000998\",\"doneSlip\":" + done +
                               "}\n{\"outcome\":\"cleaned\",\"status\":0,\"dryRun\":false,"
                               "\"doneSlip\":" +
                               done + ",\"newSlip\":\"" + work.fresh().string() +
                               "\",\"cleanedSlip\":\"" + work.cleaned().string() +
                               "\",\"entries\":4,\"removed\":3,\"notFound\":1}\n";
                    },
                    nothing, defaultCleaned},
        ProgramCase{"JsonOfAFailure", nullptr, arguments({"--json", "--new", "missing.txt"}), 66,
                    [](const WorkingFolder& work) {
                        const std::string missing = (work / "missing.txt").string();
                        // The failure is reported twice, as an object on standard output and as
                        // the usual message on standard error. The object's status equals the exit
                        // status, the cleaned slip is named though it was not written, and "error"
                        // takes the place of the counts.
                        return "{\"outcome\":\"failed\",\"status\":66,\"dryRun\":false,"
                               "\"doneSlip\":\"" +
                               work.done().string() + "\",\"newSlip\":\"" + missing +
                               "\",\"cleanedSlip\":\"" + work.cleaned().string() +
                               "\",\"error\":\"cannot open file '" + missing +
                               "': No such file or directory\"}\n";
                    },
                    [](const WorkingFolder& work) {
                        return "slip-clean: cannot open file '" + (work / "missing.txt").string() +
                               "': No such file or directory\n";
                    },
                    nullptr},
        // A name that ends in a slash names a folder: refused before anything is read.
        ProgramCase{"CleanedSlipNamedAsAFolder", nullptr, arguments({"--out", "out/"}), 73, nothing,
                    [](const WorkingFolder& work) {
                        return "slip-clean: cannot write file '" + (work / "out/").string() +
                               "': Is a directory\n";
                    },
                    nullptr},
        ProgramCase{"MissingDoneSlip", nullptr, arguments({"--done", "missing.txt"}), 66, nothing,
                    [](const WorkingFolder& work) {
                        return "slip-clean: cannot open file '" + (work / "missing.txt").string() +
                               "': No such file or directory\n";
                    },
                    nullptr},
        ProgramCase{"FailureKeepsTheEarlierCleanedSlip",
                    [](const WorkingFolder& work) { writeFileBytes(work.cleaned(), "earlier"); },
                    arguments({"--new", "missing.txt"}), 66, nothing,
                    [](const WorkingFolder& work) {
                        return "slip-clean: cannot open file '" + (work / "missing.txt").string() +
                               "': No such file or directory\n";
                    },
                    nullptr},
        // Refused before anything is read: no "Not found" line.
        ProgramCase{"CleanedSlipNamingTheNewSlip", nullptr,
                    arguments({"--out", slip_cleaning::newSlipPath}), 73, nothing,
                    [](const WorkingFolder& work) {
                        // The path shows up twice because --out names the new slip by its own
                        // path: once as the file asked for and once as the input slip it turns out
                        // to be.
                        const std::string path = work.fresh().string();
                        return "slip-clean: cannot write file '" + path + "' (the same file as '" +
                               path +
                               "'): that is an input slip, and input slips are never written\n";
                    },
                    nullptr},
        ProgramCase{"DoneSlipNotText",
                    [](const WorkingFolder& work) { writeFileBytes(work.done(), "\xC3\x28\n"); },
                    none, 65, nothing,
                    [](const WorkingFolder& work) {
                        return "slip-clean: cannot read file '" + work.done().string() +
                               "' (invalid UTF-8 at byte offset 0, line 1): neither UTF-16 nor "
                               "UTF-8 text; save it as UTF-8 or as Unicode (UTF-16)\n";
                    },
                    nullptr},
        ProgramCase{"MissingFileName", nullptr, arguments({"--out"}), 2, nothing,
                    text("slip-clean: --out needs a file name\n" + tryHelp), nullptr},
        ProgramCase{"UnknownOption", nullptr, arguments({"--force"}), 2, nothing,
                    text("slip-clean: unknown option '--force'\n" + tryHelp), nullptr},
        ProgramCase{"StrayArgument", nullptr, arguments({"slip.txt"}), 2, nothing,
                    text("slip-clean: unexpected argument 'slip.txt': name the slips with "
                         "--done, --new and --out\n" +
                         tryHelp),
                    nullptr},
        ProgramCase{"Help", nullptr, arguments({"--help"}), 0, text(slip_command_line::helpText()),
                    nothing, nullptr},
        ProgramCase{"Version", nullptr, arguments({"--version"}), 0,
                    text(slip_command_line::versionText()), nothing, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The error of an unreadable slip carries the exact text the core gives; the one case above
// pins its form. A done slip that names nothing, or nothing of the new slip, is written all the
// same, with a warning.
TEST(ProgramWarnings, WrittenButNothingRemoved) {
    struct Case {
        std::string doneSlip;
        std::string warning;
    };
    // The two cases differ in why nothing was removed. In the first no line of the done slip
    // starts with the mark, so there are no entries at all. In the second there is one well-formed
    // entry, but its number is not in the new slip.
    const std::vector<Case> cases = {
        {"no marked lines\n",
         "the done slip names no items (none of its lines starts with "
         "\u25A1), so nothing was removed: the cleaned slip holds the new slip unchanged. Was "
         "the done slip saved in another encoding? Save it as UTF-8 or as Unicode (UTF-16).\n"},
        {"\u25A1 1|Schroef|4|doos| 0000000000000 |12,95\n",
         "the done slip's one item is not in the new slip, so nothing was "
         "removed: the cleaned slip holds the new slip unchanged. Is the done slip of the same "
         "week as the new slip?\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doneSlip);
        WorkingFolder work;
        writeFileBytes(work.done(), c.doneSlip);
        // The warning names both slips: under xargs -P or cron, it says which run it was.
        const std::string warning = "slip-clean: warning: done slip '" + work.done().string() +
                                    "', new slip '" + work.fresh().string() + "': " + c.warning;
        const ProgramRun run = runProgram(work.path(), {});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, warning);
        EXPECT_TRUE(fs::exists(work.cleaned()));
        // The file is removed between the two runs. Otherwise the last check would find the first
        // run's file and prove nothing about --strict.
        fs::remove(work.cleaned());
        // With --strict it is a failure of its own, written all the same.
        const ProgramRun strict = runProgram(work.path(), {"--strict"});
        EXPECT_EQ(strict.status, slip_command_line::nothingRemoved);
        EXPECT_EQ(strict.err, warning);
        EXPECT_TRUE(fs::exists(work.cleaned()));
    }
}

TEST(ProgramOutput, RefusedStandardOutputStillWritesTheSlipAndSaysSo) {
    WorkingFolder work;
    // Each write to /dev/full fails with "No space left on device", which stands in for a full
    // disk behind a redirected report. The cleaned slip goes to its own file and must still be
    // complete.
    const ProgramRun run = runProgram(work.path(), {}, "/dev/full");
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.err, "slip-clean: the cleaned slip was written to '" + work.cleaned().string() +
                           "', but standard output could not be written: No space left on "
                           "device\n");
    EXPECT_EQ(readFileBytes(work.cleaned()), expectedCleaned);
}

// A done slip of another week with `entries` entries: every one of them is "Not found".
std::string doneSlipOfAnotherWeek(int entries) {
    // The numbers count up from 9000000000000, so entry 7 reads 9000000000007. They have 13 digits
    // and start with 9, and the test of parallel runs relies on both to recognize a whole line.
    std::string done;
    for (int i = 0; i < entries; ++i) {
        done += "\u25A1 " + std::to_string(i) + "|Moer|1|st| " + std::to_string(9000000000000 + i) +
                " |0,10\n";
    }
    return done;
}

// A reader that stops after the first line (`slip-clean | head -1`) neither kills the pass
// nor keeps the cleaned slip from being written whole; the status says the report was cut.
TEST(ProgramOutput, AReaderThatStopsEarlyStillGetsTheWholeSlipWritten) {
    WorkingFolder work;
    writeFileBytes(work.done(), doneSlipOfAnotherWeek(50'000)); // far more than a pipe holds
    // A line of the report is 25 bytes with its line end, so 50'000 entries make 1,250,000 bytes
    // against the 65,536 that a Linux pipe holds by default. The program is therefore still
    // writing when the reader leaves.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child also has to close its copy of the read end, as it does next. While any copy is
        // open the pipe still has a reader, and the program would wait on a full pipe forever
        // instead of getting an error.
        if (::dup2(pipe[1], 1) < 0 || ::chdir(work.path().c_str()) != 0) {
            ::_exit(127);
        }
        ::close(pipe[0]);
        const int nowhere = ::open("/dev/null", O_WRONLY);
        ::dup2(nowhere, 2);
        ::execl(SLIP_CLEAN_EXECUTABLE, SLIP_CLEAN_EXECUTABLE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe[1]);
    // One byte less than the array is read, so at least one zero is left to end the string.
    char first[32] = {};
    ASSERT_GT(::read(pipe[0], first, sizeof first - 1), 0);
    ::close(pipe[0]);
    EXPECT_EQ(std::string(first).substr(0, 11), "Not found: ");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Writing to a pipe without a reader raises SIGPIPE, which kills a process by default. Ending
    // with an exit status shows that the program outlived it.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), slip_command_line::writtenNotReported);
    // None of the done slip's entries is in the new slip, so a whole cleaned slip equals the new
    // slip byte for byte.
    EXPECT_EQ(readFileBytes(work.cleaned()), readFileBytes(work.fresh()));
}

// Runs that share one pipe (xargs -P) never tear each other's lines.
TEST(ProgramOutput, ParallelRunsOnOnePipeWriteWholeLines) {
    constexpr int runs = 4;
    std::vector<std::unique_ptr<WorkingFolder>> works;
    // The kernel keeps a write to a pipe in one piece up to PIPE_BUF bytes, 4096 on Linux. A
    // longer write, or a line split over two writes, can be mixed with the text of another run,
    // and that is what this test looks for.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    std::vector<pid_t> children;
    for (int k = 0; k < runs; ++k) {
        works.push_back(std::make_unique<WorkingFolder>());
        // Each run gets a different number of entries, from 20'000 to 20'003, so the total at the
        // end depends on every run having reported in full.
        writeFileBytes(works.back()->done(), doneSlipOfAnotherWeek(20'000 + k));
        const pid_t child = ::fork();
        if (child == 0) {
            const int nowhere = ::open("/dev/null", O_WRONLY);
            if (::dup2(pipe[1], 1) < 0 || ::dup2(nowhere, 2) < 0 ||
                ::chdir(works.back()->path().c_str()) != 0) {
                ::_exit(127);
            }
            ::execl(SLIP_CLEAN_EXECUTABLE, SLIP_CLEAN_EXECUTABLE, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        children.push_back(child);
    }
    ::close(pipe[1]);
    std::string all;
    char buffer[65536];
    // read returns 0 once the last write end is closed, which is why the test closed its own copy
    // first. The pipe is emptied before the children are waited for: with a full pipe they could
    // not finish and waitpid would not return.
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
        all.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe[0]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::size_t lines = 0;
    std::size_t torn = 0;
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the last line is cut";
        const std::string line = all.substr(at, end - at);
        // "Not found: " takes 11 characters and the number 13, which makes 24, with nothing but
        // digits from position 11 on. Two lines run into each other fail on the length or on the
        // digits.
        const bool whole =
            line == "Ready..." || (line.starts_with("Not found: 9") && line.size() == 24 &&
                                   line.find_first_not_of("0123456789", 11) == std::string::npos);
        torn += whole ? 0 : 1;
        ++lines;
        at = end + 1;
    }
    EXPECT_EQ(torn, 0u);
    // That is 80'006 missing numbers and one "Ready..." for each of the 4 runs, 80'010 lines
    // together. The count catches lines lost whole, which the check for torn lines can't see.
    EXPECT_EQ(lines, std::size_t{4 * 20'000 + 0 + 1 + 2 + 3 + runs});
}

// Every pair in a folder, one line a pair; a broken pair fails alone, and its status is the
// run's.
TEST(ProgramAll, CleansEveryPairInTheFolder) {
    WorkingFolder work;
    const fs::path folder = work / "week";
    fs::create_directory(folder);
    // A pair shares the text before _GEDAAN.txt and _NIEUW.txt, and its cleaned slip is that text
    // with .txt: "Week 50" gives "Week 50.txt".
    for (const std::string name : {"Week 50", "Week 51", "Week 52"}) {
        fs::copy_file(work.done(), folder / (name + "_GEDAAN.txt"));
        fs::copy_file(work.fresh(), folder / (name + "_NIEUW.txt"));
    }
    // Week 49 is the first pair in the expected output, so its failure also shows that the later
    // pairs are still cleaned.
    writeFileBytes(folder / "Week 49_GEDAAN.txt", "\xC3\x28\n"); // not text
    fs::copy_file(work.fresh(), folder / "Week 49_NIEUW.txt");
    const ProgramRun run = runProgram(work.path(), {"--all", "week"});
    EXPECT_EQ(run.status, slip_command_line::inputNotSlipText);
    const std::string f = folder.string();
    EXPECT_EQ(run.out, "failed: '" + f +
                           "/Week 49.txt' (status 65)\n"
                           "cleaned: written to '" +
                           f +
                           "/Week 50.txt', removed 3 item groups, 1 "
                           "not found\n"
                           "cleaned: written to '" +
                           f +
                           "/Week 51.txt', removed 3 item groups, 1 "
                           "not found\n"
                           "cleaned: written to '" +
                           f +
                           "/Week 52.txt', removed 3 item groups, 1 "
                           "not found\n");
    // Standard output has just the status of the broken pair; the reason, with the slip's full
    // name, goes to standard error.
    EXPECT_NE(run.err.find("cannot read file '" + f + "/Week 49_GEDAAN.txt'"), std::string::npos)
        << run.err;
    for (const std::string name : {"Week 50", "Week 51", "Week 52"}) {
        EXPECT_EQ(readFileBytes(folder / (name + ".txt")), expectedCleaned);
    }
    EXPECT_FALSE(fs::exists(folder / "Week 49.txt"));

    // No folder called "nothing" exists, neither in week nor beside it. That has to be an error
    // and not a run that succeeds on zero pairs.
    const ProgramRun empty = runProgram(work.path(), {"--all", "-C", "week", "--", "nothing"});
    EXPECT_EQ(empty.status, slip_command_line::inputUnreadable);
}

// A slip saved while the pass read it: "run again", with a status of its own. The system
// calls report the slip's change time moved on after it was opened.
TEST(ProgramOutput, SlipChangedWhileReadHasItsOwnStatus) {
    WorkingFolder work;
    // The counter is static because a lambda that becomes a plain function pointer can't capture
    // anything. It is set to 0 again below, since a static keeps its value when the test is
    // repeated in the same process.
    static std::atomic<int> looks{0};
    looks = 0;
    const auto laterLooksSeeAChange = +[](int fd, struct stat* info) {
        const int result = ::fstat(fd, info);
        // The order of the conditions matters: failed calls and looks at folders don't move the
        // counter. The first two looks at regular files get the true time, and the third and later
        // ones see it a second further on.
        if (result == 0 && S_ISREG(info->st_mode) && looks++ >= 2) {
            ++info->st_ctim.tv_sec;
        }
        return result;
    };
    TemporaryFolder streams;
    std::FILE* out = std::fopen((streams / "out").c_str(), "w");
    std::FILE* err = std::fopen((streams / "err").c_str(), "w");
    const std::string done = "--done=" + work.done().string();
    const std::string fresh = "--new=" + work.fresh().string();
    const std::string cleaned = "--out=" + work.cleaned().string();
    // The list holds bare pointers into the three strings above, which is why those have names and
    // live until the call is over.
    const std::vector<const char*> argumentList = {done.c_str(), fresh.c_str(), cleaned.c_str()};
    // The command runs inside the test process here, since a system call can't be swapped in a
    // program started with execv.
    const int status = slip_command_line::runSlipClean(
        argumentList, out, err,
        test_support::withCall(&slip_cleaning::SystemCalls::statFile, laterLooksSeeAChange));
    // Closing the streams flushes their buffers; before that the files may lack part of the text.
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(status, slip_command_line::changedWhileRunning);
    EXPECT_NE(readFileBytes(streams / "err").find("changed while it was being read; run again"),
              std::string::npos)
        << readFileBytes(streams / "err");
    EXPECT_FALSE(fs::exists(work.cleaned()));
}

// Many entries, some found twice, some not at all, in UTF-8: the program's cleaned slip and
// lines are the window's, byte for byte.
TEST(ProgramOutput, SameBytesAndLinesAsTheWindowsPass) {
    // The three bytes are the UTF-8 byte order mark. A hex escape runs on for as long as hex
    // digits follow, so the word after it may not start with a letter from a to f; "header" is
    // fine.
    std::string done = "\xEF\xBB\xBFheader\n";
    std::string fresh = "first\n";
    for (int i = 0; i < 3000; ++i) {
        const std::string item = std::to_string(8712345000000 + i);
        // Every third item is also in the done slip, from 0 up to 2997, so 1000 of the 3000 groups
        // are to be removed. The groups that stay lie between them, which tests the borders of
        // each removed group.
        if (i % 3 == 0) {
            done += "\u25A1 " + std::to_string(i) + "|Moer|1|st| " + item + " |0,10\n";
        }
        // A group in the new slip has three lines: a "Regel" line, the marked line with the
        // number, and an indented lot line.
        fresh += "Regel " + std::to_string(i) + "\n\u25A1 " + std::to_string(i) + "|Moer|1|st| " +
                 item + " |0,10\n   Lot L" + std::to_string(i) + "\n";
    }
    done += "\u25A1 1|Moer|1|st| 9999999999999 |0,10\n";
    WorkingFolder byProgram;
    WorkingFolder byWindow;
    for (const WorkingFolder* work : {&byProgram, &byWindow}) {
        writeFileBytes(work->done(), done);
        writeFileBytes(work->fresh(), fresh);
    }
    const ProgramRun run = runProgram(byProgram.path(), {});

    std::string windowLines;
    // The pass hands over each line as UTF-16 without a line end, so the test converts it and adds
    // the line end that the program prints.
    slip_cleaning::cleanPackingSlip(
        {byWindow.done(), byWindow.fresh(), byWindow.cleaned()},
        [&](std::u16string_view line) { windowLines += slip_cleaning::toUtf8(line) + "\n"; });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, windowLines);
    EXPECT_EQ(readFileBytes(byProgram.cleaned()), readFileBytes(byWindow.cleaned()));
    // Two silent passes would also agree with each other. This check makes sure that there was
    // something to compare.
    EXPECT_NE(windowLines.find("Not found: 9999999999999\n"), std::string::npos);
}

// A folder that can't be flushed after the rename: written, and the status says it may not
// survive a power cut.
TEST(ProgramOutput, FolderNotFlushedHasItsOwnStatus) {
    WorkingFolder work;
    TemporaryFolder streams;
    std::FILE* out = std::fopen((streams / "out").c_str(), "w");
    std::FILE* err = std::fopen((streams / "err").c_str(), "w");
    const std::vector<std::string> argumentTexts = {"--done", work.done().string(),
                                                    "--new",  work.fresh().string(),
                                                    "--out",  work.cleaned().string()};
    std::vector<const char*> argumentList;
    // The pointers are taken after the vector of strings is complete. Adding a string later could
    // move the others and leave the pointers dangling.
    for (const std::string& argument : argumentTexts) {
        argumentList.push_back(argument.c_str());
    }
    const int status = slip_command_line::runSlipClean(
        argumentList, out, err,
        test_support::withCall(&slip_cleaning::SystemCalls::syncToDevice,
                               test_support::syncFailingOn<true>));
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(status, slip_command_line::writtenNotOnDisk);
    // The number is pinned next to the name, because scripts see the number: renumbering the
    // constant must fail here.
    EXPECT_EQ(status, 3);
    // The missing number is still reported, but "Ready..." is not printed, unlike after a pass
    // that ended well.
    EXPECT_EQ(readFileBytes(streams / "out"), "Not found: 8712345000998\n");
    EXPECT_EQ(readFileBytes(streams / "err"),
              "slip-clean: replaced '" + work.cleaned().string() +
                  "', but could not flush its folder to the disk: Input/output error\n");
    EXPECT_EQ(readFileBytes(work.cleaned()), expectedCleaned);
}

} // namespace

// With neither option the value is onTerminal, which neither of them can select. The last line
// shows that another option in between changes nothing.
TEST(CommandLineRead, LastOfProgressAndNoProgressCounts) {
    using Progress = CommandLineOptions::Progress;
    EXPECT_EQ(parse({}).progress, Progress::onTerminal);
    EXPECT_EQ(parse({"--progress"}).progress, Progress::always);
    EXPECT_EQ(parse({"--progress", "--no-progress"}).progress, Progress::never);
    EXPECT_EQ(parse({"--no-progress", "--summary", "--progress"}).progress, Progress::always);
}

// Whether a thread of `process` waits in a write to its standard error.
bool writingToStandardError(pid_t process) {
    // Linux gives each thread a file there that begins with the number of the system call it waits
    // in, followed by the arguments in hex. A thread waiting in a write to descriptor 2 shows
    // SYS_write and then 0x2.
    const fs::path tasks = "/proc/" + std::to_string(process) + "/task";
    // If the process has ended, the error code turns the failed opening into an empty loop, and
    // the answer is false instead of an exception.
    std::error_code gone;
    for (const auto& task : fs::directory_iterator(tasks, gone)) {
        std::ifstream call(task.path() / "syscall");
        long number = -1;
        std::string fd;
        // For a running thread the file holds a word and not a number, so the first read fails and
        // the thread is skipped.
        if (call >> number >> fd && number == SYS_write && fd == "0x2") {
            return true;
        }
    }
    return false;
}

// Ctrl+C or SIGTERM in the middle of a pass ends it with 130 or 143, says that nothing was
// written, and leaves the earlier cleaned slip as it was and no other file. The pass is caught
// in its middle by its progress: standard error is a pipe filled up before the program starts,
// so the pass waits at its first progress line until the signal has come.
TEST(ProgramStopped, BySignalMidPassWritesNothing) {
    // The statuses follow the shell's rule of 128 plus the signal's number: SIGINT is 2 and gives
    // 130, SIGTERM is 15 and gives 143.
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        const TemporaryFolder folder;
        const slip_cleaning::SlipPaths paths = test_support::writeItemSlips(folder.path(), 20'000);
        int progress[2];
        // Non-blocking mode lets the filling loop below end with an error when the pipe is full
        // instead of hanging. Close-on-exec keeps the program from inheriting both ends; the copy
        // that dup2 makes for its standard error does not have that flag and stays open.
        ASSERT_EQ(::pipe2(progress, O_CLOEXEC | O_NONBLOCK), 0);
        const std::string filler(4096, '.');
        while (::write(progress[1], filler.data(), filler.size()) > 0) {
        }
        // The flag belongs to the open pipe end, which parent and child share after the fork, so
        // clearing it here makes the program's standard error block. The read end has flags of its
        // own and is still non-blocking.
        ASSERT_EQ(::fcntl(progress[1], F_SETFL, 0), 0); // the program's writes wait
        const std::string done = "--done=" + paths.doneSlip.string();
        const std::string fresh = "--new=" + paths.newSlip.string();
        const std::string out = "--out=" + paths.cleanedSlip.string();
        const char* argv[] = {SLIP_CLEAN_EXECUTABLE, "--progress", done.c_str(),
                              fresh.c_str(),         out.c_str(),  nullptr};
        const pid_t child = ::fork();
        if (child == 0) {
            const int nowhere = ::open("/dev/null", O_WRONLY);
            if (nowhere < 0 || ::dup2(nowhere, 1) < 0 || ::dup2(progress[1], 2) < 0) {
                ::_exit(127);
            }
            ::execv(argv[0], const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(progress[1]);
        // The test polls every 5 ms, for 10 seconds at most, instead of trusting one fixed delay.
        // The loop also ends when the time is up, so the state is asserted again after it.
        for (int wait = 0; wait < 2000 && !writingToStandardError(child); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(writingToStandardError(child)) << "the pass shows its progress";
        ::kill(child, signal);
        // The signal is sent before anything is read, since making room in the pipe sooner would
        // let the pass run on and perhaps finish. The read end now blocks too, so the loop below
        // ends when the program closes the pipe and not at the first moment it is empty.
        ASSERT_EQ(::fcntl(progress[0], F_SETFL, 0), 0);
        std::string err;
        char buffer[4096];
        for (ssize_t got; (got = ::read(progress[0], buffer, sizeof buffer)) > 0;) {
            err.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(progress[0]);
        // The dots of the filler come out first and are cut off, which leaves what the program
        // itself wrote.
        err = err.substr(err.find_first_not_of('.'));
        int childStatus = 0;
        ASSERT_EQ(::waitpid(child, &childStatus, 0), child);
        ASSERT_TRUE(WIFEXITED(childStatus)) << "not killed by the signal: the pass stops";
        EXPECT_EQ(WEXITSTATUS(childStatus), status);
        // The message is searched for and not compared whole, because progress text may stand
        // before it.
        EXPECT_NE(err.find("slip-clean: cancelled: nothing was written; the earlier cleaned "
                           "slip '" +
                           paths.cleanedSlip.string() + "' is unchanged\n"),
                  std::string::npos)
            << err;
        EXPECT_TRUE(readFileBytes(paths.cleanedSlip) == "the earlier cleaned slip");
        // Comparing the full list of names also catches a temporary file left by the stopped pass,
        // whatever it is called.
        EXPECT_EQ(folder.entries(),
                  (std::vector<std::string>{"week.txt", "week_GEDAAN.txt", "week_NIEUW.txt"}));
    }
}
