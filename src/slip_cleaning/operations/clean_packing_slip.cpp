// The whole operation: the slip files opened, the pass run over them, the cleaned slip written.
#include "slip_cleaning/operations/operations.hpp"
#include "slip_cleaning/platform/system_calls.hpp"

#include "slip_cleaning/files/cleaned_record.hpp"
#include "slip_cleaning/files/file_io.hpp"
#include "slip_cleaning/files/name_lookup.hpp"
#include "slip_cleaning/pass/removal_pass.hpp"
#include "slip_cleaning/platform/system_facts.hpp"

#include <cerrno>
#include <new>
#include <optional>

namespace slip_cleaning {

namespace {

// The file a slip's name leads to now, as a file that no write may replace, before it is
// opened; nothing if the name leads nowhere yet. A link on the way that is not followed ends
// the pass before anything is read; any other failure of the name is reported where the pass
// opens the slip, in the order of its steps.
std::optional<ProtectedFile> protectedByName(const SystemCalls& calls, const FileName& file) {
    try {
        const ResolvedName resolved = resolveName(calls, file, "open file", "open file");
        FileStatus info{};
        ProtectedFile named{{}, resolved.folderIdentity, resolved.leaf, file.shown};
        if (calls.statName(resolved.folder.get(), resolved.leaf.c_str(), &info, false) == 0) {
            named.identity = identityOf(info);
        }
        return named;
    } catch (const std::system_error& error) {
        if (error.code() == FileProblem::untrustedLink) {
            throw;
        }
        return std::nullopt;
    }
}

} // namespace

std::string unprovenLeftoverWarning(const std::filesystem::path& file) {
    return "'" + file.string() +
           "' is named like a temporary file of an earlier pass, but nothing shows that a "
           "pass left it, so it was not removed; remove it yourself if it is not yours";
}

PassVerdict verdictOf(const PassResult& result) {
    if (result.outcome == PassOutcome::cancelled) {
        return PassVerdict::cancelled;
    }
    if (result.counts.entries == 0) {
        return PassVerdict::namesNoItems;
    }
    return result.counts.removedGroups == 0 ? PassVerdict::noneFound : PassVerdict::removed;
}

NothingRemoved nothingRemoved(const RemovalCounts& counts,
                              const std::function<std::string(std::size_t)>& number) {
    if (counts.entries == 0) {
        // An empty done slip, or one saved as "ANSI", whose "\u25A1" became "?".
        return {"the done slip names no items (none of its lines starts with \u25A1)",
                "Was the done slip saved in another encoding? Save it as UTF-8 or as Unicode "
                "(UTF-16)."};
    }
    return {counts.entries == 1 ? std::string("the done slip's one item is not in the new slip")
                                : "none of the done slip's " + number(counts.entries) +
                                      " items are in the new slip",
            "Is the done slip of the same week as the new slip?"};
}

namespace {

// The slips of a pass, as messages name them.
struct PassFiles {
    FileName done;
    FileName fresh;
    FileName cleaned;
    std::string doneSlipName;
    std::string newSlipName;
};

// The slips are opened by their names, relative to the working folder; messages show full
// paths, since the operator may not know which folder the program runs in.
PassFiles passFiles(const SlipPaths& paths) {
    const auto named = [](const std::filesystem::path& name) {
        return FileName(name, fullPathForMessages(name));
    };
    PassFiles files{named(paths.doneSlip), named(paths.newSlip), named(paths.cleanedSlip), {}, {}};
    files.doneSlipName = "done slip '" + files.done.shown.string() + "'";
    files.newSlipName = "new slip '" + files.fresh.shown.string() + "'";
    return files;
}

// Hands the cleaned slip's content on: `produce` gives it to a writer; both slips as opened.
using CleanedSlipWriter =
    std::function<void(const FileByteSource& doneSlip, const FileByteSource& newSlip,
                       const std::function<void(const ByteWriter&)>& produce)>;

// The pass over the opened done slip, the new slip opened once it is needed, and the cleaned
// slip handed to `writeCleaned`, as `options` ask; one that `startsOver` is written during the
// new slip's first read (see ParallelReading).
PassResult runPass(const PassFiles& files, const FileByteSource& doneSlip,
                   const ConsolePrinter& print, PassControl* control, PassOptions options,
                   const CleanedSlipWriter& writeCleaned, bool startsOver) {
    const SystemCalls& calls = *options.calls;
    options.reading.writeDuringFirstRead = startsOver
                                               ? WritingDuringFirstRead::whereThreadsShareTheRead
                                               : WritingDuringFirstRead::never;
    if (control != nullptr) {
        // Both slips are read twice. The new slip is opened once the done slip is read: its
        // size until then is what its name shows now (nothing is read by it).
        const std::optional<FileStatus> fresh = statusByName(calls, files.fresh.name);
        const bool known = fresh && isRegularFile(fresh->mode);
        control->expectBytes(2 * doneSlip.sizeHint() +
                             (known ? 2 * static_cast<std::uint64_t>(fresh->size) : 0));
    }
    std::optional<FileByteSource> newSlip;
    RemovalCounts counts;
    try {
        counts = runRemovalPass(
            doneSlip, [&]() -> const ByteSource& { return newSlip.emplace(calls, files.fresh); },
            [&](const std::function<void(const ByteWriter&)>& produce) {
                // The pass writes only after it has opened the new slip; value() says so if not.
                writeCleaned(doneSlip, newSlip.value(), produce);
            },
            print, files.doneSlipName, files.newSlipName, options, control);
    } catch (const PassCancelled&) {
        return {{}, files.cleaned.shown, {}, PassOutcome::cancelled};
    }
    if (control != nullptr) {
        control->finish();
    }
    print(readyLine);
    return {counts, files.cleaned.shown, {}, PassOutcome::cleaned};
}

// The cleaned slip must follow from the slips as they stand now: a slip that an editor saved
// meanwhile, in place or by rename, may have been read half saved.
void checkUnchanged(const PassFiles& files, const FileByteSource& doneSlip,
                    const FileByteSource& newSlip) {
    if (!doneSlip.unchangedSinceOpened()) {
        raiseChangedWhileReading(files.doneSlipName);
    }
    if (!newSlip.unchangedSinceOpened()) {
        raiseChangedWhileReading(files.newSlipName);
    }
}

std::chrono::system_clock::time_point timePointOf(const FileTime& time) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(time.seconds) + std::chrono::nanoseconds(time.nanoseconds)));
}

// The record of the cleaned slip at `cleanedSlip`, and its state, if the record says it came
// from slips in the states `done` and `fresh` and it is unchanged since.
struct UnchangedOutput {
    CleanedRecord record;
    FileStatus state;
};
std::optional<UnchangedOutput> cleanedFrom(const SystemCalls& calls,
                                           const std::filesystem::path& cleanedSlip,
                                           const FileState& done, const FileState& fresh) {
    FileStatus cleaned{};
    const std::optional<CleanedRecord> record = recordAt(calls, cleanedSlip, &cleaned);
    if (!record || !(record->doneSlip == done) || !(record->newSlip == fresh) ||
        !unchangedSinceWritten(*record, cleaned)) {
        return std::nullopt;
    }
    return UnchangedOutput{*record, cleaned};
}

} // namespace

void checkSlipNames(const SlipPaths& paths, const SystemCalls& calls) {
    const MessagesInEnglish english;
    for (const FileName& slip : {passFiles(paths).done, passFiles(paths).fresh}) {
        resolveName(calls, slip, "open file", "open the folder of");
    }
}

std::optional<std::chrono::system_clock::time_point> alreadyCleaned(const SlipPaths& paths,
                                                                    const SystemCalls& calls) {
    // Looked at as a pass opens them: by the link rule, and a link at a slip's name is no slip.
    const std::optional<FileStatus> done = statusByName(calls, paths.doneSlip);
    const std::optional<FileStatus> fresh = statusByName(calls, paths.newSlip);
    if (!done || !fresh || !isRegularFile(done->mode) || !isRegularFile(fresh->mode)) {
        return std::nullopt;
    }
    const std::optional<UnchangedOutput> output =
        cleanedFrom(calls, paths.cleanedSlip, FileState(*done), FileState(*fresh));
    if (!output) {
        return std::nullopt;
    }
    return timePointOf(output->record.cleanedModified);
}

bool cleanedSlipChangedSincePress(const std::filesystem::path& cleanedSlip,
                                  const SystemCalls& calls) {
    // Opened as the record is read: by the link rule, only a regular file.
    const std::optional<OpenedForLooking> cleaned = openForLooking(calls, cleanedSlip);
    if (!cleaned) {
        return false;
    }
    const FileStatus& opened = cleaned->status;
    char value[1024];
    const ssize_t got =
        calls.getAttribute(cleaned->file.get(), cleanedRecordAttribute, value, sizeof value);
    if (got < 0) {
        // No record where the file system keeps them: nothing of a press's is there.
        return calls.noSuchAttribute(errno);
    }
    // A record on a file someone else may have written it on is none: what is there is not
    // known to be a press's.
    const std::optional<CleanedRecord> record =
        decodeRecord(std::string_view(value, static_cast<std::size_t>(got)));
    return !record || !recordIsTrusted(calls, opened, cleanedSlip) ||
           !unchangedSinceWritten(*record, opened);
}

namespace {

// The pass into the cleaned slip's file, replaced in one step, the one it replaces kept.
PassResult cleanIntoFile(const SlipPaths& paths, const ConsolePrinter& print, PassControl* control,
                         const PassOptions& options) {
    const SystemCalls& calls = *options.calls;
    const MessagesInEnglish english;
    const PassFiles files = passFiles(paths);
    // No pass writes a file that the pairing rule would read as a slip, whichever way the
    // name was come by.
    if (isSlipFileName(paths.cleanedSlip.filename().string())) {
        raiseFileProblem(FileProblem::namedLikeASlip, "write file", files.cleaned.shown);
    }
    FileByteSource doneSlip(calls, files.done);
    // Whatever keeps the cleaned slip from being written ends the pass before anything is
    // read: checked again, with the slips as opened, just before it is written.
    {
        std::vector<ProtectedFile> inputs{doneSlip.asProtected()};
        if (std::optional<ProtectedFile> named = protectedByName(calls, files.fresh)) {
            inputs.push_back(std::move(*named));
        }
        checkReplaceable(calls, files.cleaned, inputs);
    }
    std::vector<std::filesystem::path> unprovenLeftovers;
    ReplacementExtras extras;
    std::optional<std::chrono::system_clock::time_point> cleanedBefore;
    PassResult result = runPass(
        files, doneSlip, print, control, options,
        [&](const FileByteSource& done, const FileByteSource& fresh, const auto& produce) {
            const ProtectedFile inputs[] = {done.asProtected(), fresh.asProtected()};
            // What the cleaned slip about to be replaced was made of, as its record says.
            // The unchanged output of these very slips is the new one's bytes again: it is
            // not kept as a version of its own (a double press would push the version
            // before it out), and the new record leads an undo to the file it replaced.
            const std::optional<UnchangedOutput> before =
                cleanedFrom(calls, paths.cleanedSlip, done.openedState(), fresh.openedState());
            if (before) {
                cleanedBefore = timePointOf(before->record.cleanedModified);
                extras.replacedIsUnchangedOutput = FileState(before->state);
            }
            extras.record = [&](const FileStatus& written,
                                const std::optional<FileState>& replaced) {
                return encodeRecord({done.openedState(), fresh.openedState(), written.size,
                                     FileState(written).modified,
                                     before ? before->record.replaced : replaced});
            };
            extras.keepReplaced = true;
            // About as large as the new slip, which it is cut from.
            const std::uint64_t freshSize = fresh.sizeHint();
            extras.expectedSize = freshSize == std::uint64_t(-1) ? 0 : freshSize;
            unprovenLeftovers = replaceFileAtomically(
                calls, files.cleaned, produce, inputs,
                [&] {
                    checkUnchanged(files, done, fresh);
                    // The last moment a stop can keep the earlier cleaned slip: after the
                    // rename the new one is in place.
                    if (control != nullptr) {
                        control->throwIfCancelled();
                    }
                },
                &extras);
        },
        true);
    result.unprovenLeftovers = std::move(unprovenLeftovers);
    result.earlierKept = extras.kept;
    result.earlierNotKept = extras.notKept;
    if (result.outcome == PassOutcome::cleaned) {
        result.alreadyCleanedAt = cleanedBefore;
        // Cleaned again, or the same bytes again: nothing new was kept, and an undo goes where
        // the last one would have.
        if ((cleanedBefore || extras.sameBytesAsReplaced) && extras.notKept.empty()) {
            result.earlierKept = canUndoLastPass(paths.cleanedSlip, calls);
        }
    }
    return result;
}

// The pass with the cleaned slip's bytes handed to the options' writer as they are made.
PassResult cleanIntoWriter(const SlipPaths& paths, const ConsolePrinter& print,
                           PassControl* control, const PassOptions& options) {
    const MessagesInEnglish english;
    const PassFiles files = passFiles(paths);
    const FileByteSource doneSlip(*options.calls, files.done);
    return runPass(
        files, doneSlip, print, control, options,
        [&](const FileByteSource& done, const FileByteSource& fresh, const auto& produce) {
            produce(options.writeInto);
            checkUnchanged(files, done, fresh);
        },
        false);
}

} // namespace

PassResult cleanPackingSlip(const SlipPaths& paths, const ConsolePrinter& print,
                            PassControl* control, const PassOptions& options) {
    return options.writeInto ? cleanIntoWriter(paths, print, control, options)
                             : cleanIntoFile(paths, print, control, options);
}

PassResult cleanPackingSlip(const SlipPaths& paths, const ConsolePrinter& print,
                            PassControl* control, const SystemCalls& calls) {
    PassOptions options;
    options.calls = &calls;
    return cleanIntoFile(paths, print, control, options);
}

PassResult cleanPackingSlipInto(const SlipPaths& paths, const ByteWriter& write,
                                const ConsolePrinter& print, PassControl* control,
                                const SystemCalls& calls) {
    PassOptions options;
    options.writeInto = write;
    options.calls = &calls;
    return cleanIntoWriter(paths, print, control, options);
}

namespace {

// What a file problem means, whichever file it names.
struct ProblemKind {
    FileProblem problem;
    PassFailure kind;
};
constexpr ProblemKind problemKinds[] = {
    {FileProblem::changedWhileReading, PassFailure::changedWhileRunning},
    {FileProblem::nameChangedWhileWriting, PassFailure::changedWhileRunning},
    {FileProblem::notText, PassFailure::inputNotSlipText},
    {FileProblem::carriageReturnsAlone, PassFailure::inputNotSlipText},
};

} // namespace

PassFailure failureOf(const std::exception& error, const SlipPaths& paths) {
    if (dynamic_cast<const SlipRangeError*>(&error) != nullptr) {
        return PassFailure::inputNotSlipText;
    }
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        return PassFailure::outOfMemory;
    }
    const auto* failure = dynamic_cast<const std::system_error*>(&error);
    if (failure == nullptr) {
        return PassFailure::other;
    }
    for (const ProblemKind& each : problemKinds) {
        if (failure->code() == each.problem) {
            return each.kind;
        }
    }
    // Any other problem of a file is its file's: the cleaned slip's, or a slip's.
    const auto* fileError = dynamic_cast<const FileError*>(&error);
    if (fileError == nullptr) {
        return PassFailure::other;
    }
    if (fileError->file() == fullPathForMessages(paths.cleanedSlip)) {
        return PassFailure::outputUnwritable;
    }
    if (fileError->file() == fullPathForMessages(paths.doneSlip) ||
        fileError->file() == fullPathForMessages(paths.newSlip)) {
        return PassFailure::inputUnreadable;
    }
    return PassFailure::other;
}

} // namespace slip_cleaning
