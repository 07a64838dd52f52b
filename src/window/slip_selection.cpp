// Which slips a press reads and writes.
#include "slip_selection.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeData>
#include <QObject>
#include <QUrl>

#include <algorithm>
#include <system_error>

namespace {

// Drops the directories, so that missingAssetsHint can name the two default slips as they would
// lie inside the assets folder.
QString fileNameOf(const char* path) {
    return QFileInfo(QString::fromUtf8(path)).fileName();
}

// Lists of different length are never equal, and the order counts: the same pairs in another order
// are a change. Paths and copies of a pair are not compared.
bool samePairs(const std::vector<PairChoice>& a, const std::vector<PairChoice>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const PairChoice& x, const PairChoice& y) {
                          return x.pair.name == y.pair.name && x.cleanedAt == y.cleanedAt &&
                                 x.cleanedSlipChanged == y.cleanedSlipChanged;
                      });
}

// The slips a press cleans in `folder`, by the core's choice: every pair there is offered, and
// one chosen (see choosePair); a folder without a pair, or whose pair in view went, says so.
Selection slipsInFolder(const std::filesystem::path& folder, const std::string& keep) {
    Selection selection;
    selection.folder = QFileInfo(QString::fromStdString(folder.string())).absoluteFilePath();
    // `keep` is the name of the pair in view, empty after a new choice. A kept name that is gone
    // comes back as vanishedPair, handled below, and not as another pair.
    slip_cleaning::FolderChoice choice = slip_cleaning::choosePair(folder, keep);
    for (const std::string& why : choice.refused) {
        selection.refused << QString::fromStdString(why);
    }
    selection.pairsInSubfolders = choice.pairsInSubfolders;
    for (slip_cleaning::PairInFolder& each : choice.pairs) {
        // The pair is moved out, so choice.pairs must not be read for names or paths after this
        // loop. One push for each pair, in the same order, keeps the index choice.chosen valid for
        // selection.pairs.
        selection.pairs.push_back({std::move(each.pair), each.cleanedAt, each.cleanedSlipChanged});
    }
    // Three outcomes leave nothing to clean, and the first that applies returns: blocked by a
    // copy, the pair in view gone, none chosen. The pairs are filled in before them, so the list
    // can still offer them.
    if (!choice.blockedByCopy.empty()) {
        selection.hasSlips = false;
        selection.blockedByCopy = QString::fromStdString(choice.blockedByCopy);
        selection.noPair = selection.blockedByCopy;
        return selection;
    }
    if (!choice.vanishedPair.empty()) {
        selection.hasSlips = false;
        selection.vanishedPair = choice.vanishedPair;
        selection.noPair =
            QObject::tr("the pair \"%1\" that was shown is gone from %2 (its done slip or its "
                        "new slip was moved, renamed or removed), and no other pair was chosen "
                        "in its place: pick a pair in the list to clean it")
                .arg(QString::fromStdString(choice.vanishedPair),
                     QDir::toNativeSeparators(selection.folder));
        return selection;
    }
    if (!choice.chosen) {
        selection.hasSlips = false;
        selection.noPair = QString::fromStdString(choice.noPair);
        return selection;
    }
    // A reference into the vector: nothing may be added to selection.pairs from here on.
    const PairChoice& chosen = selection.pairs[*choice.chosen];
    selection.chosen = static_cast<int>(*choice.chosen);
    selection.slips = chosen.pair.paths;
    selection.cleanedAt = chosen.cleanedAt;
    selection.copies = chosen.pair.copies;
    if (!choice.nextWeekFolder.empty()) {
        selection.nextWeekFolder =
            QDir::toNativeSeparators(QString::fromStdString(choice.nextWeekFolder.string()));
    }
    return selection;
}

// Two slips named one by one: as they are, judged before the press.
Selection slipsByHand(const std::filesystem::path& done, const std::filesystem::path& fresh) {
    // No pairs are filled in, so no list is offered beside slips named by hand. A mismatch is kept
    // as text in wrongPair and does not stop the selection from being made.
    Selection selection;
    selection.slips = slip_cleaning::slipPathsFor(done, fresh);
    selection.wrongPair = QString::fromStdString(slip_cleaning::wrongPair(selection.slips));
    selection.cleanedAt = slip_cleaning::alreadyCleaned(selection.slips);
    return selection;
}

std::filesystem::path pathOf(const QString& argument) {
    return slip_cleaning::utf8Path(QFile::encodeName(argument).toStdString());
}

} // namespace

// Only names are compared; neither file has to exist. "Week 42_GEDAAN.txt" and "Week 42_NIEUW.txt"
// in one folder both come down to "Week 42", so the folder is kept and the next start can show a
// newer pair in it. Two slips of different pairs or folders are kept as they are.
QStringList rememberedChoice(const QStringList& chosen) {
    if (chosen.size() != 2) {
        return chosen;
    }
    const QFileInfo first(chosen[0]);
    const QFileInfo second(chosen[1]);
    const auto pairName = [](const QFileInfo& slip, std::string_view suffix) {
        const QString name = slip.fileName();
        const QString ending =
            QString::fromUtf8(suffix.data(), static_cast<qsizetype>(suffix.size()));
        // A file named by the suffix alone gives an empty name, which ofOnePair refuses; otherwise
        // two such files would pass as a pair without a name.
        return name.endsWith(ending) && name.size() > ending.size() ? name.chopped(ending.size())
                                                                    : QString();
    };
    const auto ofOnePair = [&](const QFileInfo& done, const QFileInfo& fresh) {
        const QString name = pairName(done, slip_cleaning::doneSlipSuffix);
        return !name.isEmpty() && name == pairName(fresh, slip_cleaning::newSlipSuffix);
    };
    // The slips may come in either order. Symbolic links are not resolved, so one folder reached
    // by two paths counts as two.
    if (first.absolutePath() == second.absolutePath() &&
        (ofOnePair(first, second) || ofOnePair(second, first))) {
        return {first.absolutePath()};
    }
    return chosen;
}

QString missingAssetsHint() {
    const QDir working = QDir::current();
    if (working.exists(QStringLiteral("assets"))) {
        return {};
    }
    // All four texts go into one arg call: a folder name that itself holds "%2" is then not taken
    // for a place to fill.
    return QObject::tr("There is no assets folder in %1, the folder the program was started in. "
                       "Press \"Choose folder…\" and pick the folder that holds the done slip "
                       "and the new slip (\"<name>_GEDAAN.txt\" and \"<name>_NIEUW.txt\"), or "
                       "\"Choose slips…\" and pick the two slips. Or make the folder %2 and put "
                       "the done slip \"%3\" and the new slip \"%4\" in it.")
        .arg(QDir::toNativeSeparators(working.absolutePath()),
             QDir::toNativeSeparators(working.absoluteFilePath(QStringLiteral("assets"))),
             fileNameOf(slip_cleaning::doneSlipPath), fileNameOf(slip_cleaning::newSlipPath));
}

// The arrival state is left out on purpose: SlipChoiceArea::refresh compares it separately, so
// that time passing alone does not count as another choice. A new field that changes what a press
// cleans has to be added here, or refresh will not show it.
bool Selection::sameChoiceAs(const Selection& other) const {
    return slips.doneSlip == other.slips.doneSlip && slips.newSlip == other.slips.newSlip &&
           slips.cleanedSlip == other.slips.cleanedSlip && hasSlips == other.hasSlips &&
           problem == other.problem && wrongPair == other.wrongPair && refused == other.refused &&
           cleanedAt == other.cleanedAt && vanishedPair == other.vanishedPair &&
           blockedByCopy == other.blockedByCopy && nextWeekFolder == other.nextWeekFolder &&
           samePairs(pairs, other.pairs);
}

// The number of names decides: none means assets in the working folder, one a folder or half of a
// pair, two the slips themselves, more a problem. `keep` matters only where a folder is searched.
Selection slipsNamed(const QStringList& named, const std::string& keep) {
    using slip_cleaning::doneSlipSuffix;
    using slip_cleaning::newSlipSuffix;
    if (named.isEmpty()) {
        return slipsInFolder("assets", keep);
    }
    // With an error code the checks below return false instead of throwing, so a path that can't
    // be looked at goes on as if it were no folder.
    std::error_code error;
    const auto isDone = [](const std::filesystem::path& path) {
        return path.filename().string().ends_with(doneSlipSuffix);
    };
    const auto isNew = [](const std::filesystem::path& path) {
        return path.filename().string().ends_with(newSlipSuffix);
    };
    if (named.size() == 1) {
        const std::filesystem::path given = pathOf(named.front());
        if (std::filesystem::is_directory(given, error)) {
            return slipsInFolder(std::filesystem::absolute(given, error), keep);
        }
        const std::string fileName = given.filename().string();
        if (isDone(given) || isNew(given)) {
            // Given "Week 42_NIEUW.txt", the suffix comes off, leaving "Week 42", and both paths
            // of the pair are built from that in the same folder.
            const std::string name =
                fileName.substr(0, fileName.size() - (isDone(given) ? doneSlipSuffix.size()
                                                                    : newSlipSuffix.size()));
            const auto done = given.parent_path() / (name + std::string(doneSlipSuffix));
            const auto fresh = given.parent_path() / (name + std::string(newSlipSuffix));
            // Only the partner is looked for. Without it the single slip can't be cleaned, and the
            // problem below says so.
            if (std::filesystem::exists(isDone(given) ? fresh : done, error)) {
                return slipsByHand(done, fresh);
            }
        }
        // The assets folder is still searched, so its slips may be shown beside the problem.
        // SlipChoiceArea::lookAgain puts its own notice in only where this text is empty.
        Selection selection = slipsInFolder("assets", keep);
        selection.problem = QObject::tr("The program was given only %1; give it the done slip and "
                                        "the new slip together, or their folder.")
                                .arg(QDir::toNativeSeparators(named.front()));
        return selection;
    }
    if (named.size() == 2) {
        std::filesystem::path done = pathOf(named[0]);
        std::filesystem::path fresh = pathOf(named[1]);
        // One telling name is enough to set the order: a done slip in second place, or a new slip
        // in first, swaps them. Where both names end alike, or neither tells, the order given
        // stands and the first is taken as the done slip.
        if (isDone(fresh) && !isDone(done)) {
            std::swap(done, fresh);
        } else if (isNew(done) && !isNew(fresh)) {
            std::swap(done, fresh);
        }
        return slipsByHand(done, fresh);
    }
    Selection selection = slipsInFolder("assets", keep);
    selection.problem = QObject::tr("The program was given %1 files; give it a folder, or the "
                                    "done slip and the new slip.")
                            .arg(named.size());
    return selection;
}

QString shownTime(std::chrono::system_clock::time_point time) {
    return QLocale().toString(
        QDateTime::fromSecsSinceEpoch(std::chrono::system_clock::to_time_t(time)),
        QLocale::ShortFormat);
}

// Paths below the working folder are shortened: from /home/op, "/home/op/assets/a.txt" is shown as
// "assets/a.txt", while "/srv/a.txt" would become "../../srv/a.txt" and is shown in full.
QString shownName(const std::filesystem::path& path) {
    const QString text = QString::fromStdString(path.string());
    QString shown;
    if (path.is_relative()) {
        shown = QDir::fromNativeSeparators(text);
    } else {
        const QString inside = QDir::current().relativeFilePath(text);
        shown = inside.startsWith(QStringLiteral("..")) ? QDir::toNativeSeparators(text) : inside;
    }
    // A name that is no UTF-8 is shown by its own bytes, escaped, as given: a QString holds
    // U+FFFD for them, which would hide what the name is.
    const std::string bytes = shown.toStdString();
    // A round trip through QString tells: a lone byte E9 comes back as the three bytes of U+FFFD,
    // so the strings differ. Such a path is then shown whole, not shortened.
    const bool utf8 = QString::fromStdString(path.string()).toStdString() == path.string();
    return QString::fromStdString(slip_cleaning::escapedControls(utf8 ? bytes : path.string()));
}

// All or nothing: a single address that is no local file refuses the whole drop. The order is left
// as dropped, since slipsNamed sorts out which slip is which.
QStringList droppedSlips(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) {
        return {};
    }
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) {
            return {};
        }
        paths << url.toLocalFile();
    }
    // A folder together with a file is neither case, and a path where nothing stands is no file,
    // so both give an empty list.
    const bool oneFolder = paths.size() == 1 && QFileInfo(paths.front()).isDir();
    const bool files = (paths.size() == 1 || paths.size() == 2) &&
                       std::all_of(paths.begin(), paths.end(),
                                   [](const QString& path) { return QFileInfo(path).isFile(); });
    return oneFolder || files ? paths : QStringList();
}

// Meant for a drop that droppedSlips refused: it doesn't check that itself, and would give the
// last message for a good drop too. Empty where the drop held no addresses at all.
QString whyDropNotTaken(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().isEmpty()) {
        return {};
    }
    const QList<QUrl> urls = data->urls();
    if (!std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); })) {
        return QObject::tr("Only files on this computer can be dropped here: save the slips in a "
                           "folder first, then drop the done slip and the new slip, or their "
                           "folder.");
    }
    if (urls.size() > 2) {
        return QObject::tr("%1 files were dropped, and none was taken: drop the done slip and the "
                           "new slip together, or their folder.")
            .arg(urls.size());
    }
    // What is left is one or two local paths, such as two folders, or a folder and a slip.
    return QObject::tr("What was dropped was not taken: drop the done slip and the new slip "
                       "together (two files), or their folder (one folder).");
}
