// Reading slip-clean's command line: the options each form gives, the last of repeated options,
// and the usage errors of what it cannot follow.
#include "command_line/command_line_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using slip_command_line::CommandLineOptions;
using slip_command_line::parseCommandLine;
using slip_command_line::UsageError;

namespace {

// Takes a vector so that a test can write its arguments as a braced list. The vector lives until
// parseCommandLine has returned, so the span made from it stays valid for the whole reading.
// Nothing is caught here: a UsageError goes straight on to the calling test.
CommandLineOptions parse(std::vector<const char*> arguments) {
    return parseCommandLine(arguments);
}

// ---- the command line ----

struct GoodCommandLine {
    // Used as the test's name through the lambda at the end of the instantiation. GoogleTest
    // accepts only letters, digits and underscores there, and two rows may not share a name.
    const char* name;
    std::vector<const char*> arguments;
    CommandLineOptions::Action action;
    // All three paths are expected, so a row also states what becomes of the slips that its
    // arguments don't name.
    slip_cleaning::SlipPaths paths;
    bool summary;
    bool quiet;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GoodCommandLine. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const GoodCommandLine& line, std::ostream* os) {
    *os << line.name;
}

// The plain TESTs below use the same suite name without clashing: the rows are registered under
// the prefix given at their instantiation, as Lines/CommandLineRead, and so form a suite of their
// own.
class CommandLineRead : public testing::TestWithParam<GoodCommandLine> {};

// Compares the action, the three paths, summary and quiet. A row shows nothing about the other
// options, such as the waiting time or the progress, which have tests of their own further down.
TEST_P(CommandLineRead, GivesTheOptions) {
    const GoodCommandLine& line = GetParam();
    const CommandLineOptions options = parse(line.arguments);
    EXPECT_EQ(options.action, line.action);
    // Paths are compared by their text, element by element, so none of the files named in the rows
    // has to exist.
    EXPECT_EQ(options.paths.doneSlip, line.paths.doneSlip);
    EXPECT_EQ(options.paths.newSlip, line.paths.newSlip);
    EXPECT_EQ(options.paths.cleanedSlip, line.paths.cleanedSlip);
    EXPECT_EQ(options.summary, line.summary);
    EXPECT_EQ(options.quiet, line.quiet);
}

using Action = CommandLineOptions::Action;
// What the paths must be where no option changes them. Rows copy from it instead of spelling the
// names out; FileNamedLikeAnOption is the exception, with its cleaned name written in full, and
// needs editing by hand if the fixed names change.
const slip_cleaning::SlipPaths defaults;

// The paths in a row stand in the order done, new, cleaned, and the two flags after them are
// summary and quiet. An argument is split at its first "=" only: "--new=n=1.txt" gives the name
// "n=1.txt". In LastOfARepeatedOptionCounts "-ob.txt" replaces the earlier "a.txt", and "--done 2"
// replaces "--done=1", whichever form each was written in. HelpEndsTheReading keeps the summary
// flag read before "--help", while the unknown option after it raises no error.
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
        GoodCommandLine{
            "FileNamedLikeAnOption",
            {"--done=--quiet"},
            Action::clean,
            // Named otherwise than the new slip's pair: cleaned beside the new slip
            // under a name of its own, as the window would.
            slip_cleaning::SlipPaths{"--quiet", slip_cleaning::newSlipPath,
                                     "assets/Quorel EDI Week 42 2021-EDI-Pakbon_NIEUW-cleaned.txt"},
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
        // Short options group as getopt's do; one that takes a value takes the rest.
        GoodCommandLine{"GroupedShortOptions",
                        {"-qoc.txt"},
                        Action::clean,
                        {defaults.doneSlip, defaults.newSlip, "c.txt"},
                        false,
                        true},
        GoodCommandLine{"GroupedShortVersion", {"-qV"}, Action::showVersion, defaults, false, true},
        GoodCommandLine{"ShortOutTakesTheNextArgument",
                        {"-o", "c.txt"},
                        Action::clean,
                        {defaults.doneSlip, defaults.newSlip, "c.txt"},
                        false,
                        false},
        GoodCommandLine{
            "Version", {"--summary", "--version"}, Action::showVersion, defaults, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The form of an argument decides which message is expected. "--wait -1" is refused because the
// next argument looks like an option, while "--wait=-1" is read as a value and fails the range
// check, hence the two wordings. A lone "-" does count as a value after "--out", but is an
// unexpected argument by itself. "--done --help" is a missing file name, not a request for help.
TEST(CommandLineRead, RefusesWhatItCannotFollow) {
    // Each text is the complete message, so a change of wording in the parser has to be made here
    // as well.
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
        {{"-qx"}, "unknown option '-x' in '-qx'"},
        {{"-qo"}, "-o needs a file name"},
        {{"--json", "--out", "-"},
         "--json with --out -: the cleaned slip takes standard output; name a file for the JSON "
         "lines with --report FILE"},
        {{"--quiet=yes"}, "--quiet takes no value"},
        {{"-C"}, "-C needs a folder name"},
        {{"--all", "x", "--done", "d.txt"},
         "--all finds the slips by their names: leave out --done, --new and --out"},
        {{"--dry-run", "-o", "-"}, "--dry-run writes no cleaned slip: leave out --out -"},
        {{"--skip-cleaned", "--dry-run"},
         "--skip-cleaned leaves a cleaned slip file alone: leave out --dry-run, --out - and "
         "--out /dev/null"},
        {{"--", "--done=x"},
         "unexpected argument '--done=x': name the slips with --done, --new and --out"},
        {{"slip.txt"},
         "unexpected argument 'slip.txt': name the slips with --done, --new and --out"},
        {{"-"}, "unexpected argument '-': name the slips with --done, --new and --out"},
        {{"--wait", "-1"}, "--wait needs a number of seconds (0 or more), not '-1'"},
        {{"--wait=-1"}, "--wait needs a number of seconds from 0 to 604800, not '-1'"},
        {{"--min-age", "ten"}, "--min-age needs a number of seconds from 0 to 604800, not 'ten'"},
        {{"--min-age=1e3"}, "--min-age needs a number of seconds from 0 to 604800, not '1e3'"},
        {{"--wait=nan"}, "--wait needs a number of seconds from 0 to 604800, not 'nan'"},
        {{"--wait=10s"}, "--wait needs a number of seconds from 0 to 604800, not '10s'"},
        {{"--wait=0x10"}, "--wait needs a number of seconds from 0 to 604800, not '0x10'"},
        {{"--wait=604801"}, "--wait needs a number of seconds from 0 to 604800, not '604801'"},
        {{"--min-age="}, "--min-age needs a number of seconds from 0 to 604800, not ''"},
        {{"--archive", "old"},
         "--archive moves the pairs that --all cleans: give --all, and leave out --dry-run"},
        {{"--all", "--dry-run", "--archive=old"},
         "--archive moves the pairs that --all cleans: give --all, and leave out --dry-run"},
        {{"--all", "--archive-cleaned"},
         "--archive-cleaned moves the cleaned slip with its pair: name the folder with --archive "
         "FOLDER"},
    };
    for (const auto& [arguments, message] : cases) {
        // All rows share the same assertions, so this trace is what tells which of them failed.
        SCOPED_TRACE(message);
        try {
            parse(arguments);
            // Reached only if parse returned normally. The failure is not fatal, so the remaining
            // rows still run; an exception of another type would leave the loop and end the test
            // at that row.
            ADD_FAILURE() << "no usage error";
        } catch (const UsageError& error) {
            // The message is a std::string, so this compares the text and not two pointers.
            EXPECT_EQ(error.what(), message);
        }
    }
}

// How long to wait for another run, and how old slips must be: the last of --wait and
// --no-wait counts, and tenths of a second are kept.
TEST(CommandLineRead, WaitsAndAgesInSeconds) {
    using std::chrono::milliseconds;
    // No value means waiting without limit, whereas zero means not waiting at all, so the two must
    // stay distinct.
    EXPECT_EQ(parse({}).longestWait, std::nullopt);
    EXPECT_EQ(parse({"--no-wait"}).longestWait, milliseconds(0));
    // The later option replaces the zero, and 2.5 seconds become 2500 milliseconds. The next line
    // tries the opposite order, where the 600 seconds are dropped.
    EXPECT_EQ(parse({"--no-wait", "--wait", "2.5"}).longestWait, milliseconds(2500));
    EXPECT_EQ(parse({"--wait=600", "--no-wait"}).longestWait, milliseconds(0));
    EXPECT_EQ(parse({}).minimumAge, std::nullopt);
    // An explicit zero must not read as "not given", since under --all a missing value brings in
    // the default minimum age.
    EXPECT_EQ(parse({"--min-age", "0"}).minimumAge, milliseconds(0));
    // A fraction may leave out its leading zero, and has to come out as exactly 200 whole
    // milliseconds.
    EXPECT_EQ(parse({"--min-age=.2"}).minimumAge, milliseconds(200));
}

// -C adds up as in make and tar, and an absolute folder starts afresh.
TEST(CommandLineRead, FoldersOfDashCAddUp) {
    // Unlike other repeated options, where the last value replaces the earlier ones, each folder
    // is appended to those before it.
    EXPECT_EQ(parse({"-C", "a", "-C", "b"}).workingFolder, std::filesystem::path("a/b"));
    // The ".." is kept and not folded away to "a", which could be a different folder if "b" is a
    // symbolic link. The three spellings of the option all add to the same path.
    EXPECT_EQ(parse({"-Ca", "--directory=b", "-C", ".."}).workingFolder,
              std::filesystem::path("a/b/.."));
    EXPECT_EQ(parse({"-C", "a", "-C", "/srv/slips"}).workingFolder,
              std::filesystem::path("/srv/slips"));
}

TEST(CommandLineRead, LastOfProgressAndNoProgressCounts) {
    using Progress = CommandLineOptions::Progress;
    // Without either option the choice stays with the terminal check, a third state that neither
    // option gives.
    EXPECT_EQ(parse({}).progress, Progress::onTerminal);
    EXPECT_EQ(parse({"--progress"}).progress, Progress::always);
    EXPECT_EQ(parse({"--progress", "--no-progress"}).progress, Progress::never);
    // The opposite order to the line above, with another option in between: the two need not stand
    // side by side for the last to count.
    EXPECT_EQ(parse({"--no-progress", "--summary", "--progress"}).progress, Progress::always);
}

} // namespace
