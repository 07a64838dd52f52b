// What the slip-clean command line asks for.
#include "command_line_options.hpp"

#include <string>
#include <string_view>

namespace slip_command_line {

namespace {

enum class Option {
    done,
    fresh,
    out,
    report,
    folder,
    all,
    summary,
    quiet,
    json,
    dryRun,
    undo,
    strict,
    skipCleaned,
    noWait,
    wait,
    minimumAge,
    archive,
    archiveCleaned,
    progress,
    noProgress,
    help,
    version,
};

enum class Takes { nothing, value, optionalValue };

constexpr std::string_view secondsWord = "number of seconds";

struct OptionName {
    std::string_view longName;
    char shortName; // 0: none
    Option option;
    Takes takes;
    std::string_view valueWord = {}; // what the value names, for messages
};

constexpr OptionName optionNames[] = {
    {"--done", 0, Option::done, Takes::value, "file name"},
    {"--new", 0, Option::fresh, Takes::value, "file name"},
    {"--out", 'o', Option::out, Takes::value, "file name"},
    {"--report", 0, Option::report, Takes::value, "file name"},
    {"--directory", 'C', Option::folder, Takes::value, "folder name"},
    {"--all", 0, Option::all, Takes::optionalValue, "folder name"},
    {"--summary", 0, Option::summary, Takes::nothing},
    {"--quiet", 'q', Option::quiet, Takes::nothing},
    {"--json", 0, Option::json, Takes::nothing},
    {"--dry-run", 0, Option::dryRun, Takes::nothing},
    {"--undo", 0, Option::undo, Takes::nothing},
    {"--strict", 0, Option::strict, Takes::nothing},
    {"--skip-cleaned", 0, Option::skipCleaned, Takes::nothing},
    {"--no-wait", 0, Option::noWait, Takes::nothing},
    {"--wait", 0, Option::wait, Takes::value, secondsWord},
    {"--min-age", 0, Option::minimumAge, Takes::value, secondsWord},
    {"--archive", 0, Option::archive, Takes::value, "folder name"},
    {"--archive-cleaned", 0, Option::archiveCleaned, Takes::nothing},
    {"--progress", 0, Option::progress, Takes::nothing},
    {"--no-progress", 0, Option::noProgress, Takes::nothing},
    {"--help", 'h', Option::help, Takes::nothing},
    {"--version", 'V', Option::version, Takes::nothing},
};

// One option as written, and its value if it has one.
struct GivenOption {
    const OptionName* name;
    std::string shown; // as the command line wrote it, for messages
    std::optional<std::string_view> value;
};

class Arguments {
  public:
    explicit Arguments(std::span<const char* const> arguments) : arguments_(arguments) {}

    bool done() const { return next_ >= arguments_.size(); }
    std::string_view take() { return arguments_[next_++]; }
    std::optional<std::string_view> peek() const {
        return done() ? std::nullopt : std::optional<std::string_view>(arguments_[next_]);
    }

  private:
    std::span<const char* const> arguments_;
    std::size_t next_ = 0;
};

// "--done --help" is a forgotten name, not a file called "--help"; "-" alone is a name.
bool looksLikeAnOption(std::string_view argument) {
    return argument.size() > 1 && argument.starts_with("-");
}

std::string_view valueOf(const OptionName& name, std::string_view shown, Arguments& arguments) {
    const std::string needs = std::string(shown) + " needs a " + std::string(name.valueWord);
    if (arguments.done()) {
        throw UsageError(needs);
    }
    const std::string_view value = arguments.take();
    if (looksLikeAnOption(value) && name.valueWord == secondsWord) {
        throw UsageError(needs + " (0 or more), not '" + std::string(value) + "'");
    }
    if (looksLikeAnOption(value)) {
        const std::string noun = name.valueWord == "file name" ? "file" : "folder";
        throw UsageError(needs + ", not the option '" + std::string(value) + "' (for a " + noun +
                         " whose name starts with '-', write " + std::string(name.longName) + "=" +
                         std::string(value) + ")");
    }
    return value;
}

// Reads the first letter of a run of short options ("qV" of "-qV"; "oFILE" of "-oFILE") and
// takes it off `letters`: a letter that takes a value takes the rest of the run, or the next
// argument. `argument` is the whole run as written, for messages.
GivenOption readShortOption(std::string_view& letters, std::string_view argument,
                            Arguments& arguments) {
    const char letter = letters.front();
    for (const OptionName& name : optionNames) {
        if (name.shortName == 0 || name.shortName != letter) {
            continue;
        }
        GivenOption given{&name, std::string("-") + letter, std::nullopt};
        letters.remove_prefix(1);
        if (name.takes != Takes::nothing) {
            given.value = letters.empty() ? valueOf(name, given.shown, arguments) : letters;
            letters = {};
        }
        return given;
    }
    const std::string unknown = std::string("-") + letter;
    throw UsageError("unknown option '" + unknown + "'" +
                     (argument.size() > 2 ? " in '" + std::string(argument) + "'" : ""));
}

// Reads the long option `argument` ("--name" or "--name=value").
GivenOption readLongOption(std::string_view argument, Arguments& arguments) {
    const std::size_t equals = argument.find('=');
    const std::string_view written = argument.substr(0, equals);
    for (const OptionName& name : optionNames) {
        if (name.longName != written) {
            continue;
        }
        if (equals != std::string_view::npos) {
            if (name.takes == Takes::nothing) {
                throw UsageError(std::string(written) + " takes no value");
            }
            return {&name, std::string(written), argument.substr(equals + 1)};
        }
        switch (name.takes) {
        case Takes::nothing:
            return {&name, std::string(written), std::nullopt};
        case Takes::value:
            return {&name, std::string(written), valueOf(name, written, arguments)};
        case Takes::optionalValue: {
            const std::optional<std::string_view> next = arguments.peek();
            if (next && !next->starts_with("-")) {
                return {&name, std::string(written), arguments.take()};
            }
            return {&name, std::string(written), std::nullopt};
        }
        }
    }
    throw UsageError("unknown option '" + std::string(argument) + "'");
}

std::filesystem::path nonEmpty(const GivenOption& given) {
    if (given.value->empty()) {
        throw UsageError(std::string(given.shown) + " needs a " +
                         std::string(given.name->valueWord) + ", not an empty one");
    }
    return slip_cleaning::utf8Path(*given.value);
}

// A number of seconds, as "10" or "2.5": at least 0, and at most a day ahead of any wait a
// script means.
std::chrono::milliseconds seconds(const GivenOption& given) {
    const std::string text(*given.value);
    constexpr double longest = 7 * 24 * 3600;
    // Digits with one decimal point at most: no sign, exponent, hexadecimal or "inf".
    const bool plain = !text.empty() && text != "." &&
                       text.find_first_not_of("0123456789.") == std::string::npos &&
                       text.find('.') == text.rfind('.');
    const double value = plain ? std::stod(text) : -1;
    if (!(value >= 0 && value <= longest)) {
        throw UsageError(given.shown + " needs a " + std::string(given.name->valueWord) +
                         " from 0 to " + std::to_string(static_cast<int>(longest)) + ", not '" +
                         text + "'");
    }
    return std::chrono::milliseconds(static_cast<long long>(value * 1000 + 0.5));
}

// What the options read so far say beyond the options themselves.
struct ReadingState {
    bool doneNamed = false;        // --done given
    bool newNamed = false;         // --new given
    bool slipNamed = false;        // --done, --new or --out given
    bool cleanedNamed = false;     // --out given
    bool allWithoutFolder = false; // --all without a value: an operand may name its folder
};

// Puts one option that names a file or a folder into `options`; false for any other option.
bool applyNameOption(const GivenOption& given, CommandLineOptions& options, ReadingState& state) {
    switch (given.name->option) {
    case Option::done:
        options.paths.doneSlip = nonEmpty(given);
        state.doneNamed = true;
        state.slipNamed = true;
        break;
    case Option::fresh:
        options.paths.newSlip = nonEmpty(given);
        state.newNamed = true;
        state.slipNamed = true;
        break;
    case Option::out:
        options.cleanedToStandardOutput = *given.value == "-";
        // The null device is no file to replace: what is written there is thrown away.
        options.cleanedDiscarded = *given.value == "/dev/null";
        options.paths.cleanedSlip = nonEmpty(given);
        state.slipNamed = true;
        state.cleanedNamed = true;
        break;
    case Option::report:
        options.reportFile = nonEmpty(given);
        break;
    case Option::folder:
        // Cumulative, as in make and tar: "-C a -C b" is a/b; an absolute one starts afresh.
        options.workingFolder =
            options.workingFolder ? *options.workingFolder / nonEmpty(given) : nonEmpty(given);
        break;
    case Option::all:
        state.allWithoutFolder = !given.value.has_value();
        options.allPairsIn = given.value ? nonEmpty(given) : std::filesystem::path(".");
        break;
    case Option::archive:
        options.archiveIn = nonEmpty(given);
        break;
    default:
        return false;
    }
    return true;
}

// Puts one option into `options`.
void applyOption(const GivenOption& given, CommandLineOptions& options, ReadingState& state) {
    if (applyNameOption(given, options, state)) {
        return;
    }
    switch (given.name->option) {
    case Option::help:
        options.action = CommandLineOptions::Action::showHelp;
        break;
    case Option::version:
        options.action = CommandLineOptions::Action::showVersion;
        break;
    case Option::summary:
        options.summary = true;
        break;
    case Option::quiet:
        options.quiet = true;
        break;
    case Option::json:
        options.json = true;
        break;
    case Option::dryRun:
        options.dryRun = true;
        break;
    case Option::undo:
        options.undo = true;
        break;
    case Option::strict:
        options.strict = true;
        break;
    case Option::skipCleaned:
        options.skipCleaned = true;
        break;
    case Option::noWait:
        options.longestWait = std::chrono::milliseconds(0);
        break;
    case Option::wait:
        options.longestWait = seconds(given);
        break;
    case Option::minimumAge:
        options.minimumAge = seconds(given);
        break;
    case Option::archiveCleaned:
        options.archiveCleaned = true;
        break;
    case Option::progress:
        options.progress = CommandLineOptions::Progress::always;
        break;
    case Option::noProgress:
        options.progress = CommandLineOptions::Progress::never;
        break;
    default: // a name, put in place above
        break;
    }
}

// Reads the arguments into `options`, option by option, until they end or one asks for help
// or the version.
void readArguments(std::span<const char* const> argumentList, CommandLineOptions& options,
                   ReadingState& state) {
    Arguments arguments(argumentList);
    bool optionsEnded = false;
    std::string_view shortRun;     // the rest of a run of short options ("V" of "-qV")
    std::string_view shortRunText; // the whole run, for messages
    while (!shortRun.empty() || !arguments.done()) {
        std::optional<GivenOption> given;
        if (!shortRun.empty()) {
            given = readShortOption(shortRun, shortRunText, arguments);
        } else {
            const std::string_view argument = arguments.take();
            if (optionsEnded || !looksLikeAnOption(argument)) {
                // The one operand there can be: the folder of --all.
                if (state.allWithoutFolder) {
                    options.allPairsIn = slip_cleaning::utf8Path(argument);
                    state.allWithoutFolder = false;
                    continue;
                }
                throw UsageError("unexpected argument '" + std::string(argument) +
                                 "': name the slips with --done, --new and --out");
            }
            if (argument == "--") {
                optionsEnded = true;
                continue;
            }
            if (!argument.starts_with("--")) {
                // "-q", "-qV", "-o FILE", "-oFILE", "-qoFILE": letters, as getopt reads them.
                shortRunText = argument;
                shortRun = argument.substr(1);
                continue;
            }
            given = readLongOption(argument, arguments);
        }
        applyOption(*given, options, state);
        if (options.action != CommandLineOptions::Action::clean) {
            return; // whatever else is there, help is what was asked for
        }
    }
}

// An undo names its cleaned slip by either slip of a pair: the other one is the pair's
// ("--undo --new X_NIEUW.txt" undoes "X.txt", as a pass over X's pair wrote it).
void namePartnerForUndo(CommandLineOptions& options, const ReadingState& state) {
    const auto partner = [](const std::filesystem::path& slip, std::string_view suffix,
                            std::string_view otherSuffix) {
        const std::string name = slip.filename().string();
        return name.size() > suffix.size() && name.ends_with(suffix)
                   ? std::optional(
                         slip.parent_path() /
                         slip_cleaning::utf8Path(name.substr(0, name.size() - suffix.size()) +
                                                 std::string(otherSuffix)))
                   : std::nullopt;
    };
    const std::optional<std::filesystem::path> other =
        state.newNamed ? partner(options.paths.newSlip, slip_cleaning::newSlipSuffix,
                                 slip_cleaning::doneSlipSuffix)
                       : partner(options.paths.doneSlip, slip_cleaning::doneSlipSuffix,
                                 slip_cleaning::newSlipSuffix);
    if (other) {
        (state.newNamed ? options.paths.doneSlip : options.paths.newSlip) = *other;
    }
}

// The options that can't go together.
void refuseCombinations(const CommandLineOptions& options) {
    if (options.skipCleaned &&
        (options.dryRun || options.cleanedToStandardOutput || options.cleanedDiscarded)) {
        throw UsageError("--skip-cleaned leaves a cleaned slip file alone: leave out --dry-run, "
                         "--out - and --out /dev/null");
    }
    if (options.archiveCleaned && !options.archiveIn) {
        throw UsageError("--archive-cleaned moves the cleaned slip with its pair: name the "
                         "folder with --archive FOLDER");
    }
    if (options.archiveIn && (!options.allPairsIn || options.dryRun)) {
        throw UsageError("--archive moves the pairs that --all cleans: give --all, and leave "
                         "out --dry-run");
    }
    if (options.dryRun && options.cleanedToStandardOutput) {
        throw UsageError("--dry-run writes no cleaned slip: leave out --out -");
    }
    // JSON lines never share a stream with anything else: with the cleaned slip on standard
    // output, they need a file of their own.
    if (options.json && options.cleanedToStandardOutput && !options.reportFile) {
        throw UsageError("--json with --out -: the cleaned slip takes standard output; name a "
                         "file for the JSON lines with --report FILE");
    }
}

} // namespace

CommandLineOptions parseCommandLine(std::span<const char* const> argumentList) {
    CommandLineOptions options;
    ReadingState state;
    readArguments(argumentList, options, state);
    if (options.action != CommandLineOptions::Action::clean) {
        return options;
    }
    if (options.allPairsIn && state.slipNamed) {
        throw UsageError("--all finds the slips by their names: leave out --done, --new and --out");
    }
    if (options.undo && (options.allPairsIn || options.dryRun || options.cleanedToStandardOutput ||
                         options.cleanedDiscarded)) {
        throw UsageError("--undo puts back one cleaned slip: name it with --done and --new, or "
                         "--out FILE, and leave out --all, --dry-run and --out -");
    }
    if (options.undo && state.doneNamed != state.newNamed) {
        namePartnerForUndo(options, state);
    }
    // Slips named without --out are cleaned as the window cleans them: "<name>.txt" beside a
    // pair, or "<new slip's name>-cleaned.txt".
    if (state.slipNamed && !state.cleanedNamed) {
        options.paths.cleanedSlip =
            slip_cleaning::slipPathsFor(options.paths.doneSlip, options.paths.newSlip).cleanedSlip;
    }
    refuseCombinations(options);
    return options;
}

} // namespace slip_command_line
