// The home screen's state: the window's content and the start action.
#include "my_home_page_state.hpp"

#include "file_line.hpp"
#include "help_boxes.hpp"
#include "message_list.hpp"
#include "message_saving.hpp"
#include "message_store.hpp"
#include "press.hpp"
#include "press_outcome.hpp"
#include "slip_choice_area.hpp"
#include "slip_chooser.hpp"
#include "slip_selection.hpp"
#include "start_button.hpp"
#include "summary_panel.hpp"
#include "undo_action.hpp"
#include "window_colours.hpp"

#include "slip_cleaning/slip_cleaning.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

using window_colours::Outcome;

namespace {

constexpr int buttonMargin = 16;

} // namespace

MyHomePage::MyHomePageState::MyHomePageState(const QString& title, const QStringList& slips,
                                             QWidget* parent)
    : QWidget(parent) {
    setObjectName("homeState");
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    titleBar_ = buildTitleBar(title);
    layout->addWidget(titleBar_);
    // The file lines are centred in the upper part; the outcome area below takes the rest.
    // Both parts are sized by their stretch alone, never by what they hold, so that the file
    // lines stay put whatever the summary says.
    choice_ = new SlipChoiceArea(slips, this);
    layout->addWidget(choice_, 2);
    layout->addWidget(buildOutcomeArea(), 5);

    startButton_ = new StartButton(this);
    connect(startButton_, &StartButton::clicked, this, [this] { onStart(); });
    press_ = new Press(this, summary_, messages_, startButton_,
                       QList<QWidget*>{startButton_, choice_->chooseFolderButton(),
                                       choice_->chooseSlipsButton(), choice_->pairChooser()});
    undo_ = new UndoAction(this, summary_, startButton_);
    choice_->setBusy([this] { return press_->running(); });
    connectKeys();
    connectParts();
    if (parent != nullptr) {
        parent->installEventFilter(this); // its close event
    }
    setFocusOrder();
    startButton_->setFocus();
    showGuidance();
}

void MyHomePage::MyHomePageState::onKeys(const QKeySequence& keys,
                                         const std::function<void()>& action) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, action);
}

void MyHomePage::MyHomePageState::connectKeys() {
    // Enter runs a press wherever the focus is, but on another button: the start button is
    // the window's default action.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        enter->setContext(Qt::WindowShortcut);
        enter->setAutoRepeat(false);
        connect(enter, &QShortcut::activated, this, [this] {
            // In the pair list, Enter picks the pair it shows and says so: choosing is not
            // pressing.
            if (QApplication::focusWidget() == choice_->pairChooser()) {
                announceChoice_ = true;
                showGuidance();
                return;
            }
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
    onKeys(QKeySequence::HelpContents, [this] { showHelp(this); });
    // Ctrl+W and Ctrl+Q on every desktop, whatever else its theme binds to closing.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_Q)}) {
        onKeys(keys, [this] { window()->close(); });
    }
    onKeys(QKeySequence(Qt::Key_Escape), [this] { press_->cancel(); });
}

void MyHomePage::MyHomePageState::connectParts() {
    connect(choice_, &SlipChoiceArea::choiceChanged, this, [this] {
        outcomeStands_ = false;
        showGuidance();
    });
    // The outcome of the last press or undo stays until the operator acts, or the slips
    // change: a caution that merely settled says nothing over it.
    connect(choice_, &SlipChoiceArea::cautionSettled, this, [this] {
        if (outcomeStands_) {
            offerUndoIfKept();
            fitOutcomeArea();
        } else {
            showGuidance();
        }
    });
    connect(choice_, &SlipChoiceArea::roomChanged, this, [this] { fitOutcomeArea(); });
    connect(choice_, &SlipChoiceArea::choiceTaken, press_, &Press::forgetMessages);
    // The slips chosen are said along with what the summary says of them next.
    connect(choice_, &SlipChoiceArea::choiceTaken, this, [this] {
        announceChoice_ = true;
        outcomeStands_ = false;
    });
    // Enter then presses, as the summary says, whatever was chosen.
    connect(choice_, &SlipChoiceArea::dialogClosed, this, [this] { startButton_->setFocus(); });
    connect(press_, &Press::textChanged, this, [this] { fitOutcomeArea(); });
    // What the press or the undo did to the folder (the pair is cleaned now, or back as it was).
    const auto lookAgain = [this] {
        outcomeStands_ = true;
        choice_->show(choice_->lookAgain());
        offerUndoIfKept();
        fitOutcomeArea();
    };
    connect(press_, &Press::outcomeShown, this, lookAgain);
    connect(undo_, &UndoAction::outcomeShown, this, lookAgain);
    connect(summary_->saveAsButton(), &QPushButton::clicked, this, [this] { onSaveAs(); });
    connect(summary_->saveMessagesButton(), &QPushButton::clicked, this, [this] {
        if (const MessageStore* lines = press_->lastMessages()) {
            saveMessages(this, startButton_, *lines, press_->pressedSlips(),
                         choice_->folderOfSlips());
        }
    });
    connect(summary_->cancelButton(), &QPushButton::clicked, press_, &Press::cancel);
    // Undo puts back what the last press over the slips shown replaced, whenever that is kept:
    // after a restart too. Ctrl+Z with nothing to undo says why.
    const auto undo = [this] {
        if (choice_->shown().hasSlips && !press_->running()) {
            if (undo_->undo(choice_->shown().slips.cleanedSlip, press_->pressedAt())) {
                press_->forgetPressTime();
            }
        }
    };
    connect(summary_->undoButton(), &QPushButton::clicked, this, undo);
    onKeys(QKeySequence::Undo, undo);
}

// Tab goes from the round button through the choice and the outcome to the file lines.
void MyHomePage::MyHomePageState::setFocusOrder() {
    const QList<QWidget*> order{startButton_,
                                choice_->chooseFolderButton(),
                                choice_->chooseSlipsButton(),
                                choice_->pairChooser(),
                                summary_->textWidget(),
                                summary_->cancelButton(),
                                summary_->openFolderButton(),
                                summary_->saveAsButton(),
                                summary_->undoButton(),
                                summary_->saveMessagesButton(),
                                messages_,
                                choice_->fileLine(0),
                                choice_->fileLine(1),
                                choice_->fileLine(2)};
    for (qsizetype k = 1; k < order.size(); ++k) {
        setTabOrder(order[k - 1], order[k]);
    }
}

// Files and links are let in, so that a drop the window can't take is answered in words.
void MyHomePage::MyHomePageState::dragEnterEvent(QDragEnterEvent* event) {
    if (!press_->running() && (!droppedSlips(event->mimeData()).isEmpty() ||
                               !whyDropNotTaken(event->mimeData()).isEmpty())) {
        event->acceptProposedAction();
    }
}

void MyHomePage::MyHomePageState::dropEvent(QDropEvent* event) {
    if (takeDropped(event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void MyHomePage::MyHomePageState::takeOpened(const QList<QUrl>& opened) {
    QMimeData data;
    data.setUrls(opened);
    takeDropped(&data);
}

bool MyHomePage::MyHomePageState::takeDropped(const QMimeData* data) {
    if (press_->running()) {
        return false;
    }
    const QStringList slips = droppedSlips(data);
    if (slips.isEmpty()) {
        if (const QString why = whyDropNotTaken(data); !why.isEmpty()) {
            summary_->showOutcome(Outcome::warning, why);
            fitOutcomeArea();
        }
        return false;
    }
    choice_->take(slips);
    return true;
}

// Back in the window, the operator may have saved this week's slips meanwhile.
void MyHomePage::MyHomePageState::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        choice_->refresh();
    }
}

void MyHomePage::MyHomePageState::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!announcedOnce_) {
        announcedOnce_ = true;
        // Which slips a press would clean, and what the summary says of them; where there are
        // none, what is missing.
        QTimer::singleShot(0, this, [this] {
            if (choice_->shown().hasSlips) {
                announceChosen(summary_->text());
            } else {
                summary_->announceAgain();
            }
        });
    }
}

void MyHomePage::MyHomePageState::announceChosen(const QString& said) {
    QStringList chosen;
    for (int k = 0; k < 3; ++k) {
        if (choice_->fileLine(k)->isVisibleTo(this)) {
            chosen << choice_->fileLine(k)->accessibleName();
        }
    }
    summary_->announce(tr("Chosen: %1. %2").arg(chosen.join(QStringLiteral("; ")), said));
}

// Asks where to write the cleaned slip instead, and presses again to write it there, with the
// same atomic write; the slips chosen stay as they are.
void MyHomePage::MyHomePageState::onSaveAs() {
    const QString start = QDir(QDir::homePath())
                              .filePath(QString::fromStdString(
                                  choice_->shown().slips.cleanedSlip.filename().string()));
    const QString target = slipChooser().saveAs(this, tr("Save the cleaned slip as"), start);
    startButton_->setFocus();
    if (target.isEmpty()) {
        return;
    }
    writeElsewhere_ = QFileInfo(target).absoluteFilePath();
    onStart();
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

int& MyHomePage::pressMoment() {
    static int moment = 600;
    return moment;
}

void MyHomePage::MyHomePageState::onStart() {
    if (press_->running()) {
        return;
    }
    // A double click, or Enter twice: one press.
    if (lastPress_.isValid() && lastPress_.elapsed() < MyHomePage::pressMoment()) {
        return;
    }
    // The folder changed what the lines show a moment ago: the operator may not have seen it.
    if (const qint64 since = choice_->sinceFolderChanged();
        since >= 0 && since < MyHomePage::pressMoment()) {
        summary_->showOutcome(
            Outcome::warning,
            tr("Nothing was cleaned: the slips shown changed a moment before the press (a slip "
               "saved, a pair added or removed). Look at the lines above; press again to clean "
               "what they show.\n%1")
                .arg(summary_->text()));
        fitOutcomeArea();
        return;
    }
    // The press cleans what the file lines show, and nothing else: where the folder changed
    // since they were shown, they show the new choice and the press waits for the next one.
    if (Selection now = choice_->lookAgain(); !now.sameChoiceAs(choice_->shown())) {
        choice_->show(std::move(now));
        showGuidance();
        summary_->showOutcome(
            summary_->outcome() == Outcome::failure ? Outcome::failure : Outcome::warning,
            tr("Nothing was cleaned: the slips changed since they were shown (a slip saved, a pair "
               "added or removed). The lines above show them as they are now; press again to "
               "clean those.\n%1")
                .arg(summary_->text()));
        fitOutcomeArea();
        return;
    }
    const Selection& shown = choice_->shown();
    PressedSlips pressed{shown.slips,
                         shown.hasSlips,
                         {},
                         choice_->named().isEmpty() ? missingAssetsHint() : QString()};
    // No pair: the press fails as a pass would, saying why, having read and written nothing.
    if (!shown.hasSlips) {
        pressed.refusal = shown.noPair.toStdString();
    }
    slip_cleaning::PressRequest request;
    if (!writeElsewhere_.isEmpty()) {
        // Chosen in a dialog that asked before it let a file be replaced.
        pressed.slips.cleanedSlip =
            slip_cleaning::utf8Path(QFile::encodeName(writeElsewhere_).toStdString());
        choice_->showWrittenAs(QStringLiteral("Write as: ") + shownName(pressed.slips.cleanedSlip));
        writeElsewhere_.clear();
        request.replaceConfirmed = true;
    }
    request.slips = pressed.slips;
    // Two slips that are no pair are refused by the press before anything is asked.
    if (pressed.refusal.empty() && shown.wrongPair.isEmpty() &&
        slip_cleaning::pressNeedsConfirmation(request)) {
        // Someone's work stands under the cleaned slip's name (a note added by hand, a slip
        // saved by another program): never replaced without a word. It is kept all the same.
        const QString cleaned = QDir::toNativeSeparators(QDir::current().absoluteFilePath(
            QString::fromStdString(pressed.slips.cleanedSlip.string())));
        request.replaceConfirmed = slipChooser().confirmReplace(
            this, tr("Replace the cleaned slip?"),
            tr("The cleaned slip \"%1\" was changed after a press wrote it, or was not written by "
               "a press (edited by hand, or saved by another program). Replace it with a newly "
               "cleaned slip? The one there now is kept: Undo brings it back.")
                .arg(cleaned));
        startButton_->setFocus();
        if (!request.replaceConfirmed) {
            const ShownOutcome kept = keptOutcome(pressed.slips.cleanedSlip);
            summary_->showOutcome(kept.outcome, kept.text);
            fitOutcomeArea();
            return;
        }
    }
    lastPress_.start();
    press_->start(pressed, request);
}

void MyHomePage::MyHomePageState::setPressRunner(PressRunner runner) {
    press_->setRunner(std::move(runner));
}

bool MyHomePage::MyHomePageState::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && event->type() == QEvent::Close && press_->running()) {
        // Stopped first, within a moment; the window closes once the pass has ended.
        press_->closeWhenStopped();
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Before the first press: what the button does, or what is missing for it to work.
void MyHomePage::MyHomePageState::showGuidance() {
    const Selection& shown = choice_->shown();
    const QString hint = !shown.problem.isEmpty()     ? shown.problem
                         : choice_->named().isEmpty() ? missingAssetsHint()
                                                      : QString();
    const ShownOutcome guidance = guidanceFor(shown, hint);
    summary_->showOutcome(guidance.outcome, guidance.text);
    if (announceChoice_) {
        announceChoice_ = false;
        announceChosen(guidance.text);
    }
    offerUndoIfKept();
    fitOutcomeArea();
}

void MyHomePage::MyHomePageState::offerUndoIfKept() {
    const Selection& shown = choice_->shown();
    if (!press_->running() && shown.hasSlips &&
        slip_cleaning::canUndoLastPass(shown.slips.cleanedSlip)) {
        summary_->offerUndo();
    }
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
               choice_->minimumHeight() - frameAllowance;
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
