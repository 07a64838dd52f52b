// The home screen's state: the window's content and the start action.
#include "my_home_page_state.hpp"

#include "message_list.hpp"
#include "message_list_model.hpp"
#include "message_store.hpp"
#include "slip_chooser.hpp"
#include "start_button.hpp"
#include "summary_panel.hpp"
#include "window_colours.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

using window_colours::Outcome;

namespace {

constexpr int buttonMargin = 16;

QString fileNameOf(const char* path) {
    return QFileInfo(QString::fromUtf8(path)).fileName();
}

// Started from a desktop menu, the program runs in a folder that holds no slips: what to do
// about it, or "" when the assets folder is there.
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

struct Selection {
    slip_cleaning::SlipPaths slips;
    QString problem; // why the named slips can't be used, or ""
};

// What the command line names: nothing (the slips in assets/ of the working folder), a
// folder, one slip of a pair named by the scheme, or a done and a new slip (in either order
// where their names tell which is which).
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

// A count as the operator's language writes numbers: "430,407" or "430.407".
QString grouped(std::size_t count) {
    return QLocale().toString(static_cast<qulonglong>(count));
}

// How the file lines name a slip: as given when relative (the fixed names read "assets/…"),
// relative to the working folder when inside it, otherwise by its full path.
QString shownName(const std::filesystem::path& path) {
    const QString text = QString::fromStdString(path.string());
    if (path.is_relative()) {
        return QDir::fromNativeSeparators(text);
    }
    const QString inside = QDir::current().relativeFilePath(text);
    return inside.startsWith(QStringLiteral("..")) ? QDir::toNativeSeparators(text) : inside;
}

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
        rememberSlips(namedSlips_);
    }
    // Started without slips where there is no assets folder (from the desktop menu, say):
    // where the operator last worked, if it is still there.
    if (namedSlips_.isEmpty() && !QDir::current().exists(QStringLiteral("assets"))) {
        const QStringList remembered = rememberedSlips();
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
    setTabOrder(chooseSlipsButton_, summary_->textWidget());
    setTabOrder(summary_->textWidget(), summary_->cancelButton());
    setTabOrder(summary_->cancelButton(), summary_->openFolderButton());
    setTabOrder(summary_->openFolderButton(), summary_->saveAsButton());
    setTabOrder(summary_->saveAsButton(), summary_->saveMessagesButton());
    setTabOrder(summary_->saveMessagesButton(), messages_);
    startButton_->setFocus();

    chooseSlips();
    showGuidance();
}

namespace {

// What a drop names: one folder, or one or two files, all on this machine; nothing otherwise.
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

} // namespace

void MyHomePage::MyHomePageState::dragEnterEvent(QDragEnterEvent* event) {
    if (!running_ && !droppedSlips(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void MyHomePage::MyHomePageState::dropEvent(QDropEvent* event) {
    const QStringList slips = droppedSlips(event->mimeData());
    if (running_ || slips.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    takeChoice(slips);
}

// Back in the window, the operator may have saved this week's slips meanwhile.
void MyHomePage::MyHomePageState::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !running_) {
        chooseSlips();
    }
}

// Asks where to write the cleaned slip instead, and presses again to write it there, with the
// same atomic write; the slips chosen stay as they are.
void MyHomePage::MyHomePageState::onSaveAs() {
    const QString start =
        QDir(QDir::homePath())
            .filePath(QString::fromStdString(slips_.cleanedSlip.filename().string()));
    const QString target = slipChooser().saveAs(this, tr("Save the cleaned slip as"), start);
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
    return QFileInfo(QString::fromStdString(slips_.newSlip.string())).absolutePath();
}

void MyHomePage::MyHomePageState::onChooseFolder() {
    const QString folder =
        slipChooser().folder(this, tr("Choose the folder that holds the slips"), folderOfSlips());
    if (!folder.isEmpty()) {
        takeChoice({folder});
    }
}

void MyHomePage::MyHomePageState::onChooseSlips() {
    const QStringList slips =
        slipChooser().slips(this, tr("Choose the done slip and the new slip"), folderOfSlips());
    if (!slips.isEmpty()) {
        takeChoice(slips);
    }
}

// The choice is kept for the next start, and shown in the file lines at once.
void MyHomePage::MyHomePageState::takeChoice(const QStringList& chosen) {
    namedSlips_.clear();
    for (const QString& path : chosen) {
        namedSlips_ << QFileInfo(path).absoluteFilePath();
    }
    rememberSlips(namedSlips_);
    chooseSlips();
    showGuidance();
}

void MyHomePage::MyHomePageState::chooseSlips() {
    Selection selection = slipsNamed(namedSlips_);
    slips_ = std::move(selection.slips);
    selectionProblem_ = std::move(selection.problem);
    const QString texts[] = {QStringLiteral("GTIN entries source : ") + shownName(slips_.doneSlip),
                             QStringLiteral("Remove entries from: ") + shownName(slips_.newSlip),
                             QStringLiteral("Write as: ") + shownName(slips_.cleanedSlip)};
    for (int k = 0; k < 3; ++k) {
        if (fileLines_[k] != nullptr) {
            fileLines_[k]->setText(texts[k]);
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
    for (QLabel*& line : fileLines_) {
        line = new QLabel(area);
        line->setObjectName("fileLine");
        line->setAlignment(Qt::AlignHCenter);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->setContentsMargins(24, 2, 24, 2);
        lines->addWidget(line);
    }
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
    if (hint.isEmpty() && !weeks.empty()) {
        summary_->showOutcome(
            Outcome::warning,
            tr("Check the slips before you press: %1. Press the round + button, or Enter, to "
               "clean them all the same.")
                .arg(QString::fromStdString(weeks)));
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

// Every press runs through here. One press runs one pass, on a thread of its own: presses
// made while it runs are dropped, not run afterwards. Whatever the pass raises is reported as
// one line, and the window stays as usable as before; no exception reaches Qt's event loop.
void MyHomePage::MyHomePageState::handlePress() {
    if (running_) {
        return;
    }
    chooseSlips(); // the press cleans what the file lines show
    if (!writeElsewhere_.isEmpty()) {
        slips_.cleanedSlip =
            std::filesystem::path(QFile::encodeName(writeElsewhere_).toStdString());
        fileLines_[2]->setText(QStringLiteral("Write as: ") + shownName(slips_.cleanedSlip));
        writeElsewhere_.clear();
    }
    running_ = true;
    // The time and the number of the press, so that a second press visibly answers too.
    pressedAt_ = tr("%1, press %2")
                     .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")))
                     .arg(++presses_);
    summary_->showOutcome(Outcome::running, tr("%1 · Cleaning the slips…").arg(pressedAt_));
    // The focus goes to Cancel, not to whatever follows a disabled button.
    // (The window's focus widget, whether or not the window is active.)
    const QWidget* focused = window()->focusWidget();
    if (focused == nullptr || focused == startButton_ || focused == chooseFolderButton_ ||
        focused == chooseSlipsButton_) {
        summary_->cancelButton()->setFocus();
    }
    for (QWidget* button :
         std::initializer_list<QWidget*>{startButton_, chooseFolderButton_, chooseSlipsButton_}) {
        button->setEnabled(false);
    }
    messages_->messages().setLines({});
    messages_->setVisible(true);
    fitOutcomeArea();
    messageStore_ = std::make_shared<MessageStore>(shownMessageLimit());
    passClock_.start();
    progressTimer_->start();
    run_ = std::make_unique<PassRun>(
        this,
        [slips = slips_](const slip_cleaning::ConsolePrinter& print,
                         slip_cleaning::PassControl& control) {
            return onStart(slips, print, control);
        },
        messageStore_, [this](const PassRun::Outcome& outcome) { finishPress(outcome); });
}

// Asks the running pass to stop; its outcome says when it has.
void MyHomePage::MyHomePageState::cancelPress() {
    if (!running_ || run_->cancelRequested()) {
        return;
    }
    run_->cancel();
    summary_->showProgress(tr("%1 · Cancelling…").arg(pressedAt_),
                           summary_->progressBar()->value());
}

// The stage and how far the pass is, and once it has run two seconds, the time left.
void MyHomePage::MyHomePageState::showProgress() {
    if (!running_) {
        return;
    }
    takeMessages();
    if (run_->cancelRequested()) {
        return;
    }
    const slip_cleaning::PassProgress progress = run_->progress();
    QString text =
        tr("%1 · %2… %3%")
            .arg(pressedAt_, QString::fromUtf8(slip_cleaning::stageWords(progress.stage)))
            .arg(progress.perMille / 10);
    const qint64 elapsed = passClock_.elapsed();
    if (elapsed >= 2000 && progress.perMille >= 20) {
        const qint64 left = elapsed * (1000 - progress.perMille) / progress.perMille / 1000;
        text += left >= 90 ? tr(" · about %1 min left").arg((left + 30) / 60)
                           : tr(" · about %1 s left").arg(std::max<qint64>(1, left));
    }
    summary_->showProgress(text, progress.perMille);
}

// The lines printed since the last look go into the list; the list follows them while it is
// scrolled to its end.
void MyHomePage::MyHomePageState::takeMessages() {
    std::vector<std::u16string> lines = messageStore_->takeShown();
    if (lines.empty()) {
        return;
    }
    const QScrollBar* bar = messages_->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    messages_->messages().appendLines(std::move(lines));
    if (atEnd) {
        messages_->scrollToBottom();
    }
}

void MyHomePage::MyHomePageState::finishPress(const PassRun::Outcome& outcome) {
    if (!running_) {
        return;
    }
    progressTimer_->stop();
    takeMessages();
    if (const std::size_t leftOut = messageStore_->leftOut(); leftOut > 0) {
        std::vector<std::u16string> rest{
            tr("… %1 more lines are not shown here; \"Save messages…\" saves them all")
                .arg(grouped(leftOut))
                .toStdU16String()};
        for (std::u16string& line : messageStore_->tail()) {
            rest.push_back(std::move(line));
        }
        messages_->messages().appendLines(std::move(rest));
    }
    messages_->scrollToBottom();
    const bool hadFocus =
        window()->focusWidget() == summary_->cancelButton() || window()->focusWidget() == nullptr;
    for (QWidget* button :
         std::initializer_list<QWidget*>{startButton_, chooseFolderButton_, chooseSlipsButton_}) {
        button->setEnabled(true);
    }
    // The focus is back before the outcome is announced, so that the outcome is the last
    // thing a screen reader says.
    if (hadFocus) {
        startButton_->setFocus();
    }
    run_.reset();
    running_ = false;
    try {
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
        if (outcome.result->outcome == slip_cleaning::PassOutcome::cancelled) {
            const QString cleaned = QDir::toNativeSeparators(QDir::current().absoluteFilePath(
                QString::fromStdString(outcome.result->cleanedSlip.string())));
            summary_->showOutcome(
                Outcome::warning,
                QFileInfo::exists(cleaned)
                    ? tr("%1 · Cancelled: nothing was written; the earlier cleaned slip %2 is "
                         "unchanged.")
                          .arg(pressedAt_, cleaned)
                    : tr("%1 · Cancelled: nothing was written; there is no cleaned slip from an "
                         "earlier press.")
                          .arg(pressedAt_));
        } else {
            showWritten(pressedAt_, *outcome.result);
        }
    } catch (const slip_cleaning::ReplacedWithoutFolderSync& error) {
        summary_->showOutcome(
            Outcome::warning,
            tr("%1 · Warning: the cleaned slip was written, but may not be safe on the disk "
               "yet: %2. Press again to write it once more.")
                .arg(pressedAt_, QString::fromUtf8(error.what())));
    } catch (const std::system_error& error) {
        showFailure(pressedAt_, QString::fromUtf8(error.what()));
        // The cleaned slip may not be written where it belongs (a folder or a file that can't
        // be written, a read-only disk): it can be written elsewhere.
        const std::error_code code = error.code();
        const bool refused = code == std::errc::permission_denied ||
                             code == std::errc::operation_not_permitted ||
                             code == std::errc::read_only_file_system;
        if (refused && std::string_view(error.what()).starts_with("cannot write file '")) {
            summary_->offerSaveAs();
        }
    } catch (const std::exception& error) {
        showFailure(pressedAt_, QString::fromUtf8(error.what()));
    } catch (...) {
        showFailure(pressedAt_, tr("an unknown failure ended the pass"));
    }
    if (messageStore_->total() > 0) {
        summary_->offerSaveMessages();
    }
    fitOutcomeArea();
    if (closeAfterPass_) {
        window()->close();
    }
}

// Writes all of the last press's lines to a file of the operator's choice, whole or not at all.
void MyHomePage::MyHomePageState::onSaveMessages() {
    if (running_ || !messageStore_) {
        return;
    }
    const QString start = QDir(folderOfSlips()).filePath(tr("slip cleaner messages.txt"));
    const QString target = slipChooser().saveAs(this, tr("Save the messages as"), start);
    if (target.isEmpty()) {
        return;
    }
    QSaveFile file(target);
    const bool saved = file.open(QIODevice::WriteOnly) &&
                       messageStore_->writeAll([&](std::string_view piece) {
                           return file.write(piece.data(), static_cast<qint64>(piece.size())) ==
                                  static_cast<qint64>(piece.size());
                       }) &&
                       file.commit();
    if (!saved) {
        const QString reason = file.errorString();
        file.cancelWriting();
        QMessageBox::warning(this, tr("Save messages"),
                             tr("The messages could not be saved to %1: %2")
                                 .arg(QDir::toNativeSeparators(target), reason));
    }
}

bool MyHomePage::MyHomePageState::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && event->type() == QEvent::Close && running_) {
        // Stopped first, within a moment; the window closes once the pass has ended.
        closeAfterPass_ = true;
        cancelPress();
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

MyHomePage::MyHomePageState::~MyHomePageState() {
    run_.reset(); // stops the pass and waits for it, before the widgets it reports to go
}

void MyHomePage::MyHomePageState::showWritten(const QString& pressedAt,
                                              const slip_cleaning::PassResult& result) {
    const slip_cleaning::RemovalCounts& counts = result.counts;
    const QString written =
        QDir::toNativeSeparators(QString::fromStdString(result.cleanedSlip.string()));
    const QString folder =
        QDir::toNativeSeparators(QString::fromStdString(result.cleanedSlip.parent_path().string()));
    const slip_cleaning::PassVerdict verdict = slip_cleaning::verdictOf(result);
    if (verdict == slip_cleaning::PassVerdict::namesNoItems ||
        verdict == slip_cleaning::PassVerdict::noneFound) {
        const slip_cleaning::NothingRemoved nothing = slip_cleaning::nothingRemoved(
            counts, [](std::size_t count) { return grouped(count).toStdString(); });
        summary_->showOutcome(
            Outcome::warning,
            tr("%1 · Warning: %2, so nothing was removed: the cleaned slip, written to %3, holds "
               "the new slip unchanged. %4")
                .arg(pressedAt, QString::fromStdString(nothing.why), written,
                     QString::fromStdString(nothing.check)),
            folder);
        return;
    }
    const QString removed = tr("%1 · Removed %2 · %3 not found · written to %4")
                                .arg(pressedAt,
                                     counts.removedGroups == 1
                                         ? tr("1 item group")
                                         : tr("%1 item groups").arg(grouped(counts.removedGroups)),
                                     grouped(counts.notFound), written);
    // Items were removed, but the names say the slips are of different weeks.
    if (const std::string weeks = slip_cleaning::weekMismatch(slips_.doneSlip, slips_.newSlip);
        !weeks.empty()) {
        summary_->showOutcome(Outcome::warning,
                              removed + tr(" · Warning: %1. Is the done slip of the same week "
                                           "as the new slip?")
                                            .arg(QString::fromStdString(weeks)),
                              folder);
        return;
    }
    summary_->showOutcome(Outcome::success, removed, folder);
}

void MyHomePage::MyHomePageState::showFailure(const QString& pressedAt, const QString& what) {
    const QString cleaned = QDir::toNativeSeparators(
        QDir::current().absoluteFilePath(QString::fromStdString(slips_.cleanedSlip.string())));
    const QString earlier =
        QFileInfo::exists(cleaned)
            ? tr("The earlier cleaned slip %1 is still there, unchanged.").arg(cleaned)
            : tr("There is no cleaned slip from an earlier press.");
    QString text = tr("%1 · Nothing was written: %2. %3").arg(pressedAt, what, earlier);
    if (const QString hint = namedSlips_.isEmpty() ? missingAssetsHint() : QString();
        !hint.isEmpty()) {
        text += QLatin1Char('\n') + hint;
    }
    summary_->showOutcome(Outcome::failure, text);
}

slip_cleaning::PassResult
MyHomePage::MyHomePageState::onStart(const slip_cleaning::SlipPaths& slips,
                                     const slip_cleaning::ConsolePrinter& print,
                                     slip_cleaning::PassControl& control) {
    return slipPass()(slips, print, control);
}
