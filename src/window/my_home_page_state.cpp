// The home screen's state: the window's content and the start action.
#include "my_home_page_state.hpp"

#include "message_list.hpp"
#include "message_list_model.hpp"
#include "start_button.hpp"
#include "summary_panel.hpp"
#include "window_colours.hpp"

#include "slip_cleaning/file_io.hpp"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QResizeEvent>
#include <QShortcut>
#include <QTime>
#include <QVBoxLayout>

#include <exception>
#include <string>
#include <vector>

using window_colours::Outcome;

namespace {

constexpr int buttonMargin = 16;

// The path under the working folder; never raises, even if that folder is gone.
QString fullPath(const char* path) {
    return QDir::toNativeSeparators(QDir::current().absoluteFilePath(QString::fromUtf8(path)));
}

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
                       "Make the folder %2 and put the done slip \"%3\" and the new slip \"%4\" "
                       "in it, or start the program in the folder that holds your assets folder: "
                       "from a terminal, go to that folder (cd) and run slip_cleaner there.")
        .arg(QDir::toNativeSeparators(working.absolutePath()),
             QDir::toNativeSeparators(working.absoluteFilePath(QStringLiteral("assets"))),
             fileNameOf(slip_cleaning::doneSlipPath), fileNameOf(slip_cleaning::newSlipPath));
}

// Shows the wait cursor for as long as it lives, so that every way out restores the cursor.
class BusyCursor {
  public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace

MyHomePage::MyHomePageState::MyHomePageState(const QString& title, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTitleBar(title));
    // The file lines are centred in the upper part; the outcome area below takes the rest.
    // Both parts are sized by their stretch alone, never by what they hold, so that the file
    // lines stay put whatever the summary says.
    layout->addWidget(buildFileLines(), 2);
    layout->addWidget(buildOutcomeArea(), 5);

    startButton_ = new StartButton(this);
    connect(startButton_, &StartButton::clicked, this, [this] { handlePress(); });
    // Enter runs a press wherever the focus is: the button is the window's default action.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        enter->setContext(Qt::WindowShortcut);
        enter->setAutoRepeat(false);
        connect(enter, &QShortcut::activated, this, [this] { startButton_->click(); });
    }
    setTabOrder(startButton_, summary_->textWidget());
    setTabOrder(summary_->textWidget(), summary_->openFolderButton());
    setTabOrder(summary_->openFolderButton(), messages_);
    startButton_->setFocus();

    showGuidance();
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
    for (const char* text : {"GTIN entries source : assets/Quorel EDI Week 42 "
                             "2021-EDI-Pakbon_GEDAAN.txt",
                             "Remove entries from: assets/Quorel EDI Week 42 "
                             "2021-EDI-Pakbon_NIEUW.txt",
                             "Write as: assets/Quorel EDI Week 42 2021-EDI-Pakbon.txt"}) {
        auto* line = new QLabel(QString::fromUtf8(text), area);
        line->setObjectName("fileLine");
        line->setAlignment(Qt::AlignHCenter);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->setContentsMargins(24, 2, 24, 2);
        lines->addWidget(line);
    }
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
    const QString hint = missingAssetsHint();
    if (hint.isEmpty()) {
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
void MyHomePage::MyHomePageState::fitOutcomeArea() {
    const QMargins margins = outcomeArea_->layout()->contentsMargins();
    const int narrowest = minimumSizeHint().width() - margins.left() - margins.right();
    const int listHeight = messages_->isVisibleTo(outcomeArea_)
                               ? outcomeArea_->layout()->spacing() + messages_->minimumHeight()
                               : 0;
    outcomeArea_->setMinimumHeight(std::max(StartButton::diameter + 2 * buttonMargin,
                                            margins.top() + summary_->heightAtWidth(narrowest) +
                                                listHeight + margins.bottom()));
}

// Every press runs through here. One press runs one pass: presses made while it runs are
// dropped, not run afterwards. Whatever the pass raises is reported as one line, and the
// window stays as usable as before; no exception reaches Qt's event loop.
void MyHomePage::MyHomePageState::handlePress() {
    if (running_) {
        return;
    }
    running_ = true;
    // The time and the number of the press, so that a second press visibly answers too.
    const QString pressedAt = tr("%1, press %2")
                                  .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")))
                                  .arg(++presses_);
    startButton_->setEnabled(false);
    {
        BusyCursor busy;
        summary_->showOutcome(Outcome::running, tr("%1 · Cleaning the slips…").arg(pressedAt));
        messages_->setVisible(true);
        fitOutcomeArea();
        repaint();

        std::vector<std::u16string> lines;
        slip_cleaning::ConsoleLineWriter console(stderr);
        auto report = [&](std::u16string_view line) {
            console.print(line);
            lines.emplace_back(line);
        };
        try {
            const slip_cleaning::PassResult result = onStart(report);
            for (const std::filesystem::path& leftover : result.unprovenLeftovers) {
                report(u"Warning: " +
                       QString::fromStdString(slip_cleaning::unprovenLeftoverWarning(leftover))
                           .toStdU16String());
            }
            showWritten(pressedAt, result);
        } catch (const slip_cleaning::ReplacedWithoutFolderSync& error) {
            report(u"Error: " + QString::fromUtf8(error.what()).toStdU16String());
            summary_->showOutcome(
                Outcome::warning,
                tr("%1 · Warning: the cleaned slip was written, but may not be safe on the disk "
                   "yet: %2. Press again to write it once more.")
                    .arg(pressedAt, QString::fromUtf8(error.what())));
        } catch (const std::exception& error) {
            report(u"Error: " + QString::fromUtf8(error.what()).toStdU16String());
            showFailure(pressedAt, QString::fromUtf8(error.what()));
        } catch (...) {
            report(u"Error: an unknown failure ended the pass");
            showFailure(pressedAt, tr("an unknown failure ended the pass"));
        }
        console.flush();
        messages_->messages().setLines(std::move(lines));
        messages_->scrollToBottom();
        fitOutcomeArea();
        // Clicks and keys that arrived during the pass reach the disabled button now, and are
        // dropped there.
        QCoreApplication::processEvents();
    }
    startButton_->setEnabled(true);
    startButton_->setFocus();
    running_ = false;
}

void MyHomePage::MyHomePageState::showWritten(const QString& pressedAt,
                                              const slip_cleaning::PassResult& result) {
    const slip_cleaning::RemovalCounts& counts = result.counts;
    const QString written =
        QDir::toNativeSeparators(QString::fromStdString(result.cleanedSlip.string()));
    const QString folder =
        QDir::toNativeSeparators(QString::fromStdString(result.cleanedSlip.parent_path().string()));
    if (counts.entries == 0) {
        // An empty done slip, or one saved as "ANSI", whose "□" became "?": nothing to remove.
        summary_->showOutcome(
            Outcome::warning,
            tr("%1 · Warning: the done slip names no items (none of its lines starts with □), "
               "so nothing was removed: the cleaned slip, written to %2, holds the new slip "
               "unchanged. Was the done slip saved in another encoding? Save it as UTF-8 or as "
               "Unicode (UTF-16).")
                .arg(pressedAt, written),
            folder);
        return;
    }
    if (counts.removedGroups == 0) {
        // Most likely another week's done slip.
        const QString noneFound =
            counts.entries == 1
                ? tr("the done slip's one item is not in the new slip")
                : tr("none of the done slip's %1 items are in the new slip").arg(counts.entries);
        summary_->showOutcome(
            Outcome::warning,
            tr("%1 · Warning: %2, so nothing was removed: the cleaned slip, written to %3, holds "
               "the new slip unchanged. Is the done slip of the same week as the new slip?")
                .arg(pressedAt, noneFound, written),
            folder);
        return;
    }
    summary_->showOutcome(Outcome::success,
                          tr("%1 · Removed %2 · %3 not found · written to %4")
                              .arg(pressedAt,
                                   counts.removedGroups == 1
                                       ? tr("1 item group")
                                       : tr("%1 item groups").arg(counts.removedGroups),
                                   QString::number(counts.notFound), written),
                          folder);
}

void MyHomePage::MyHomePageState::showFailure(const QString& pressedAt, const QString& what) {
    const QString cleaned = fullPath(slip_cleaning::cleanedSlipPath);
    const QString earlier =
        QFileInfo::exists(cleaned)
            ? tr("The earlier cleaned slip %1 is still there, unchanged.").arg(cleaned)
            : tr("There is no cleaned slip from an earlier press.");
    QString text = tr("%1 · Nothing was written: %2. %3").arg(pressedAt, what, earlier);
    if (const QString hint = missingAssetsHint(); !hint.isEmpty()) {
        text += QLatin1Char('\n') + hint;
    }
    summary_->showOutcome(Outcome::failure, text);
}

slip_cleaning::PassResult
MyHomePage::MyHomePageState::onStart(const slip_cleaning::ConsolePrinter& print) {
    return slip_cleaning::cleanPackingSlip(slip_cleaning::SlipPaths{}, print);
}
