// A front end of the slip cleaner in a terminal, on the core's public header alone: it lists the
// pairs of a folder, presses the one the core chooses, prints the report, and offers to undo.
// Every decision (which pair, the lock, the checks, what the outcome means, what Undo puts back)
// is the core's; this file only asks and prints.
//
// Usage: minimal_front_end FOLDER   (answers come from standard input: y or n)
#include "slip_cleaning/slip_cleaning.hpp"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

namespace core = slip_cleaning;

// The pass's events as console lines.
class ConsoleLines : public core::PassObserver {
  public:
    // The entry arrives without its prefix, so the prefix is put before it here. Both are UTF-16
    // and become UTF-8 first, because std::cout takes bytes.
    void notFound(std::u16string_view entry) override {
        std::cout << core::toUtf8(core::notFoundPrefix) << core::toUtf8(entry) << '\n';
    }
    void ready() override { std::cout << core::toUtf8(core::readyLine) << '\n'; }
    void waitingForLock(const std::filesystem::path& folder,
                        std::optional<std::chrono::milliseconds>) override {
        std::cout << "Waiting for another run in " << folder.string() << "...\n";
    }
};

// Only a line that is exactly "y" or "Y" agrees. "yes", an empty line and the end of input all
// count as no, since a failed getline leaves the answer empty: a script whose input runs out
// neither replaces a slip nor undoes a press. The flush shows the question before the wait, as no
// line feed follows it.
bool answeredYes(const std::string& question) {
    std::cout << question << " [y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y";
}

// The star goes to the pair whose index equals choice.chosen. With two pairs and index 1 chosen,
// the first line is indented by spaces alone and the second starts with "  * ".
void listPairs(const core::FolderChoice& choice) {
    std::cout << "Pairs in " << choice.folder.string() << ":\n";
    for (std::size_t k = 0; k < choice.pairs.size(); ++k) {
        const core::PairInFolder& each = choice.pairs[k];
        std::cout << (choice.chosen == k ? "  * " : "    ") << each.pair.name
                  << (each.cleanedAt ? " (cleaned already)" : " (not cleaned yet)") << '\n';
    }
}

// The report in words; whether it can be undone.
bool printReport(const core::PressReport& report) {
    using core::PressEnding;
    // Endings that have their own words return from inside the switch. The last three break out of
    // it and share the message below.
    switch (report.ending) {
    case PressEnding::cleaned: {
        const core::RemovalCounts& counts = report.result->counts;
        // A pass can end as cleaned and still have removed nothing. That gets a warning instead of
        // the counts, and the warnings further down and the undo still apply to it.
        if (report.verdict == core::PassVerdict::removed) {
            std::cout << "Removed " << counts.removedGroups << " item groups, " << counts.notFound
                      << " not found: written to " << report.result->cleanedSlip.string() << '\n';
        } else {
            const core::NothingRemoved nothing = core::nothingRemoved(
                counts, [](std::size_t count) { return std::to_string(count); });
            std::cout << "Warning: " << nothing.why << ", so nothing was removed. " << nothing.check
                      << '\n';
        }
        if (!report.weeksDiffer.empty()) {
            std::cout << "Warning: " << report.weeksDiffer << '\n';
        }
        if (!report.earlierNotKept.empty()) {
            std::cout << "Warning: " << report.earlierNotKept << '\n';
        }
        return report.canUndo;
    }
    // False here means that no undo is offered, and main then exits with 1 although the slip was
    // written.
    case PressEnding::writtenNotOnDisk:
        std::cout << "Warning: written, but maybe not on the disk yet: " << report.failure->message
                  << '\n';
        return false;
    case PressEnding::cancelled:
        std::cout << "Cancelled: nothing was written\n";
        return false;
    case PressEnding::confirmationNeeded:
        std::cout << "Nothing was cleaned: the cleaned slip was kept as it is\n";
        return false;
    case PressEnding::skipped:
    case PressEnding::waiting:
    case PressEnding::failed:
        break;
    }
    // A failure with a message explains itself; without one, the other run is named as the reason.
    std::cout << "Nothing was written: "
              << (report.failure && !report.failure->message.empty()
                      ? report.failure->message
                      : std::string("another run is cleaning into the folder"))
              << '\n';
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: minimal_front_end FOLDER\n";
        return 2;
    }
    const core::FolderChoice choice = core::choosePair(argv[1]);
    listPairs(choice);
    const core::PairInFolder* chosen = choice.chosenPair();
    if (chosen == nullptr) {
        std::cout << "Nothing to clean: " << choice.noPair << '\n';
        return 1;
    }
    core::PressRequest request;
    request.slips = chosen->pair.paths;
    // A "no" doesn't stop the program: the press still runs with replaceConfirmed false, and its
    // report says what came of it.
    if (core::pressNeedsConfirmation(request)) {
        request.replaceConfirmed =
            answeredYes("The cleaned slip holds changes no press made. Replace it (it is kept)?");
    }
    std::cout << "Pressing \"" << chosen->pair.name << "\"...\n";
    ConsoleLines lines;
    core::PassControl control;
    const core::PressReport report = core::pressSlips(request, lines, control);
    // False covers two cases, told apart by the ending: a cleaned slip that can't be undone exits
    // with 0, any other ending with 1.
    if (!printReport(report)) {
        return report.ending == core::PressEnding::cleaned ? 0 : 1;
    }
    // Declining the undo keeps the cleaned slip and exits with 0; only an undo that was asked for
    // and didn't happen exits with 1.
    if (answeredYes("Undo this press?")) {
        const core::UndoReport undone =
            core::undoPress(request.slips.cleanedSlip, std::chrono::seconds(3), lines, control);
        if (undone.ending != core::UndoEnding::undone) {
            std::cout << "Nothing was undone: " << undone.message << '\n';
            return 1;
        }
        std::cout << "Undone: " << undone.restored.string() << " is back as it was\n";
    }
    return 0;
}
