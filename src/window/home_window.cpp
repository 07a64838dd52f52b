// The desktop program's application object and its one window: the slip files it works on, a
// summary of the last press, the console lines it printed, and the round start button that
// runs one removal pass per press.
#include "home_window.hpp"

#include "slip_cleaning/console.hpp"
#include "slip_cleaning/file_io.hpp"
#include "slip_cleaning/removal_pass.hpp"

#include <QAbstractListModel>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QTime>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int buttonSize = 56;
constexpr int buttonMargin = 16;
const QColor accent(0x21, 0x96, 0xF3);

QString fromUtf16(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The path under the working folder; never raises, even if that folder is gone.
QString fullPath(const char* path) {
    return QDir::current().absoluteFilePath(QString::fromUtf8(path));
}

// A plus sign, drawn here so that the program ships no image files for its button.
QIcon plusIcon() {
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(24, 12, 24, 36);
    painter.drawLine(12, 24, 36, 24);
    return QIcon(pixmap);
}

// The program's icon in every size it is drawn in, built into the program.
QIcon applicationIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        icon.addFile(QStringLiteral(":/icons/nl.quorel.SlipCleaner-%1.png").arg(size),
                     QSize(size, size));
    }
    return icon;
}

enum class Outcome { running, success, warning, failure };

// A round badge that says the outcome without words: a tick, an exclamation mark, a cross.
QPixmap outcomeBadge(Outcome outcome) {
    const QColor colours[] = {accent, QColor(0x2E, 0x7D, 0x32), QColor(0xEF, 0x6C, 0x00),
                              QColor(0xC6, 0x28, 0x28)};
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours[static_cast<int>(outcome)]);
    painter.drawEllipse(2, 2, 36, 36);
    painter.setPen(QPen(Qt::white, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (outcome) {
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

// The console lines of the last press, for a list view: a hundred thousand lines are shown
// at once and scroll smoothly, where appending them to a text widget one by one does not.
class MessageListModel : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;

    void setLines(std::vector<std::u16string> lines) {
        beginResetModel();
        lines_ = std::move(lines);
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(lines_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) {
            return {};
        }
        const std::u16string& line = lines_[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole) {
            return fromUtf16(line);
        }
        if (role == Qt::ForegroundRole && line.starts_with(u"Error: ")) {
            return QColor(0xC6, 0x28, 0x28);
        }
        return {};
    }

  private:
    std::vector<std::u16string> lines_;
};

// The round start button. Space presses it, as any button; so does Enter, the key an operator
// tries first.
class StartButton : public QToolButton {
  public:
    using QToolButton::QToolButton;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            !event->isAutoRepeat()) {
            click();
            return;
        }
        QToolButton::keyPressEvent(event);
    }
};

// Shows the wait cursor for as long as it lives, so that every way out restores the cursor.
class BusyCursor {
  public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// The home screen's content: the title bar, the three file lines, the outcome of the last
// press with its console lines, and the floating start button over the lower right corner.
class MyHomePageState : public QWidget {
  public:
    MyHomePageState(const QString& title, QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(buildTitleBar(title));
        // The file lines are centred in the upper part; the outcome panel below takes the rest.
        // Both parts are sized by their stretch alone, never by what they hold, so that the
        // file lines stay put whatever the panel shows.
        auto* fileArea = new QWidget(this);
        fileArea->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
        auto* fileLines = new QVBoxLayout(fileArea);
        fileLines->setContentsMargins(0, 8, 0, 8);
        fileLines->setSpacing(0);
        fileLines->addStretch(1);
        for (const char* text : {"GTIN entries source : assets/Quorel EDI Week 42 "
                                 "2021-EDI-Pakbon_GEDAAN.txt",
                                 "Remove entries from: assets/Quorel EDI Week 42 "
                                 "2021-EDI-Pakbon_NIEUW.txt",
                                 "Write as: assets/Quorel EDI Week 42 2021-EDI-Pakbon.txt"}) {
            auto* line = new QLabel(QString::fromUtf8(text), this);
            line->setObjectName("fileLine");
            line->setAlignment(Qt::AlignHCenter);
            line->setTextInteractionFlags(Qt::TextSelectableByMouse);
            line->setContentsMargins(24, 2, 24, 2);
            fileLines->addWidget(line);
        }
        fileLines->addStretch(1);
        fileArea->setMinimumHeight(fileArea->minimumSizeHint().height());
        layout->addWidget(fileArea, 2);
        layout->addWidget(buildOutcomePanel(), 5);

        startButton_ = new StartButton(this);
        startButton_->setObjectName("startButton");
        startButton_->setAccessibleName(tr("Start"));
        startButton_->setToolTip(QStringLiteral("Increment"));
        startButton_->setIcon(plusIcon());
        startButton_->setIconSize(QSize(24, 24));
        startButton_->setFixedSize(buttonSize, buttonSize);
        startButton_->setCursor(Qt::PointingHandCursor);
        startButton_->setFocusPolicy(Qt::StrongFocus);
        startButton_->setStyleSheet(QStringLiteral(
            "QToolButton { background: #2196F3; border: none; border-radius: 28px; }"
            "QToolButton:hover { background: #1E88E5; }"
            "QToolButton:pressed { background: #1565C0; }"
            "QToolButton:focus { border: 3px solid #0D47A1; }"
            "QToolButton:disabled { background: #90CAF9; }"));
        startButton_->setFocus();
        connect(startButton_, &QToolButton::clicked, this, [this] { handlePress(); });

        showMissingAssetsHint();
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        startButton_->move(width() - buttonSize - buttonMargin,
                           height() - buttonSize - buttonMargin);
        startButton_->raise();
    }

  private:
    QWidget* buildTitleBar(const QString& title) {
        auto* bar = new QLabel(title, this);
        bar->setObjectName("titleBar");
        bar->setMinimumHeight(56);
        bar->setContentsMargins(16, 0, 16, 0);
        bar->setStyleSheet(QStringLiteral(
            "QLabel { background: #2196F3; color: white; font-size: 20px; }"));
        return bar;
    }

    // The summary of the last press above its console lines. It keeps its place while hidden,
    // so that the file lines don't move when it first appears; the round button's corner stays
    // clear of it.
    QWidget* buildOutcomePanel() {
        panel_ = new QWidget(this);
        panel_->setObjectName("outcomePanel");
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Ignored);
        policy.setRetainSizeWhenHidden(true);
        panel_->setSizePolicy(policy);
        auto* column = new QVBoxLayout(panel_);
        column->setContentsMargins(24, 12, buttonSize + 2 * buttonMargin, buttonMargin);

        summaryFrame_ = new QWidget(panel_);
        summaryFrame_->setObjectName("summaryFrame");
        summaryFrame_->setAttribute(Qt::WA_StyledBackground);
        auto* row = new QHBoxLayout(summaryFrame_);
        row->setContentsMargins(8, 6, 8, 6);
        badge_ = new QLabel(summaryFrame_);
        badge_->setObjectName("outcomeBadge");
        badge_->setFixedSize(40, 40);
        summary_ = new QLabel(summaryFrame_);
        summary_->setObjectName("summary");
        summary_->setWordWrap(true);
        summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        summary_->setTextFormat(Qt::PlainText);
        row->addWidget(badge_, 0, Qt::AlignTop);
        row->addWidget(summary_, 1);
        column->addWidget(summaryFrame_);

        model_ = new MessageListModel(this);
        messages_ = new QListView(panel_);
        messages_->setObjectName("messages");
        messages_->setAccessibleName(tr("Messages"));
        messages_->setModel(model_);
        messages_->setUniformItemSizes(true);
        messages_->setMinimumHeight(3 * fontMetrics().lineSpacing() + 8); // three rows
        messages_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        messages_->setSelectionMode(QAbstractItemView::ExtendedSelection);
        messages_->setFocusPolicy(Qt::ClickFocus); // Tab stays on the start button
        column->addWidget(messages_, 1);

        panel_->setVisible(false); // until there is something to say
        return panel_;
    }

    void showOutcome(Outcome outcome, const QString& text) {
        static const char* const frames[] = {
            "background: #E3F2FD; border-left: 4px solid #2196F3;",
            "background: #E8F5E9; border-left: 4px solid #2E7D32;",
            "background: #FFF3E0; border-left: 4px solid #EF6C00;",
            "background: #FFEBEE; border-left: 4px solid #C62828;"};
        summaryFrame_->setStyleSheet(QStringLiteral("#summaryFrame { %1 }")
                                         .arg(QLatin1String(frames[static_cast<int>(outcome)])));
        badge_->setPixmap(outcomeBadge(outcome));
        summary_->setText(text);
        summary_->setProperty("outcome", static_cast<int>(outcome));
        panel_->setVisible(true);
        fitPanelToSummary();
    }

    // Makes the panel's least height hold the whole summary as it wraps at the narrowest
    // window, the list's few rows when it shows, and the round button's corner.
    void fitPanelToSummary() {
        const QMargins column = panel_->layout()->contentsMargins();
        const QMargins row = summaryFrame_->layout()->contentsMargins();
        const int narrowestLabel = window()->minimumSizeHint().width() - column.left() -
                                   column.right() - row.left() - row.right() -
                                   badge_->width() - summaryFrame_->layout()->spacing() - 4;
        const int summaryHeight =
            std::max(badge_->height(), summary_->heightForWidth(narrowestLabel)) + row.top() +
            row.bottom();
        const int listHeight = messages_->isVisibleTo(panel_)
                                   ? panel_->layout()->spacing() + messages_->minimumHeight()
                                   : 0;
        panel_->setMinimumHeight(std::max(buttonSize + 2 * buttonMargin,
                                          column.top() + summaryHeight + listHeight +
                                              column.bottom()));
    }

    // Started from a desktop menu, the program runs in a folder that holds no slips: say so
    // before the operator presses and wonders.
    void showMissingAssetsHint() {
        const QDir working = QDir::current();
        if (working.exists(QStringLiteral("assets"))) {
            return;
        }
        const QString assets = working.absoluteFilePath(QStringLiteral("assets"));
        showOutcome(Outcome::warning,
                    tr("There is no assets folder in %1, the folder the program was started "
                       "in. Make the folder %2 and put the done slip \"%3\" and the new slip "
                       "\"%4\" in it, or start the program in the folder that holds your assets "
                       "folder.")
                        .arg(QDir::toNativeSeparators(working.absolutePath()),
                             QDir::toNativeSeparators(assets),
                             QFileInfo(QString::fromUtf8(slip_cleaning::doneSlipPath)).fileName(),
                             QFileInfo(QString::fromUtf8(slip_cleaning::newSlipPath)).fileName()));
        messages_->setVisible(false);
        fitPanelToSummary();
    }

    // Every press runs through here. One press runs one pass: presses made while it runs are
    // dropped, not run afterwards. Whatever the pass raises is reported as one line, and the
    // window stays as usable as before; no exception reaches Qt's event loop.
    void handlePress() {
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
            showOutcome(Outcome::running, tr("%1 · Cleaning the slips…").arg(pressedAt));
            messages_->setVisible(true);
            fitPanelToSummary();
            panel_->repaint();

            std::vector<std::u16string> lines;
            slip_cleaning::StandardErrorWriter console;
            auto report = [&](std::u16string_view line) {
                console.print(line);
                lines.emplace_back(line);
            };
            try {
                showSuccess(pressedAt, onStart(report));
            } catch (const slip_cleaning::ReplacedWithoutFolderSync& error) {
                report(u"Error: " + QString::fromUtf8(error.what()).toStdU16String());
                showOutcome(Outcome::warning,
                            tr("%1 · The cleaned slip was written, but may not be safe on the "
                               "disk yet: %2. Press again to write it once more.")
                                .arg(pressedAt, QString::fromUtf8(error.what())));
            } catch (const std::exception& error) {
                report(u"Error: " + QString::fromUtf8(error.what()).toStdU16String());
                showFailure(pressedAt, QString::fromUtf8(error.what()));
            } catch (...) {
                report(u"Error: an unknown failure ended the pass");
                showFailure(pressedAt, tr("an unknown failure ended the pass"));
            }
            console.flush();
            model_->setLines(std::move(lines));
            messages_->scrollToBottom();
            // Clicks and keys that arrived during the pass reach the disabled button now, and
            // are dropped there.
            QCoreApplication::processEvents();
        }
        startButton_->setEnabled(true);
        startButton_->setFocus();
        running_ = false;
    }

    void showSuccess(const QString& pressedAt, const slip_cleaning::PassResult& result) {
        const std::size_t groups = result.counts.removedGroups;
        // Written, but nothing of the done slip was found: most likely the wrong week's done
        // slip. Worth a second look, so not the green tick.
        const bool nothingFound = groups == 0 && result.counts.notFound > 0;
        showOutcome(nothingFound ? Outcome::warning : Outcome::success,
                    tr("%1 · Removed %2 · %3 not found · written to %4")
                        .arg(pressedAt,
                             groups == 1 ? tr("1 item group") : tr("%1 item groups").arg(groups),
                             QString::number(result.counts.notFound),
                             QDir::toNativeSeparators(QString::fromStdString(
                                 result.cleanedSlip.string()))));
    }

    void showFailure(const QString& pressedAt, const QString& what) {
        const QString cleaned = fullPath(slip_cleaning::cleanedSlipPath);
        const bool earlierSlipThere = QFileInfo::exists(cleaned);
        showOutcome(Outcome::failure,
                    tr("%1 · Nothing was written: %2. %3")
                        .arg(pressedAt, what,
                             earlierSlipThere
                                 ? tr("The earlier cleaned slip %1 is still there, unchanged.")
                                       .arg(QDir::toNativeSeparators(cleaned))
                                 : tr("There is no cleaned slip from an earlier press.")));
    }

    // One removal pass over the slips in assets/ of the working folder.
    slip_cleaning::PassResult onStart(const slip_cleaning::ConsolePrinter& print) {
        return slip_cleaning::cleanPackingSlip(slip_cleaning::SlipPaths{}, print);
    }

    QWidget* panel_ = nullptr;
    QWidget* summaryFrame_ = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* summary_ = nullptr;
    QListView* messages_ = nullptr;
    MessageListModel* model_ = nullptr;
    QToolButton* startButton_ = nullptr;
    bool running_ = false;
    int presses_ = 0;
};

// The window's first size: roomy, but never larger than the screen's free area.
QSize firstSize(const QWidget& window) {
    QSize size(760, 520);
    if (const QScreen* screen = window.screen()) {
        size = size.boundedTo(screen->availableGeometry().size() * 0.9);
    }
    return size.expandedTo(window.minimumSizeHint());
}

} // namespace

MyHomePage::MyHomePage(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    setWindowTitle(title_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MyHomePageState(title_, this));
    resize(firstSize(*this));
}

MyApp::MyApp(QApplication& application) {
    QApplication::setApplicationName(title);
    QApplication::setApplicationDisplayName(title);
    QApplication::setDesktopFileName(QStringLiteral("nl.quorel.SlipCleaner"));
    QApplication::setWindowIcon(applicationIcon());
    // The same light look on every desktop, whatever its theme.
    application.setStyle(QStringLiteral("Fusion"));
    application.setPalette(application.style()->standardPalette());
    home_ = std::make_unique<MyHomePage>(title);
}

MyApp::~MyApp() = default;

QWidget& MyApp::homeWindow() { return *home_; }
