// Which slips a press reads and writes.
#include "slip_selection.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QObject>
#include <QUrl>

#include <algorithm>
#include <system_error>

namespace {

QString fileNameOf(const char* path) {
    return QFileInfo(QString::fromUtf8(path)).fileName();
}

// The slips a press cleans in `folder`: the fixed names while both slips are there under
// them (what a press has always done), otherwise the pair whose new slip was saved last, and
// the fixed names again where there is none (a press then says what is missing).
slip_cleaning::SlipPaths slipsInFolder(const std::filesystem::path& folder) {
    const slip_cleaning::SlipPaths fixed =
        folder == "assets"
            ? slip_cleaning::SlipPaths{}
            : slip_cleaning::SlipPaths{
                  folder / std::filesystem::path(slip_cleaning::doneSlipPath).filename(),
                  folder / std::filesystem::path(slip_cleaning::newSlipPath).filename(),
                  folder / std::filesystem::path(slip_cleaning::cleanedSlipPath).filename()};
    std::error_code error;
    if (std::filesystem::exists(fixed.doneSlip, error) &&
        std::filesystem::exists(fixed.newSlip, error)) {
        return fixed;
    }
    try {
        if (const auto pairs = slip_cleaning::findSlipPairs(folder); !pairs.empty()) {
            return pairs.front().paths;
        }
    } catch (const std::system_error&) {
        // A folder that can't be listed: the press says why.
    }
    return fixed;
}

std::filesystem::path pathOf(const QString& argument) {
    return std::filesystem::path(QFile::encodeName(argument).toStdString());
}

} // namespace

QString missingAssetsHint() {
    const QDir working = QDir::current();
    if (working.exists(QStringLiteral("assets"))) {
        return {};
    }
    return QObject::tr("There is no assets folder in %1, the folder the program was started in. "
                       "Press \"Choose folder…\" and pick the folder that holds the done slip "
                       "and the new slip (\"<name>_GEDAAN.txt\" and \"<name>_NIEUW.txt\"), or "
                       "\"Choose slips…\" and pick the two slips. Or make the folder %2 and put "
                       "the done slip \"%3\" and the new slip \"%4\" in it.")
        .arg(QDir::toNativeSeparators(working.absolutePath()),
             QDir::toNativeSeparators(working.absoluteFilePath(QStringLiteral("assets"))),
             fileNameOf(slip_cleaning::doneSlipPath), fileNameOf(slip_cleaning::newSlipPath));
}

Selection slipsNamed(const QStringList& named) {
    using slip_cleaning::doneSlipSuffix;
    using slip_cleaning::newSlipSuffix;
    if (named.isEmpty()) {
        return {slipsInFolder("assets"), {}};
    }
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
            return {slipsInFolder(std::filesystem::absolute(given, error)), {}};
        }
        const std::string fileName = given.filename().string();
        if (isDone(given) || isNew(given)) {
            const std::string name =
                fileName.substr(0, fileName.size() - (isDone(given) ? doneSlipSuffix.size()
                                                                    : newSlipSuffix.size()));
            const auto done = given.parent_path() / (name + std::string(doneSlipSuffix));
            const auto fresh = given.parent_path() / (name + std::string(newSlipSuffix));
            if (std::filesystem::exists(isDone(given) ? fresh : done, error)) {
                return {slip_cleaning::slipPathsFor(done, fresh), {}};
            }
        }
        return {slipsInFolder("assets"),
                QObject::tr("The program was given only %1; give it the done slip and the new "
                            "slip together, or their folder.")
                    .arg(QDir::toNativeSeparators(named.front()))};
    }
    if (named.size() == 2) {
        std::filesystem::path done = pathOf(named[0]);
        std::filesystem::path fresh = pathOf(named[1]);
        if (isDone(fresh) && !isDone(done)) {
            std::swap(done, fresh);
        } else if (isNew(done) && !isNew(fresh)) {
            std::swap(done, fresh);
        }
        return {slip_cleaning::slipPathsFor(done, fresh), {}};
    }
    return {slipsInFolder("assets"),
            QObject::tr("The program was given %1 files; give it a folder, or the done slip and "
                        "the new slip.")
                .arg(named.size())};
}

QString shownName(const std::filesystem::path& path) {
    const QString text = QString::fromStdString(path.string());
    if (path.is_relative()) {
        return QDir::fromNativeSeparators(text);
    }
    const QString inside = QDir::current().relativeFilePath(text);
    return inside.startsWith(QStringLiteral("..")) ? QDir::toNativeSeparators(text) : inside;
}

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
    const bool oneFolder = paths.size() == 1 && QFileInfo(paths.front()).isDir();
    const bool files = (paths.size() == 1 || paths.size() == 2) &&
                       std::all_of(paths.begin(), paths.end(),
                                   [](const QString& path) { return QFileInfo(path).isFile(); });
    return oneFolder || files ? paths : QStringList();
}
