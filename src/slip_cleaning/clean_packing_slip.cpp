// The whole operation: the slip files opened, the pass run over them, the cleaned slip written.
#include "removal_pass.hpp"

#include "name_lookup.hpp"

#include <optional>

namespace slip_cleaning {

namespace {

// A link on the way to a slip that is not followed ends the pass before anything is read; any
// other failure of the name is reported where the pass meets it, in the order of its steps.
void refuseUntrustedLinks(const FileName& file, const std::string& action) {
    try {
        resolveName(file, action, action);
    } catch (const std::system_error& error) {
        if (error.code() == FileProblem::untrustedLink) {
            throw;
        }
    }
}

} // namespace

PassResult cleanPackingSlip(const SlipPaths& paths, const ConsolePrinter& print) {
    // The slips are opened by their names, relative to the working folder; messages show full
    // paths, since the operator may not know which folder the program runs in.
    const auto named = [](const std::filesystem::path& name) {
        return FileName(name, fullPathForMessages(name));
    };
    const FileName done = named(paths.doneSlip);
    const FileName fresh = named(paths.newSlip);
    const FileName cleaned = named(paths.cleanedSlip);
    const std::string doneSlipName = "done slip '" + done.shown.string() + "'";
    const std::string newSlipName = "new slip '" + fresh.shown.string() + "'";

    FileByteSource doneSlip(done);
    refuseUntrustedLinks(fresh, "open file");
    refuseUntrustedLinks(cleaned, "write file");
    std::optional<FileByteSource> newSlip;
    const RemovalCounts counts = runRemovalPass(
        doneSlip, [&]() -> const ByteSource& { return newSlip.emplace(fresh); },
        [&](const std::function<void(const ByteWriter&)>& produce) {
            const ProtectedFile inputs[] = {doneSlip.asProtected(), newSlip->asProtected()};
            replaceFileAtomically(cleaned, produce, inputs, [&] {
                // The cleaned slip must follow from the slips as they stand now: a slip that
                // an editor saved meanwhile, in place or by rename, may have been read half
                // saved.
                if (!doneSlip.unchangedSinceOpened()) {
                    raiseChangedWhileReading(doneSlipName);
                }
                if (!newSlip->unchangedSinceOpened()) {
                    raiseChangedWhileReading(newSlipName);
                }
            });
        },
        print, doneSlipName, newSlipName);
    print(readyLine);
    return {counts, cleaned.shown};
}

} // namespace slip_cleaning
