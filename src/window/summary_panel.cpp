// The summary of the last press.
#include "summary_panel.hpp"

#include "summary_text.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

using window_colours::Outcome;

namespace {

// In logical pixels. The coordinates in outcomeBadge are written out for a badge of 40, centred on
// 20, so another size needs them redrawn; the height calculation reserves the same width beside
// the text.
constexpr int badgeSize = 40;
// Painted at the left edge by paintEvent and added to the row's left margin, which becomes 4 + 8 =
// 12, so that no child covers the stripe.
constexpr int stripeWidth = 4;

// A disc that says the outcome without words: dots, a tick, an exclamation mark, a cross; a
// ring with an "i" before the first press.
QPixmap outcomeBadge(Outcome outcome, const window_colours::OutcomeColours& colours,
                     qreal pixelRatio) {
    // The pixmap is made in device pixels and then told its ratio, so the painting below stays in
    // logical units: at a ratio of 2 it holds 80 by 80 pixels, and (20, 20) is still the centre.
    QPixmap pixmap(QSize(badgeSize, badgeSize) * pixelRatio);
    pixmap.setDevicePixelRatio(pixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (outcome == Outcome::ready) {
        // A ring with an "i": information, drawn unlike the round start button (a filled disc
        // with a "+"), so that nobody takes it for a second button.
        painter.setPen(QPen(colours.accent, 3));
        painter.setBrush(Qt::NoBrush);
        // The pen of 3 straddles this outline, so the ring reaches from 3.5 - 1.5 = 2 to 36.5 +
        // 1.5 = 38, the same extent as the filled disc of the other outcomes.
        painter.drawEllipse(QRectF(3.5, 3.5, 33, 33));
        painter.setPen(QPen(colours.accent, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPoint(20, 12);
        painter.drawLine(20, 19, 20, 28);
        return pixmap;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.accent);
    painter.drawEllipse(2, 2, 36, 36);
    // The round cap turns each drawPoint below into a dot 4.5 across; the dots of a running pass
    // and of the exclamation mark rely on it.
    painter.setPen(QPen(colours.glyph, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (outcome) {
    case Outcome::ready:
        break; // drawn above
    case Outcome::running:
        painter.drawPoint(12, 20);
        painter.drawPoint(20, 20);
        painter.drawPoint(28, 20);
        break;
    case Outcome::success: {
        QPainterPath tick;
        tick.moveTo(11, 21);
        tick.lineTo(17, 27);
        tick.lineTo(29, 14);
        painter.drawPath(tick);
        break;
    }
    case Outcome::warning:
        painter.drawLine(20, 10, 20, 23);
        painter.drawPoint(20, 30);
        break;
    case Outcome::failure:
        painter.drawLine(13, 13, 27, 27);
        painter.drawLine(27, 13, 13, 27);
        break;
    }
    return pixmap;
}

// Says each outcome to assistive technology: an alert whose name is the outcome, shown afresh
// for each, which AT-SPI passes on as a name change and a "showing" state of an alert (Qt 6.4
// passes no alert events on), and where Qt has them, an announcement as well. It takes no room
// and no focus.
class OutcomeAnnouncer : public QWidget {
  public:
    explicit OutcomeAnnouncer(QWidget* parent) : QWidget(parent) {
        setObjectName("outcomeAnnouncement");
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(1, 1);
        // A static local is initialised once, so the factory is installed with the first announcer
        // and not again for later ones.
        static const bool factoryInstalled = [] {
            QAccessible::installFactory([](const QString&, QObject* object) {
                // The class has no Q_OBJECT macro, so qobject_cast can't be used on it and
                // dynamic_cast does the telling apart. For any other object the factory returns
                // null, which leaves it to Qt's other factories.
                auto* announcer = dynamic_cast<OutcomeAnnouncer*>(object);
                return announcer != nullptr
                           ? static_cast<QAccessibleInterface*>(
                                 new QAccessibleWidget(announcer, QAccessible::AlertMessage))
                           : nullptr;
            });
            return true;
        }();
        (void)factoryInstalled;
    }

    void announce(const QString& text) {
        // The order matters: the name is changed while the widget is hidden, so that show()
        // presents an alert that already carries the new words. Hiding first also makes a repeat
        // of the same text a fresh showing, where setting an equal name alone would change
        // nothing.
        hide();
        setAccessibleName(text);
        show();
        QAccessibleEvent alert(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        QAccessibleAnnouncementEvent announcement(this, text);
        // Assertive asks the screen reader to say this at once, ahead of what it is reading.
        announcement.setPoliteness(QAccessible::AnnouncementPoliteness::Assertive);
        QAccessible::updateAccessibility(&announcement);
#endif
    }
};

} // namespace

// Builds every part once, with the optional ones hidden; later calls only show, hide and refill
// them. Only the folder button is connected here, while the other buttons are handed out through
// getters. The colours come last, because applyColours needs both the text and the badge to exist.
SummaryPanel::SummaryPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("summaryFrame");
    setAccessibleName(tr("Outcome"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(stripeWidth + 8, 6, 8, 6);
    badge_ = new QLabel(this);
    badge_->setObjectName("outcomeBadge");
    badge_->setFixedSize(badgeSize, badgeSize);
    row->addWidget(badge_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    text_ = new SummaryText(this);
    text_->installEventFilter(this); // to show where the keyboard focus is
    column->addWidget(text_);
    // The buttons an outcome offers: hidden until it does, never Enter's default.
    const auto offered = [this](const QString& text, const char* name, const QString& description,
                                const QString& tip = {}) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(name);
        button->setAccessibleDescription(description);
        button->setToolTip(tip);
        button->setAutoDefault(false);
        // Hidden explicitly, so that isHidden() tells offered from not offered even while the
        // panel itself is not on the screen.
        button->setVisible(false);
        return button;
    };
    openFolder_ = offered(tr("&Open folder"), "openFolder",
                          tr("Opens the folder of the cleaned slip in the file manager"));
    connect(openFolder_, &QPushButton::clicked, this, [this] { openFolder(); });
    saveAs_ = offered(tr("Save the cleaned slip &as…"), "saveAs",
                      tr("Writes the cleaned slip to a file of your choice, since its own folder "
                         "can't be written"));
    undo_ = offered(tr("&Undo"), "undoPress",
                    tr("Puts back the cleaned slip that this press replaced (Ctrl+Z)"),
                    tr("Put back the earlier cleaned slip (Ctrl+Z)"));
    saveMessages_ = offered(tr("Save &messages…"), "saveMessages",
                            tr("Writes all of the press's messages to a file"));
    cancel_ = offered(
        tr("&Cancel"), "cancelPass",
        tr("Stops the pass; nothing is written and the earlier cleaned slip stays as it was"),
        tr("Stop the pass (Esc)"));
    progress_ = new QProgressBar(this);
    progress_->setObjectName("passProgress");
    progress_->setAccessibleName(tr("Progress of the pass"));
    // In thousandths, the unit showProgress is given.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setVisible(false);
    column->addWidget(progress_);
    // Kept out of the layouts and placed by hand, so it takes no space in the row or column.
    announcer_ = new OutcomeAnnouncer(this);
    announcer_->move(0, 0);
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->addWidget(cancel_);
    actions->addWidget(openFolder_);
    actions->addWidget(saveAs_);
    actions->addWidget(undo_);
    actions->addWidget(saveMessages_);
    actions->addStretch(1);
    column->addLayout(actions);
    row->addLayout(column, 1);
    // The height is not for the layout to stretch or squeeze: it follows from the width through
    // heightForWidth, as the text wraps.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    applyColours();
}

// The height is worked out for the present width, so whatever changes the text or shows a part
// must call updateGeometry() to have the layout ask again.
QSize SummaryPanel::sizeHint() const {
    return {QWidget::sizeHint().width(), heightAtWidth(width())};
}

// Resets the panel for a new outcome. It hides the offered buttons, so offerSaveAs, offerUndo and
// offerSaveMessages take effect only when called after it. An outcome of running or ready is shown
// but not announced.
void SummaryPanel::showOutcome(Outcome outcome, const QString& text, const QString& folder) {
    outcome_ = outcome;
    folder_ = folder;
    text_->setText(text);
    text_->setProperty("outcome", static_cast<int>(outcome));
    openFolder_->setVisible(!folder.isEmpty());
    saveAs_->setVisible(false);       // offered again by offerSaveAs where it helps
    undo_->setVisible(false);         // and by offerUndo
    saveMessages_->setVisible(false); // and by offerSaveMessages
    const bool running = outcome == Outcome::running;
    cancel_->setVisible(running);
    progress_->setVisible(running);
    progress_->setValue(0);
    // No tenth equals -1, so the first showProgress of a pass updates the accessible text even at
    // 0 per mille.
    spokenTenth_ = -1;
    // Reads outcome_, which therefore has to be set before this call; it also redraws the badge.
    applyColours();
    badge_->setAccessibleName(outcomeWord(outcome));
    text_->setAccessibleName(text);
    setAccessibleDescription(outcomeWord(outcome) + QStringLiteral(": ") + text);
    if (outcome != Outcome::running && outcome != Outcome::ready) {
        // The member is a plain QWidget pointer because the announcer's class is local to this
        // source file. The cast holds as the constructor puts nothing else there.
        static_cast<OutcomeAnnouncer*>(announcer_)
            ->announce(outcomeWord(outcome) + QStringLiteral(": ") + text);
    }
    updateGeometry();
}

// Leaves the outcome, text and badge as they are; only announcement() changes with it.
void SummaryPanel::announce(const QString& words) {
    static_cast<OutcomeAnnouncer*>(announcer_)->announce(words);
}

// Puts the words together again from the stored outcome and the text now shown, and says nothing
// for running or ready, as showOutcome does.
void SummaryPanel::announceAgain() {
    if (outcome_ != Outcome::running && outcome_ != Outcome::ready) {
        static_cast<OutcomeAnnouncer*>(announcer_)
            ->announce(outcomeWord(outcome_) + QStringLiteral(": ") + text());
    }
}

void SummaryPanel::showProgress(const QString& text, int perMille) {
    // Calls that only move the bar skip the new text and the layout pass it would cause.
    if (text_->text() != text) {
        text_->setText(text);
        updateGeometry(); // "about 12 s left" may take a line more
    }
    // What a screen reader reads of it follows the progress every tenth, not every moment.
    if (const int tenth = perMille / 100; tenth != spokenTenth_) {
        spokenTenth_ = tenth;
        text_->setAccessibleName(text);
        setAccessibleDescription(text);
    }
    progress_->setValue(perMille);
}

QPushButton* SummaryPanel::cancelButton() const {
    return cancel_;
}

QProgressBar* SummaryPanel::progressBar() const {
    return progress_;
}

void SummaryPanel::offerSaveMessages() {
    saveMessages_->setVisible(true);
    updateGeometry();
}

QPushButton* SummaryPanel::saveMessagesButton() const {
    return saveMessages_;
}

// The announcer's accessible name doubles as the record of what was last said; it is empty until
// the first announcement.
QString SummaryPanel::announcement() const {
    return announcer_->accessibleName();
}

QString SummaryPanel::text() const {
    return text_->text();
}

QWidget* SummaryPanel::textWidget() const {
    return text_;
}

QWidget* SummaryPanel::openFolderButton() const {
    return openFolder_;
}

void SummaryPanel::setTextHeightLimit(int limit) {
    text_->setHeightLimit(limit);
    updateGeometry();
}

QPushButton* SummaryPanel::saveAsButton() const {
    return saveAs_;
}

QPushButton* SummaryPanel::undoButton() const {
    return undo_;
}

void SummaryPanel::offerUndo() {
    undo_->setVisible(true);
    updateGeometry();
}

void SummaryPanel::offerSaveAs() {
    saveAs_->setVisible(true);
    updateGeometry();
}

// Mirrors by hand the layout made in the constructor: the badge beside a column of text, progress
// bar and buttons. A change to that layout has to be repeated here.
int SummaryPanel::heightAtWidth(int width) const {
    const QMargins margins = layout()->contentsMargins();
    // What the margins, the badge and the gap leave for the text: at a width of 300 and a spacing
    // of 6, 300 - 12 - 8 - 40 - 6 = 234.
    const int textWidth =
        width - margins.left() - margins.right() - badgeSize - layout()->spacing();
    // A panel narrower than its margins and badge would give a width of zero or less, so at least
    // 1 is passed on.
    int column = text_->shownHeightForWidth(std::max(1, textWidth));
    int buttons = 0;
    for (const QWidget* button : {openFolder_, saveAs_, saveMessages_, cancel_}) {
        if (!button->isHidden()) {
            buttons = std::max(buttons, button->sizeHint().height());
        }
    }
    if (buttons > 0) {
        column += buttons + layout()->spacing();
    }
    // isHidden() rather than !isVisible(): a child of a window not yet shown is not visible, yet
    // its height must already count.
    if (!progress_->isHidden()) {
        column += progress_->sizeHint().height() + layout()->spacing();
    }
    // A single line of text can be lower than the badge, which then sets the height.
    return std::max(badgeSize, column) + margins.top() + margins.bottom();
}

QString SummaryPanel::outcomeWord(Outcome outcome) {
    switch (outcome) {
    case Outcome::ready:
        return tr("Ready to start");
    case Outcome::running:
        return tr("Cleaning");
    case Outcome::success:
        return tr("Cleaned");
    case Outcome::warning:
        return tr("Warning");
    case Outcome::failure:
        return tr("Error");
    }
    // Reached only by a value outside the enumeration; each named outcome returns above.
    return {};
}

void SummaryPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colours_.background);
    painter.fillRect(QRect(0, 0, stripeWidth, height()), colours_.accent);
    if (text_->hasFocus()) {
        // The text draws no frame of its own: a ring around it shows the keyboard focus.
        painter.setPen(
            QPen(window_colours::withContrast(palette().color(QPalette::Highlight),
                                              colours_.background, window_colours::markContrast),
                 2));
        // The outline runs just outside the text widget, in the panel's own margin and spacing: a
        // child paints over its parent, so a ring inside the text's area would be covered.
        painter.drawRect(text_->geometry().adjusted(-2, -2, 1, 1));
    }
}

bool SummaryPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == text_ &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // The ring belongs to the panel's painting, so a focus change in the text must repaint the
        // panel as well.
        update();
    }
    // Passes the event on rather than consuming it, so the text still handles its own focus.
    return QWidget::eventFilter(watched, event);
}

void SummaryPanel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        applyColours();
    }
    QWidget::changeEvent(event);
}

// Derives everything coloured from outcome_ and the palette, so it has to run after a change of
// either. It sets the text's palette and not the panel's own, so it does not set off changeEvent
// here again.
void SummaryPanel::applyColours() {
    colours_ = window_colours::outcomeColours(outcome_, palette());
    QPalette textPalette = text_->palette();
    textPalette.setColor(QPalette::Text, colours_.text);
    // The same background that paintEvent fills the panel with, so the text shows no box of its
    // own.
    textPalette.setColor(QPalette::Base, colours_.background);
    text_->setPalette(textPalette);
    badge_->setPixmap(outcomeBadge(outcome_, colours_, devicePixelRatioF()));
    update();
}

void SummaryPanel::openFolder() {
    // fromLocalFile takes the folder as a plain path, so a "#" or "%" in its name is not read as
    // part of a URL's syntax.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder_))) {
        // Added below the outcome's text instead of replacing it, so the result of the press stays
        // readable.
        text_->setText(text() + QLatin1Char('\n') +
                       tr("No file manager could open %1.").arg(QDir::toNativeSeparators(folder_)));
    }
}
