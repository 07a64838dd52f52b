// What the slip-clean command line asks for.
#include "command_line_options.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace slip_command_line {

namespace {

struct FileOption {
    std::string_view name;
    std::filesystem::path slip_cleaning::SlipPaths::*path;
};

constexpr FileOption fileOptions[] = {
    {"--done", &slip_cleaning::SlipPaths::doneSlip},
    {"--new", &slip_cleaning::SlipPaths::newSlip},
    {"--out", &slip_cleaning::SlipPaths::cleanedSlip},
};

} // namespace

CommandLineOptions parseCommandLine(std::span<const char* const> arguments) {
    CommandLineOptions options;
    bool fileGiven[std::size(fileOptions)] = {};
    bool summaryGiven = false;
    bool quietGiven = false;
    auto setOnce = [](bool& given, std::string_view option) {
        if (given) {
            throw UsageError(std::string(option) + " is given twice");
        }
        given = true;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.action = CommandLineOptions::Action::showHelp;
            return options; // whatever else is there, help is what was asked for
        }
        if (argument == "--version") {
            options.action = CommandLineOptions::Action::showVersion;
            return options;
        }
        if (argument == "--summary") {
            setOnce(summaryGiven, argument);
            options.summary = true;
            continue;
        }
        if (argument == "--progress" || argument == "--no-progress") {
            options.progress = argument == "--progress" ? CommandLineOptions::Progress::always
                                                        : CommandLineOptions::Progress::never;
            continue;
        }
        if (argument == "--quiet") {
            setOnce(quietGiven, argument);
            options.quiet = true;
            continue;
        }
        bool known = false;
        for (std::size_t k = 0; k < std::size(fileOptions); ++k) {
            const std::string_view name = fileOptions[k].name;
            if (!argument.starts_with(name) ||
                (argument.size() > name.size() && argument[name.size()] != '=')) {
                continue;
            }
            known = true;
            std::string_view file;
            if (argument.size() > name.size()) {
                file = argument.substr(name.size() + 1);
            } else if (i + 1 < arguments.size()) {
                file = arguments[++i];
                // "--done --help" is a forgotten name, not a file called "--help".
                if (file.size() > 1 && file.starts_with("-")) {
                    throw UsageError(std::string(name) + " needs a file name, not the option '" +
                                     std::string(file) +
                                     "' (for a file whose name starts with '-', write " +
                                     std::string(name) + "=" + std::string(file) + ")");
                }
            } else {
                throw UsageError(std::string(name) + " needs a file name");
            }
            if (file.empty()) {
                throw UsageError(std::string(name) + " needs a file name, not an empty one");
            }
            setOnce(fileGiven[k], name);
            options.paths.*fileOptions[k].path = std::filesystem::path(file);
        }
        if (known) {
            continue;
        }
        if (argument.starts_with("-") && argument != "-") {
            throw UsageError("unknown option '" + std::string(argument) + "'");
        }
        throw UsageError("unexpected argument '" + std::string(argument) +
                         "': name the slips with --done, --new and --out");
    }
    return options;
}

} // namespace slip_command_line
