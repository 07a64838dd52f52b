// The real slip-clean program run on slips: its standard output, standard error, exit status
// and files compared with what they must be.
#include "command_line/slip_clean.hpp"

#include "command_line_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using test_support::readFileBytes;
using test_support::writeFileBytes;

using namespace command_line_support;

namespace {

const std::string tryHelp = "Try 'slip-clean --help' for more information.\n";

// ---- the program ----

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

TEST_P(Program, ExitsPrintsAndWritesAsItMust) {
    const ProgramCase& programCase = GetParam();
    WorkingFolder work;
    if (programCase.prepare) {
        programCase.prepare(work);
    }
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
    const fs::path written = programCase.written ? programCase.written(work) : fs::path();
    if (!written.empty()) {
        EXPECT_EQ(readFileBytes(written), expectedCleaned);
    } else if (hadCleaned) {
        EXPECT_EQ(readFileBytes(work.cleaned()), cleanedBefore);
    } else {
        EXPECT_FALSE(fs::exists(work.cleaned()));
    }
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
// The cleaned slip of a done slip named otherwise than the default new slip's pair.
const std::string derivedName = "Quorel EDI Week 42 2021-EDI-Pakbon_NIEUW-cleaned.txt";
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
        ProgramCase{
            "DryRunWritesNothing", nullptr, arguments({"--dry-run"}), 0,
            [](const WorkingFolder& work) {
                return "Not found: 8712345000998\nSummary: dry run, cleaned: would write '" +
                       work.cleaned().string() + "', removed 3 item groups, 1 not found\n";
            },
            nothing, nullptr},
        // The cleaned slip on standard output, byte for byte; the report on standard error.
        ProgramCase{"CleanedSlipToStandardOutput", nullptr, arguments({"--out", "-"}), 0,
                    text(expectedCleaned), text(exampleLines), nullptr},
        // One JSON object a line; strings escaped as JSON requires (the quote and the
        // control character in the folder's name).
        ProgramCase{
            "Json",
            [](const WorkingFolder& work) {
                fs::create_directory(work / "a\"b\tc");
                fs::copy_file(work.done(), work / "a\"b\tc/d.txt");
            },
            arguments({"--json", "--done", "a\"b\tc/d.txt"}), 0,
            [](const WorkingFolder& work) {
                const std::string folder = work.path().string();
                const std::string done = "\"" + folder + "/a\\\"b\\u0009c/d.txt\"";
                return jsonRunRecord +
                       "{\"type\":\"notFound\",\"entry\":\"8712345000998\",\"doneSlip\":" + done +
                       "}\n{\"type\":\"pass\",\"outcome\":\"cleaned\",\"status\":0,"
                       "\"dryRun\":false,\"doneSlip\":" +
                       done + ",\"newSlip\":\"" + work.fresh().string() + "\",\"cleanedSlip\":\"" +
                       (work / "assets" / derivedName).string() +
                       "\",\"entries\":4,\"removed\":3,\"notFound\":1}\n" + jsonEndRecord(0);
            },
            nothing, [](const WorkingFolder& work) { return work / "assets" / derivedName; }},
        ProgramCase{"JsonOfAFailure", nullptr, arguments({"--json", "--new", "missing.txt"}), 66,
                    [](const WorkingFolder& work) {
                        const std::string missing = (work / "missing.txt").string();
                        return jsonRunRecord +
                               "{\"type\":\"pass\",\"outcome\":\"failed\",\"status\":66,"
                               "\"dryRun\":false,\"doneSlip\":\"" +
                               work.done().string() + "\",\"newSlip\":\"" + missing +
                               "\",\"cleanedSlip\":\"" + (work / "missing-cleaned.txt").string() +
                               "\",\"error\":\"cannot open file '" + missing +
                               "': No such file or directory\"}\n" + jsonEndRecord(66);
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
                        const std::string path = work.fresh().string();
                        return "slip-clean: cannot write file '" + path +
                               "': a file named '<name>_GEDAAN.txt' or '<name>_NIEUW.txt' is a "
                               "slip, and slips are never written; name the cleaned slip "
                               "otherwise\n";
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
        ProgramCase{"NewSlipWithCarriageReturnsAlone",
                    [](const WorkingFolder& work) {
                        writeFileBytes(work.fresh(), "kop\r\xE2\x96\xA1|1|x|4|871|\rvoet\r");
                    },
                    none, 65, nothing,
                    [](const WorkingFolder& work) {
                        return "slip-clean: cannot read file '" + work.fresh().string() +
                               "': its lines end in a carriage return alone, as classic Mac OS "
                               "saved text; save it with Windows (CR LF) or Unix (LF) line ends\n";
                    },
                    nullptr},
        // --report: the report in a file, the cleaned slip on standard output.
        ProgramCase{"ReportToAFile", nullptr,
                    arguments({"--out", "-", "--summary", "--report", "report.txt"}), 0,
                    text(expectedCleaned),
                    [](const WorkingFolder& work) {
                        EXPECT_EQ(readFileBytes(work / "report.txt"),
                                  exampleLines + "Summary: removed 3 item groups, 1 not found, "
                                                 "written to standard output\n");
                        return "";
                    },
                    nullptr},
        // Never over a slip, and never through a link: another user's link in a shared folder
        // must not lead the report over a file of the user's.
        ProgramCase{"ReportNeverOverASlip", nullptr,
                    arguments({"--report", slip_cleaning::newSlipPath}), 73, nothing,
                    [](const WorkingFolder& work) {
                        return "slip-clean: cannot write the report to '" + work.fresh().string() +
                               "': it is the slip '" + work.fresh().string() +
                               "', which is never written; nothing was read or written\n";
                    },
                    nullptr},
        ProgramCase{"ReportNeverThroughALink",
                    [](const WorkingFolder& work) {
                        writeFileBytes(work / "mine.txt", "mine");
                        fs::create_symlink(work / "mine.txt", work / "report.txt");
                    },
                    arguments({"--report", "report.txt"}), 73, nothing,
                    [](const WorkingFolder& work) {
                        EXPECT_EQ(readFileBytes(work / "mine.txt"), "mine");
                        return "slip-clean: cannot write the report to '" +
                               (work / "report.txt").string() +
                               "': it is a link; name the file itself; nothing was read or "
                               "written\n";
                    },
                    nullptr},
        // A FIFO planted at the report's name would keep the run waiting for a reader.
        ProgramCase{"ReportNeverWaitsForAFifosReader",
                    [](const WorkingFolder& work) {
                        ASSERT_EQ(::mkfifo((work / "report.txt").c_str(), 0600), 0);
                    },
                    arguments({"--report", "report.txt"}), 73, nothing,
                    [](const WorkingFolder& work) {
                        return "slip-clean: cannot write the report to '" +
                               (work / "report.txt").string() +
                               "': it is a FIFO that nobody reads; nothing was read or written\n";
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
        fs::remove(work.cleaned());
        // With --strict it is a failure of its own, written all the same.
        const ProgramRun strict = runProgram(work.path(), {"--strict"});
        EXPECT_EQ(strict.status, slip_command_line::nothingRemoved);
        EXPECT_EQ(strict.err, warning);
        EXPECT_TRUE(fs::exists(work.cleaned()));
        // A script that reads JSON has it in the pass record: standard error stays quiet.
        fs::remove(work.cleaned());
        const ProgramRun json = runProgram(work.path(), {"--quiet", "--json"});
        EXPECT_EQ(json.err, "");
        EXPECT_NE(json.out.find(R"("outcome":"nothingRemoved")"), std::string::npos) << json.out;
    }
}

// -C looks its folder up by the rule every name follows: another user's link in a shared folder
// can't lead the run, and the cleaned slip it writes, into a folder of the user's.
TEST(ProgramFolder, AnotherUsersLinkIsNotFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make a link that belongs to another user";
    }
    WorkingFolder work;
    fs::create_directory(work / "shared");
    ::chmod((work / "shared").c_str(), 01777);
    fs::create_directory_symlink(work / "assets", work / "shared/week42");
    ASSERT_EQ(::lchown((work / "shared/week42").c_str(), 1, 1), 0); // daemon's
    const ProgramRun run = runProgram(work.path(), {"-C", "shared/week42", "--all", "."});
    EXPECT_EQ(run.status, slip_command_line::inputUnreadable);
    EXPECT_NE(run.err.find("slip-clean: cannot change to the folder '" +
                           (work / "shared/week42").string() + "' (at the symbolic link"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(work.cleaned()));
    // The user's own link is followed.
    fs::create_directory_symlink(work / "assets", work / "mine");
    EXPECT_EQ(runProgram(work.path(), {"-C", "mine", "--all", "."}).status,
              slip_command_line::success);
    EXPECT_TRUE(fs::exists(work.cleaned()));
}

// --report, --all and -C look their folders up by one rule: another user's link in a sticky
// shared folder leads no report over a file of root's, and no listing into a folder of root's.
TEST(ProgramFolder, AnotherUsersLinkLeadsNoReportAndNoListing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make a link that belongs to another user";
    }
    WorkingFolder work;
    fs::create_directory(work / "shared");
    fs::create_directory(work / "private");
    ::chmod((work / "shared").c_str(), 01777);
    ::chmod((work / "private").c_str(), 0700);
    writeFileBytes(work / "private/notes.json", "root's notes");
    fs::create_directory_symlink(work / "private", work / "shared/reports");
    ASSERT_EQ(::lchown((work / "shared/reports").c_str(), 1, 1), 0); // daemon's
    const ProgramRun report = runProgram(work.path(), {"--report", "shared/reports/notes.json"});
    EXPECT_EQ(report.status, slip_command_line::outputUnwritable);
    EXPECT_TRUE(report.err.starts_with("slip-clean: cannot write the report into the folder '" +
                                       (work / "shared/reports").string() +
                                       "' (at the symbolic link"))
        << report.err;
    EXPECT_EQ(readFileBytes(work / "private/notes.json"), "root's notes");

    fs::copy_file(work.done(), work / "private/Secret_GEDAAN.txt");
    fs::copy_file(work.fresh(), work / "private/Secret_NIEUW.txt");
    const ProgramRun all = runProgram(work.path(), {"--all", "shared/reports"});
    EXPECT_EQ(all.status, slip_command_line::inputUnreadable);
    EXPECT_EQ(all.out.find("Secret"), std::string::npos) << all.out;
    EXPECT_FALSE(fs::exists(work / "private/Secret.txt"));
}

// The help fits a terminal of 80 columns, and says where bugs go.
TEST(ProgramHelp, FitsEightyColumnsAndNamesTheBugAddress) {
    std::istringstream lines(slip_command_line::helpText());
    std::string line;
    while (std::getline(lines, line)) {
        // Columns, not bytes: a UTF-8 character's continuation bytes take none.
        const auto columns = std::count_if(line.begin(), line.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        });
        EXPECT_LE(columns, 80) << line;
    }
    EXPECT_NE(slip_command_line::helpText().find(std::string("Report bugs to: ") +
                                                 slip_command_line::bugAddress),
              std::string::npos);
}

// /dev/stdin and /dev/stdout stand for open files, not names: "--out /dev/stdout >> log" must
// not replace the log, and standard input is no slip.
TEST(ProgramOutput, StandardStreamsByNameAreRefused) {
#ifndef __linux__
    GTEST_SKIP() << "the names lead through Linux's /proc";
#endif
    WorkingFolder work;
    const std::string reason = "(it leads through '/proc/self'): that is a process's open file, "
                               "not a file by name, and the file it stands for can't be checked; "
                               "name the file itself";
    writeFileBytes(work / "log.txt", "log\n");
    const ProgramRun output =
        runProgram(work.path(), {"--out", "/dev/stdout", "--quiet"}, work / "log.txt");
    EXPECT_EQ(output.status, slip_command_line::outputUnwritable);
    EXPECT_EQ(output.err, "slip-clean: cannot write file '/dev/stdout' " + reason +
                              "; to write the cleaned slip to standard output, use --out -\n");
    EXPECT_EQ(readFileBytes(work / "log.txt"), "log\n");
    // For every user, before the cleaned slip's folder (/dev) is looked at.
    for (const std::optional<uid_t> user :
         {std::optional<uid_t>(), std::optional<uid_t>(test_support::unprivilegedUser)}) {
        const ProgramRun input = runProgram(work.path(), {"--new", "/dev/stdin"}, {}, user);
        if (input.status == -1) {
            GTEST_SKIP() << "not run as another user: " << input.err;
        }
        EXPECT_EQ(input.status, slip_command_line::inputUnreadable);
        EXPECT_EQ(input.err, "slip-clean: cannot open file '/dev/stdin' " + reason + "\n");
        EXPECT_FALSE(fs::exists(std::string("/dev/") + slip_cleaning::lockFileName));
    }
}

// An item field's controls reach no terminal, whatever reads the report (a log shown later,
// `| head` on a terminal): escaped as names are, on every stream.
TEST(ProgramOutput, ItemFieldControlsEscapedOnEveryStream) {
    WorkingFolder work;
    writeFileBytes(work.done(), "\u25A1 1|Moer|1|st| \x1B]0;PWNED\x07\xE2\x80\xAE |0,10\n");
    const ProgramRun run = runProgram(work.path(), {"--no-progress"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Not found: \\x1B]0;PWNED\\x07\\u{202E}\nReady...\n");
    const ProgramRun json = runProgram(work.path(), {"--json"});
    EXPECT_NE(json.out.find(R"("entry":"\u001b]0;PWNED\u0007\u202e")"), std::string::npos)
        << json.out;
}

TEST(ProgramOutput, RefusedStandardOutputStillWritesTheSlipAndSaysSo) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here (Linux has it) to refuse standard output";
    }
    WorkingFolder work;
    // JSON's first record can't be written: nothing is done, which its own status says.
    const ProgramRun nothing = runProgram(work.path(), {"--json"}, "/dev/full");
    EXPECT_EQ(nothing.status, slip_command_line::reportUnwritable);
    EXPECT_EQ(nothing.err, "slip-clean: cannot write the report to standard output: No space "
                           "left on device; nothing was read or written\n");
    EXPECT_FALSE(fs::exists(work.cleaned()));
    EXPECT_EQ(runProgram(work.path(), {"--help"}, "/dev/full").status,
              slip_command_line::reportUnwritable);

    const ProgramRun run = runProgram(work.path(), {}, "/dev/full");
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.err, "slip-clean: the cleaned slip was written to '" + work.cleaned().string() +
                           "', but standard output could not be written: No space left on "
                           "device\n");
    EXPECT_EQ(readFileBytes(work.cleaned()), expectedCleaned);
}

} // namespace
