// The home screen's state: the window's content and the start action.
#include "my_home_page_state.hpp"

#include "file_line.hpp"
#include "message_list.hpp"
#include "message_list_model.hpp"
#include "message_store.hpp"
#include "slip_chooser.hpp"
#include "slip_selection.hpp"
#include "start_button.hpp"
#include "summary_panel.hpp"
#include "window_colours.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using window_colours::Outcome;

namespace {

constexpr int buttonMargin = 16;

} // namespace

MyHomePage::MyHomePageState::MyHomePageState(const QString& title, const QStringList& slips,
                                             QWidget* parent)
    : QWidget(parent), namedSlips_(slips) {
    setObjectName("homeState");
    setAcceptDrops(true);
    // Slips named on the command line ("Open with") are a choice like any other: kept.
    if (!namedSlips_.isEmpty()) {
        for (QString& path : namedSlips_) {
            path = QFileInfo(path).absoluteFilePath();
        }
        rememberSlips(rememberedChoice(namedSlips_));
    }
    // Started without slips where there is no assets folder (from the desktop menu, say):
    // where the operator last worked, if it is still there: the folder, whose newest pair not
    // cleaned yet is shown (next week's slips, when they are there).
    if (namedSlips_.isEmpty() && !QDir::current().exists(QStringLiteral("assets"))) {
        // (Two slips of one pair, as an earlier version kept them, count as their folder.)
        const QStringList remembered = rememberedChoice(rememberedSlips());
        if (!remembered.isEmpty() &&
            std::all_of(remembered.begin(), remembered.end(),
                        [](const QString& path) { return QFileInfo::exists(path); })) {
            namedSlips_ = remembered;
        }
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    titleBar_ = buildTitleBar(title);
    layout->addWidget(titleBar_);
    // The file lines are centred in the upper part; the outcome area below takes the rest.
    // Both parts are sized by their stretch alone, never by what they hold, so that the file
    // lines stay put whatever the summary says.
    fileLinesArea_ = buildFileLines();
    layout->addWidget(fileLinesArea_, 2);
    layout->addWidget(buildOutcomeArea(), 5);

    startButton_ = new StartButton(this);
    connect(startButton_, &StartButton::clicked, this, [this] { handlePress(); });
    // Enter runs a press wherever the focus is, but on another button: the start button is
    // the window's default action.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        enter->setContext(Qt::WindowShortcut);
        enter->setAutoRepeat(false);
        connect(enter, &QShortcut::activated, this, [this] {
            // A focused button other than the start button does its own job, as Space does.
            auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
            if (focused != nullptr && focused != startButton_ && isAncestorOf(focused)) {
                focused->click();
            } else {
                startButton_->click();
            }
        });
    }
    // The keys every desktop program answers: help, close the window, quit.
    const auto onKeys = [this](const QKeySequence& keys, const std::function<void()>& action) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    onKeys(QKeySequence::HelpContents, [this] { showHelp(); });
    // Ctrl+W and Ctrl+Q on every desktop, whatever else its theme binds to closing.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_Q)}) {
        onKeys(keys, [this] { window()->close(); });
    }
    connect(summary_->saveAsButton(), &QPushButton::clicked, this, [this] { onSaveAs(); });
    connect(summary_->saveMessagesButton(), &QPushButton::clicked, this,
            [this] { onSaveMessages(); });
    connect(summary_->cancelButton(), &QPushButton::clicked, this, [this] { cancelPress(); });
    onKeys(QKeySequence(Qt::Key_Escape), [this] { cancelPress(); });
    connect(summary_->undoButton(), &QPushButton::clicked, this, [this] { onUndo(); });
    onKeys(QKeySequence::Undo, [this] {
        if (!running_ && summary_->undoButton()->isVisible()) {
            onUndo();
        }
    });
    watcher_ = new QFileSystemWatcher(this);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { refreshChoice(); });
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] { refreshChoice(); });
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(100);
    connect(progressTimer_, &QTimer::timeout, this, [this] { showProgress(); });
    if (parent != nullptr) {
        parent->installEventFilter(this); // its close event
    }
    connect(chooseFolderButton_, &QPushButton::clicked, this, [this] { onChooseFolder(); });
    connect(chooseSlipsButton_, &QPushButton::clicked, this, [this] { onChooseSlips(); });
    setTabOrder(startButton_, chooseFolderButton_);
    setTabOrder(chooseFolderButton_, chooseSlipsButton_);
    setTabOrder(chooseSlipsButton_, pairChooser_);
    setTabOrder(pairChooser_, summary_->textWidget());
    setTabOrder(summary_->textWidget(), summary_->cancelButton());
    setTabOrder(summary_->cancelButton(), summary_->openFolderButton());
    setTabOrder(summary_->openFolderButton(), summary_->saveAsButton());
    setTabOrder(summary_->saveAsButton(), summary_->undoButton());
    setTabOrder(summary_->undoButton(), summary_->saveMessagesButton());
    setTabOrder(summary_->saveMessagesButton(), messages_);
    setTabOrder(messages_, fileLines_[0]);
    setTabOrder(fileLines_[0], fileLines_[1]);
    setTabOrder(fileLines_[1], fileLines_[2]);
    startButton_->setFocus();

    chooseSlips();
    showGuidance();
}

// Files and links are let in, so that a drop the window can't take is answered in words.
void MyHomePage::MyHomePageState::dragEnterEvent(QDragEnterEvent* event) {
    if (!running_ && (!droppedSlips(event->mimeData()).isEmpty() ||
                      !whyDropNotTaken(event->mimeData()).isEmpty())) {
        event->acceptProposedAction();
    }
}

void MyHomePage::MyHomePageState::dropEvent(QDropEvent* event) {
    if (running_) {
        return;
    }
    const QStringList slips = droppedSlips(event->mimeData());
    if (slips.isEmpty()) {
        event->ignore();
        if (const QString why = whyDropNotTaken(event->mimeData()); !why.isEmpty()) {
            summary_->showOutcome(Outcome::warning, why);
            fitOutcomeArea();
        }
        return;
    }
    event->acceptProposedAction();
    takeChoice(slips);
}

// Back in the window, the operator may have saved this week's slips meanwhile.
void MyHomePage::MyHomePageState::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        refreshChoice();
    }
}

void MyHomePage::MyHomePageState::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!announcedOnce_) {
        announcedOnce_ = true;
        QTimer::singleShot(0, summary_, [summary = summary_] { summary->announceAgain(); });
    }
}

void MyHomePage::MyHomePageState::refreshChoice() {
    if (running_) {
        return;
    }
    Selection now = slipsNamed(namedSlips_, pairInView());
    if (!now.sameChoiceAs(shown_)) {
        showSelection(std::move(now));
        showGuidance();
    }
}

std::string MyHomePage::MyHomePageState::pairInView() const {
    return shown_.chosen >= 0 ? shown_.pairs[static_cast<std::size_t>(shown_.chosen)].pair.name
                              : std::string();
}

// Asks where to write the cleaned slip instead, and presses again to write it there, with the
// same atomic write; the slips chosen stay as they are.
void MyHomePage::MyHomePageState::onSaveAs() {
    const QString start =
        QDir(QDir::homePath())
            .filePath(QString::fromStdString(slips_.cleanedSlip.filename().string()));
    const QString target = slipChooser().saveAs(this, tr("Save the cleaned slip as"), start);
    startButton_->setFocus();
    if (target.isEmpty()) {
        return;
    }
    writeElsewhere_ = QFileInfo(target).absoluteFilePath();
    handlePress();
}

// A short help, and from it the About box; neither stops the window.
void MyHomePage::MyHomePageState::showHelp() {
    auto* help = new QMessageBox(QMessageBox::Information, tr("Help"),
                                 tr("This program cleans a packing slip of the items already "
                                    "processed."),
                                 QMessageBox::Close, this);
    help->setObjectName("helpBox");
    help->setAttribute(Qt::WA_DeleteOnClose);
    help->setInformativeText(
        tr("1. Put the done slip (\"<name>_GEDAAN.txt\") and the new slip (\"<name>_NIEUW.txt\") "
           "in one folder, and pick it with \"Choose folder…\", or pick the two slips with "
           "\"Choose slips…\". The three lines at the top say what will be read and written.\n"
           "2. Press the round + button, or Enter.\n"
           "3. The window says what happened. The cleaned slip is \"<name>.txt\" beside the "
           "slips; the slips themselves are never changed, and a failed press leaves an "
           "earlier cleaned slip as it was.\n\n"
           "Keys: Enter presses the button, Tab moves between the parts, F1 shows this help, "
           "Ctrl+W or Ctrl+Q closes the window."));
    QPushButton* about = help->addButton(tr("About…"), QMessageBox::ActionRole);
    about->setObjectName("aboutButton");
    connect(about, &QPushButton::clicked, this, [this] { showAbout(); });
    help->open();
}

void MyHomePage::MyHomePageState::showAbout() {
    auto* about = new QMessageBox(QMessageBox::NoIcon, tr("About"),
                                  tr("QUOREL - verwijder verwerkte items, version %1")
                                      .arg(QStringLiteral(SLIP_CLEANER_VERSION)),
                                  QMessageBox::Close, this);
    about->setObjectName("aboutBox");
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->setInformativeText(
        tr("Removes the items already processed from an EDI packing slip: the three-line group "
           "of every item that the done slip names is removed from the new slip, and the rest "
           "is written as the cleaned slip.\n\nLicence: proprietary, © Quorel. The same pass "
           "runs without a window as slip-clean."));
    about->open();
}

// The folder the chosen new slip stands in, in full: where the dialogs open.
QString MyHomePage::MyHomePageState::folderOfSlips() const {
    if (!shown_.hasSlips) {
        return namedSlips_.size() == 1 ? namedSlips_.front() : QDir::currentPath();
    }
    return QFileInfo(QString::fromStdString(slips_.newSlip.string())).absolutePath();
}

// Where every pair in the slips' folder is cleaned, the folder dialog opens in the folder
// above it, where next week's folder usually is.
void MyHomePage::MyHomePageState::onChooseFolder() {
    if (running_) {
        return;
    }
    const bool allCleaned =
        !shown_.pairs.empty() && std::all_of(shown_.pairs.begin(), shown_.pairs.end(),
                                             [](const PairChoice& each) { return each.cleanedAt; });
    const QString start = allCleaned ? QFileInfo(folderOfSlips()).absolutePath() : folderOfSlips();
    const QString folder =
        slipChooser().folder(this, tr("Choose the folder that holds the slips"), start);
    startButton_->setFocus(); // Enter presses, as the summary says, whatever was chosen
    if (!folder.isEmpty()) {
        takeChoice({folder});
    }
}

void MyHomePage::MyHomePageState::onChooseSlips() {
    if (running_) {
        return;
    }
    const QStringList slips =
        slipChooser().slips(this, tr("Choose the done slip and the new slip"), folderOfSlips());
    startButton_->setFocus();
    if (!slips.isEmpty()) {
        takeChoice(slips);
    }
}

// The choice is kept for the next start (see rememberedChoice), and shown in the file lines
// at once.
void MyHomePage::MyHomePageState::takeChoice(const QStringList& chosen) {
    // The last press's messages were of other slips: they go with the choice.
    messages_->messages().setLines({});
    messages_->setVisible(false);
    messageStore_.reset();
    namedSlips_.clear();
    for (const QString& path : chosen) {
        namedSlips_ << QFileInfo(path).absoluteFilePath();
    }
    chooseSlips();
    rememberSlips(rememberedChoice(namedSlips_));
    showGuidance();
}

void MyHomePage::MyHomePageState::chooseSlips() {
    showSelection(slipsNamed(namedSlips_, pairInView()));
}

void MyHomePage::MyHomePageState::showSelection(Selection selection) {
    shown_ = std::move(selection);
    slips_ = shown_.slips;
    selectionProblem_ = shown_.problem;
    QString texts[3];
    if (shown_.hasSlips) {
        texts[0] = QStringLiteral("GTIN entries source : ") + shownName(slips_.doneSlip);
        texts[1] = QStringLiteral("Remove entries from: ") + shownName(slips_.newSlip);
        texts[2] = QStringLiteral("Write as: ") + shownName(slips_.cleanedSlip);
    } else {
        // What the folder holds is said in full below, in the summary.
        texts[0] = tr("No slips to clean");
        texts[1] = tr("in %1").arg(QDir::toNativeSeparators(shown_.folder));
    }
    for (int k = 0; k < 3; ++k) {
        if (fileLines_[k] != nullptr) {
            fileLines_[k]->setFullText(texts[k]);
            fileLines_[k]->setVisible(!texts[k].isEmpty());
        }
    }
    if (pairChooser_ != nullptr) {
        const QSignalBlocker quiet(pairChooser_);
        pairChooser_->clear();
        for (const PairChoice& each : shown_.pairs) {
            QString item = QString::fromStdString(each.pair.name);
            item += each.cleanedAt ? tr(" · cleaned %1").arg(shownTime(*each.cleanedAt))
                                   : tr(" · not cleaned yet");
            pairChooser_->addItem(item);
        }
        pairChooser_->setCurrentIndex(shown_.chosen);
        pairChooser_->setVisible(shown_.pairs.size() > 1);
    }
    // Told of changes to the folder (a pair added, removed or saved by rename) and to the
    // slips themselves (saved in place).
    if (watcher_ != nullptr) {
        if (const QStringList watched = watcher_->files() + watcher_->directories();
            !watched.isEmpty()) {
            watcher_->removePaths(watched);
        }
        if (shown_.hasSlips) {
            const QString done =
                QFileInfo(QString::fromStdString(slips_.doneSlip.string())).absoluteFilePath();
            const QString fresh =
                QFileInfo(QString::fromStdString(slips_.newSlip.string())).absoluteFilePath();
            watcher_->addPaths({QFileInfo(fresh).absolutePath(), done, fresh});
        } else if (namedSlips_.size() == 1) {
            watcher_->addPath(namedSlips_.front());
        } else if (namedSlips_.isEmpty() && QDir::current().exists(QStringLiteral("assets"))) {
            watcher_->addPath(QDir::current().absoluteFilePath(QStringLiteral("assets")));
        }
    }
}

void MyHomePage::MyHomePageState::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    startButton_->move(width() - StartButton::diameter - buttonMargin,
                       height() - StartButton::diameter - buttonMargin);
    startButton_->raise();
}

QWidget* MyHomePage::MyHomePageState::buildTitleBar(const QString& title) {
    auto* bar = new QLabel(title, this);
    bar->setObjectName("titleBar");
    bar->setMinimumHeight(56);
    bar->setContentsMargins(16, 0, 16, 0);
    QFont font = bar->font();
    font.setPixelSize(20);
    bar->setFont(font);
    // The banner sets both its colours: the same blue on every desktop.
    QPalette colours = bar->palette();
    colours.setColor(QPalette::Window, window_colours::titleBannerBackground());
    colours.setColor(QPalette::WindowText, window_colours::titleBannerText());
    bar->setPalette(colours);
    bar->setAutoFillBackground(true);
    return bar;
}

QWidget* MyHomePage::MyHomePageState::buildFileLines() {
    auto* area = new QWidget(this);
    area->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    auto* lines = new QVBoxLayout(area);
    lines->setContentsMargins(0, 8, 0, 8);
    lines->setSpacing(0);
    lines->addStretch(1);
    // The texts come with the slips chosen (chooseSlips).
    // Reachable by Tab, and read out, so that a screen reader says what a press cleans.
    for (FileLine*& line : fileLines_) {
        line = new FileLine(area);
        lines->addWidget(line);
    }
    pairChooser_ = new QComboBox(area);
    pairChooser_->setObjectName("pairChooser");
    pairChooser_->setAccessibleName(tr("Slip pair to clean"));
    pairChooser_->setToolTip(tr("The folder holds several pairs; the newest comes first"));
    pairChooser_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    pairChooser_->setVisible(false);
    connect(pairChooser_, &QComboBox::activated, this, [this](int index) {
        if (!running_ && index >= 0 && static_cast<std::size_t>(index) < shown_.pairs.size()) {
            showSelection(
                slipsNamed(namedSlips_, shown_.pairs[static_cast<std::size_t>(index)].pair.name));
            showGuidance();
        }
    });
    auto* pairRow = new QHBoxLayout;
    pairRow->setContentsMargins(24, 0, 24, 4);
    pairRow->addStretch(1);
    pairRow->addWidget(pairChooser_);
    pairRow->addStretch(1);
    lines->insertLayout(1, pairRow);
    auto* choices = new QHBoxLayout;
    choices->setContentsMargins(24, 8, 24, 0);
    choices->setSpacing(8);
    choices->addStretch(1);
    chooseFolderButton_ = new QPushButton(tr("Choose folder…"), area);
    chooseFolderButton_->setToolTip(
        tr("Pick the folder that holds the done slip and the new slip"));
    chooseFolderButton_->setObjectName("chooseFolder");
    chooseSlipsButton_ = new QPushButton(tr("Choose slips…"), area);
    chooseSlipsButton_->setObjectName("chooseSlips");
    chooseSlipsButton_->setToolTip(tr("Pick the done slip and the new slip"));
    for (QPushButton* button : {chooseFolderButton_, chooseSlipsButton_}) {
        button->setAutoDefault(false);
        choices->addWidget(button);
    }
    choices->addStretch(1);
    lines->addLayout(choices);
    lines->addStretch(1);
    area->setMinimumHeight(area->minimumSizeHint().height());
    return area;
}

// The summary of the last press above its console lines; the round button's corner stays
// clear of both.
QWidget* MyHomePage::MyHomePageState::buildOutcomeArea() {
    outcomeArea_ = new QWidget(this);
    outcomeArea_->setObjectName("outcomePanel");
    outcomeArea_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    auto* column = new QVBoxLayout(outcomeArea_);
    column->setContentsMargins(24, 12, StartButton::diameter + 2 * buttonMargin, buttonMargin);
    summary_ = new SummaryPanel(outcomeArea_);
    column->addWidget(summary_);
    messages_ = new MessageList(outcomeArea_);
    messages_->setMinimumHeight(3 * fontMetrics().lineSpacing() + 8); // three rows
    messages_->setVisible(false); // until a press has printed something
    column->addWidget(messages_, 1);
    column->addStretch(0);
    return outcomeArea_;
}

// Before the first press: what the button does, or what is missing for it to work.
void MyHomePage::MyHomePageState::showGuidance() {
    const QString hint = !selectionProblem_.isEmpty() ? selectionProblem_
                         : namedSlips_.isEmpty()      ? missingAssetsHint()
                                                      : QString();
    const std::string weeks = slip_cleaning::weekMismatch(slips_.doneSlip, slips_.newSlip);
    if (hint.isEmpty() && !shown_.hasSlips) {
        summary_->showOutcome(Outcome::warning,
                              tr("There are no slips to clean: %1. Choose the folder that holds "
                                 "this week's slips, or the two slips.")
                                  .arg(shown_.noPair));
    } else if (hint.isEmpty() && !shown_.wrongPair.isEmpty()) {
        summary_->showOutcome(Outcome::failure,
                              tr("These slips are not a done slip and a new slip of one pair: "
                                 "%1. A press is refused; choose the two slips again.")
                                  .arg(shown_.wrongPair));
    } else if (hint.isEmpty() && shown_.cleanedAt) {
        const bool allCleaned = std::all_of(shown_.pairs.begin(), shown_.pairs.end(),
                                            [](const PairChoice& each) { return each.cleanedAt; });
        summary_->showOutcome(
            Outcome::warning,
            tr("These slips were cleaned already, %1, and none of the three files changed since: "
               "the cleaned slip is up to date, and a press cleans them once more.%2")
                .arg(shownTime(*shown_.cleanedAt),
                     allCleaned && !shown_.pairs.empty()
                         ? tr(" Every pair in this folder is cleaned: for next week's slips, "
                              "press \"Choose folder…\".")
                         : QString()));
    } else if (hint.isEmpty() && !weeks.empty()) {
        summary_->showOutcome(
            Outcome::warning,
            tr("Check the slips before you press: %1. Press the round + button, or Enter, to "
               "clean them all the same.")
                .arg(QString::fromStdString(weeks)));
    } else if (hint.isEmpty() && !shown_.copies.empty()) {
        QStringList copies;
        for (const std::filesystem::path& copy : shown_.copies) {
            copies << QString::fromStdString(copy.filename().string());
        }
        summary_->showOutcome(
            Outcome::warning,
            tr("Check the slips before you press: %1 looks like a copy of a slip of this pair, "
               "and is not read; the press cleans the new slip %2. Rename the files if the "
               "copy is the one to clean.")
                .arg(copies.join(QStringLiteral(", ")), shownName(slips_.newSlip)));
    } else if (hint.isEmpty()) {
        summary_->showOutcome(
            Outcome::ready,
            tr("Press the round + button, or Enter, to clean the new slip: the item groups that "
               "the done slip names are removed from it, and the result is written as the "
               "cleaned slip."));
    } else {
        summary_->showOutcome(Outcome::warning, hint);
    }
    fitOutcomeArea();
}

// Makes the outcome area's least height hold the whole summary as it wraps at the narrowest
// window, the list's few rows when it shows, and the round button's corner.
//
// The whole window must still fit its screen, at any scale: where it wouldn't, the summary's
// text gets the room there is, and scrolls.
void MyHomePage::MyHomePageState::fitOutcomeArea() {
    const QMargins margins = outcomeArea_->layout()->contentsMargins();
    const int narrowest = minimumSizeHint().width() - margins.left() - margins.right();
    const int listHeight = messages_->isVisibleTo(outcomeArea_)
                               ? outcomeArea_->layout()->spacing() + messages_->minimumHeight()
                               : 0;
    const int corner = StartButton::diameter + 2 * buttonMargin;
    summary_->setTextHeightLimit(0);
    const int needed =
        margins.top() + summary_->heightAtWidth(narrowest) + listHeight + margins.bottom();
    int room = needed;
    if (const QScreen* shownOn = screen()) {
        // What the rest of the window takes, and the desktop's frame around it.
        constexpr int frameAllowance = 48;
        room = shownOn->availableGeometry().height() - titleBar_->minimumSizeHint().height() -
               fileLinesArea_->minimumHeight() - frameAllowance;
    }
    if (needed > room) {
        // The text gets what the panel's margins and buttons leave of the room.
        const int panelRoom = room - margins.top() - margins.bottom() - listHeight;
        const int threeLines = 3 * fontMetrics().lineSpacing();
        summary_->setTextHeightLimit(std::max(threeLines, panelRoom));
        const int over = summary_->heightAtWidth(narrowest) - panelRoom;
        if (over > 0) {
            summary_->setTextHeightLimit(std::max(threeLines, panelRoom - over));
        }
    }
    outcomeArea_->setMinimumHeight(std::max(corner, std::min(needed, std::max(room, corner))));
}
