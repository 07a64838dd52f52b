// The upper part of the home window: which slips a press cleans.
#include "slip_choice_area.hpp"

#include "file_line.hpp"
#include "slip_chooser.hpp"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A pair's name with a space at its start or end, or two in a row, shown as "␣": a stray space
// that would otherwise go unseen (and that makes "Week 42 _NIEUW.txt" another pair).
QString withVisibleStraySpaces(QString name) {
    static const QRegularExpression stray(QStringLiteral("^ +| +$| {2,}"));
    QRegularExpressionMatchIterator found = stray.globalMatch(name);
    QList<QRegularExpressionMatch> matches;
    while (found.hasNext()) {
        matches.prepend(found.next());
    }
    for (const QRegularExpressionMatch& match : matches) {
        name.replace(match.capturedStart(), match.capturedLength(),
                     QString(match.capturedLength(), QChar(0x2423)));
    }
    return name;
}

} // namespace

SlipChoiceArea::SlipChoiceArea(const QStringList& named, QWidget* parent)
    : QWidget(parent), named_(named) {
    // Slips named on the command line ("Open with") are a choice like any other: kept.
    if (!named_.isEmpty()) {
        for (QString& path : named_) {
            path = QFileInfo(path).absoluteFilePath();
        }
        rememberSlips(rememberedChoice(named_));
    }
    if (named_.isEmpty() && !QDir::current().exists(QStringLiteral("assets"))) {
        takeRememberedChoice();
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    auto* lines = new QVBoxLayout(this);
    lines->setContentsMargins(0, 8, 0, 8);
    lines->setSpacing(0);
    lines->addStretch(1);
    lines->addLayout(buildPairRow());
    // The texts come with the slips chosen (show). Reachable by Tab, and read out, so that a
    // screen reader says what a press cleans.
    for (FileLine*& line : lines_) {
        line = new FileLine(this);
        lines->addWidget(line);
    }
    lines->addLayout(buildChoiceButtons());
    lines->addStretch(1);
    setMinimumHeight(minimumSizeHint().height());
    // Told of changes to the folder (a pair added, removed or saved by rename) and to the
    // slips themselves (saved in place).
    watcher_ = new QFileSystemWatcher(this);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { refresh(); });
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] { refresh(); });
    arrivalSettled_ = new QTimer(this);
    arrivalSettled_->setSingleShot(true);
    connect(arrivalSettled_, &QTimer::timeout, this, [this] { refresh(); });
    show(lookAgain());
}

// Started without slips where there is no assets folder (from the desktop menu, say): where
// the operator last worked, if it is still there: the folder, whose newest pair not cleaned
// yet is shown (next week's slips, when they are there).
void SlipChoiceArea::takeRememberedChoice() {
    // (Two slips of one pair, as an earlier version kept them, count as their folder.)
    const QStringList remembered = rememberedChoice(rememberedSlips());
    if (!remembered.isEmpty() &&
        std::all_of(remembered.begin(), remembered.end(),
                    [](const QString& path) { return QFileInfo::exists(path); })) {
        named_ = remembered;
        return;
    }
    if (remembered.size() != 1) {
        return;
    }
    // Last week's folder moved to an archive: the nearest folder above it that is still there,
    // whose week folders are then listed; said in words.
    QDir nearest(remembered.front());
    while (!nearest.exists() && nearest.cdUp()) {
    }
    if (nearest.exists() && !nearest.isRoot()) {
        named_ = QStringList{nearest.absolutePath()};
        startNotice_ = tr("The folder %1, where the slips were last chosen, is gone (moved to an "
                          "archive, or renamed): shown is %2, the nearest folder above it that is "
                          "still there.")
                           .arg(QDir::toNativeSeparators(remembered.front()),
                                QDir::toNativeSeparators(nearest.absolutePath()));
    }
}

// The list of the folder's pairs, shown where it holds more than one.
QLayout* SlipChoiceArea::buildPairRow() {
    pairChooser_ = new QComboBox(this);
    pairChooser_->setObjectName("pairChooser");
    pairChooser_->setAccessibleName(tr("Slip pair to clean"));
    pairChooser_->setToolTip(tr("The folder holds several pairs; the newest comes first"));
    pairChooser_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    pairChooser_->setVisible(false);
    pairChooser_->setPlaceholderText(tr("Pick a pair to clean"));
    connect(pairChooser_, &QComboBox::activated, this, [this](int index) {
        if (!busy_() && index >= 0 && static_cast<std::size_t>(index) < shown_.pairs.size()) {
            pairInView_ = shown_.pairs[static_cast<std::size_t>(index)].pair.name;
            startNotice_.clear();
            show(lookAgain());
            emit choiceTaken(); // the messages were of the pair shown before
            emit choiceChanged();
        }
    });
    auto* pairRow = new QHBoxLayout;
    pairRow->setContentsMargins(24, 0, 24, 4);
    pairRow->addStretch(1);
    pairRow->addWidget(pairChooser_);
    pairRow->addStretch(1);
    return pairRow;
}

// "Choose folder…" and "Choose slips…".
QLayout* SlipChoiceArea::buildChoiceButtons() {
    auto* choices = new QHBoxLayout;
    choices->setContentsMargins(24, 8, 24, 0);
    choices->setSpacing(8);
    choices->addStretch(1);
    chooseFolder_ = new QPushButton(tr("Choose &folder…"), this);
    chooseFolder_->setToolTip(tr("Pick the folder that holds the done slip and the new slip"));
    chooseFolder_->setObjectName("chooseFolder");
    chooseSlips_ = new QPushButton(tr("Choose &slips…"), this);
    chooseSlips_->setObjectName("chooseSlips");
    chooseSlips_->setToolTip(tr("Pick the done slip and the new slip"));
    for (QPushButton* button : {chooseFolder_, chooseSlips_}) {
        button->setAutoDefault(false);
        choices->addWidget(button);
    }
    choices->addStretch(1);
    connect(chooseFolder_, &QPushButton::clicked, this, [this] { chooseFolder(); });
    connect(chooseSlips_, &QPushButton::clicked, this, [this] { chooseSlips(); });
    return choices;
}

void SlipChoiceArea::lookAgainOnceSettled() {
    if (!shown_.arriving) {
        arrivalSettled_->stop();
        return;
    }
    using namespace std::chrono;
    const auto standing = system_clock::now() - shown_.arriving->changedAt;
    const auto left = duration_cast<milliseconds>(arrivalAge() - standing);
    arrivalSettled_->start(std::max<milliseconds>(left, milliseconds(0)) + milliseconds(50));
}

std::chrono::milliseconds& SlipChoiceArea::arrivalAge() {
    static std::chrono::milliseconds age = slip_cleaning::usualMinimumAge;
    return age;
}

Selection SlipChoiceArea::lookAgain() const {
    Selection selection = slipsNamed(named_, pairInView_);
    if (selection.problem.isEmpty()) {
        selection.problem = startNotice_;
    }
    if (selection.hasSlips) {
        selection.arriving = slip_cleaning::slipStillArriving(selection.slips, arrivalAge(),
                                                              std::chrono::system_clock::now());
    }
    return selection;
}

qint64 SlipChoiceArea::sinceFolderChanged() const {
    return folderChanged_.isValid() ? folderChanged_.elapsed() : -1;
}

void SlipChoiceArea::refresh() {
    if (busy_()) {
        return;
    }
    if (Selection now = lookAgain(); !now.sameChoiceAs(shown_)) {
        folderChanged_.start();
        show(std::move(now));
        emit choiceChanged();
    } else if (now.arriving.has_value() != shown_.arriving.has_value()) {
        // Only the time passed: the slips shown are the same, so no press is held back.
        shown_.arriving = now.arriving;
        lookAgainOnceSettled();
        emit cautionSettled();
    } else if (now.arriving) {
        shown_.arriving = now.arriving; // still arriving: looked at again once it may be whole
        lookAgainOnceSettled();
    }
}

void SlipChoiceArea::take(const QStringList& chosen) {
    named_.clear();
    for (const QString& path : chosen) {
        named_ << QFileInfo(path).absoluteFilePath();
    }
    pairInView_.clear(); // a new choice: its newest pair not cleaned yet
    startNotice_.clear();
    show(lookAgain());
    rememberSlips(rememberedChoice(named_));
    emit choiceTaken();
    emit choiceChanged();
}

void SlipChoiceArea::show(Selection selection) {
    shown_ = std::move(selection);
    if (shown_.chosen >= 0) {
        pairInView_ = shown_.pairs[static_cast<std::size_t>(shown_.chosen)].pair.name;
    }
    const slip_cleaning::SlipPaths& slips = shown_.slips;
    QString texts[3];
    if (shown_.hasSlips) {
        texts[0] = QStringLiteral("GTIN entries source : ") + shownName(slips.doneSlip);
        texts[1] = QStringLiteral("Remove entries from: ") + shownName(slips.newSlip);
        texts[2] = QStringLiteral("Write as: ") + shownName(slips.cleanedSlip);
    } else {
        // What the folder holds is said in full below, in the summary.
        texts[0] = shown_.vanishedPair.empty()
                       ? tr("No slips to clean")
                       : tr("No pair chosen: \"%1\" is gone")
                             .arg(QString::fromStdString(shown_.vanishedPair));
        texts[1] = tr("in %1").arg(QDir::toNativeSeparators(shown_.folder));
    }
    // The captions are the program's own; a screen reader hears the plain words.
    const QString spoken[3] = {tr("Done slip: %1"), tr("New slip: %1"), tr("Cleaned slip: %1")};
    const QString about[3] = {
        tr("The done slip: its marked lines name the items already processed."),
        tr("The new slip: the packing slip that the processed items are removed from."),
        tr("The cleaned slip: the new slip without the processed items, written by a press.")};
    for (int k = 0; k < 3; ++k) {
        if (shown_.hasSlips) {
            const QString name = texts[k].mid(texts[k].indexOf(QStringLiteral(": ")) + 2);
            lines_[k]->setFullText(texts[k], spoken[k].arg(name), about[k]);
        } else {
            lines_[k]->setFullText(texts[k]);
        }
        lines_[k]->setVisible(!texts[k].isEmpty());
    }
    {
        const QSignalBlocker quiet(pairChooser_);
        QStringList items;
        for (const PairChoice& each : shown_.pairs) {
            // Escaped as every shown name is: a right-to-left override in a name must not turn
            // " · not cleaned yet" around.
            QString item = withVisibleStraySpaces(
                QString::fromStdString(slip_cleaning::escapedControls(each.pair.name)));
            item += each.cleanedAt            ? tr(" · cleaned %1").arg(shownTime(*each.cleanedAt))
                    : each.cleanedSlipChanged ? tr(" · its cleaned slip was changed by hand")
                                              : tr(" · not cleaned yet");
            items << item;
        }
        // Rebuilt only when its items change: a screen reader arrowing through it hears the
        // items, not the list being made anew.
        QStringList current;
        for (int k = 0; k < pairChooser_->count(); ++k) {
            current << pairChooser_->itemText(k);
        }
        if (current != items) {
            pairChooser_->clear();
            pairChooser_->addItems(items);
        }
        pairChooser_->setCurrentIndex(shown_.chosen);
        // Also a single pair left where the one in view went: only the operator picks it.
        pairChooser_->setVisible(shown_.pairs.size() > 1 ||
                                 (!shown_.pairs.empty() && shown_.chosen < 0));
    }
    // The list and the lines change the room the area needs; the layout knows it once it has
    // taken the change in, after this turn of the event loop. Never squeezed below it (at 2×
    // the list and the buttons were cut).
    QTimer::singleShot(0, this, [this] {
        layout()->invalidate();
        if (const int needed = layout()->minimumSize().height(); needed != minimumHeight()) {
            setMinimumHeight(needed);
            emit roomChanged();
        }
    });
    watchWhatIsShown();
    lookAgainOnceSettled();
}

void SlipChoiceArea::watchWhatIsShown() {
    if (const QStringList watched = watcher_->files() + watcher_->directories();
        !watched.isEmpty()) {
        watcher_->removePaths(watched);
    }
    if (shown_.hasSlips) {
        const QString done =
            QFileInfo(QString::fromStdString(shown_.slips.doneSlip.string())).absoluteFilePath();
        const QString fresh =
            QFileInfo(QString::fromStdString(shown_.slips.newSlip.string())).absoluteFilePath();
        watcher_->addPaths({QFileInfo(fresh).absolutePath(), done, fresh});
        // The cleaned slip too, where it stands: edited in place, it is no press's any more.
        if (const QFileInfo cleaned(QString::fromStdString(shown_.slips.cleanedSlip.string()));
            cleaned.isFile()) {
            watcher_->addPath(cleaned.absoluteFilePath());
        }
    } else if (named_.size() == 1) {
        watcher_->addPath(named_.front());
    } else if (named_.isEmpty() && QDir::current().exists(QStringLiteral("assets"))) {
        watcher_->addPath(QDir::current().absoluteFilePath(QStringLiteral("assets")));
    }
}

void SlipChoiceArea::showWrittenAs(const QString& text) {
    lines_[2]->setFullText(text);
}

QString SlipChoiceArea::folderOfSlips() const {
    if (!shown_.hasSlips) {
        return named_.size() == 1 ? named_.front() : QDir::currentPath();
    }
    return QFileInfo(QString::fromStdString(shown_.slips.newSlip.string())).absolutePath();
}

// Where every pair in the slips' folder is cleaned, the folder dialog opens in the folder
// above it, where next week's folder usually is.
void SlipChoiceArea::chooseFolder() {
    if (busy_()) {
        return;
    }
    const bool allCleaned =
        !shown_.pairs.empty() && std::all_of(shown_.pairs.begin(), shown_.pairs.end(),
                                             [](const PairChoice& each) { return each.cleanedAt; });
    const QString start = allCleaned ? QFileInfo(folderOfSlips()).absolutePath() : folderOfSlips();
    const QString folder =
        slipChooser().folder(this, tr("Choose the folder that holds the slips"), start);
    emit dialogClosed();
    if (!folder.isEmpty()) {
        take({folder});
    }
}

void SlipChoiceArea::chooseSlips() {
    if (busy_()) {
        return;
    }
    const QStringList slips =
        slipChooser().slips(this, tr("Choose the done slip and the new slip"), folderOfSlips());
    emit dialogClosed();
    if (!slips.isEmpty()) {
        take(slips);
    }
}
