// The desktop program's application object and its one window: the slip files it works on, a
// message area, and the round start button that runs one removal pass per press.
#include "home_window.hpp"

#include "slip_cleaning/console.hpp"
#include "slip_cleaning/removal_pass.hpp"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <functional>

namespace {

constexpr int buttonSize = 56;
constexpr int buttonMargin = 16;

// A plus sign, drawn here so that the program ships no image files.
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

// The home screen's content: the title bar, the three file lines, the message area, and the
// floating start button over the lower right corner.
class MyHomePageState : public QWidget {
  public:
    MyHomePageState(const QString& title, QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(buildTitleBar(title));
        layout->addStretch(1);
        for (const char* text : {"GTIN entries source : assets/Quorel EDI Week 42 "
                                 "2021-EDI-Pakbon_GEDAAN.txt",
                                 "Remove entries from: assets/Quorel EDI Week 42 "
                                 "2021-EDI-Pakbon_NIEUW.txt",
                                 "Write as: assets/Quorel EDI Week 42 2021-EDI-Pakbon.txt"}) {
            auto* line = new QLabel(QString::fromUtf8(text), this);
            line->setObjectName("fileLine");
            line->setAlignment(Qt::AlignHCenter);
            line->setTextInteractionFlags(Qt::TextSelectableByMouse);
            layout->addWidget(line);
        }
        messages_ = new QPlainTextEdit(this);
        messages_->setObjectName("messages");
        messages_->setAccessibleName(tr("Messages"));
        messages_->setReadOnly(true);
        messages_->setMaximumHeight(160);
        messages_->setVisible(false); // until a press has something to say
        auto* messageRow = new QHBoxLayout;
        messageRow->setContentsMargins(24, 12, 24 + buttonSize + buttonMargin, 0);
        messageRow->addWidget(messages_);
        layout->addLayout(messageRow);
        layout->addStretch(1);

        startButton_ = new QToolButton(this);
        startButton_->setObjectName("startButton");
        startButton_->setAccessibleName(tr("Start"));
        startButton_->setToolTip(QStringLiteral("Increment"));
        startButton_->setIcon(plusIcon());
        startButton_->setIconSize(QSize(24, 24));
        startButton_->setFixedSize(buttonSize, buttonSize);
        startButton_->setCursor(Qt::PointingHandCursor);
        startButton_->setStyleSheet(QStringLiteral(
            "QToolButton { background: #2196F3; border: none; border-radius: 28px; }"
            "QToolButton:hover { background: #1E88E5; }"
            "QToolButton:pressed { background: #1565C0; }"));
        connect(startButton_, &QToolButton::clicked, this, [this] { handlePress(); });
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

    // Every press runs through here: whatever the pass raises is reported as one line, and the
    // window stays as usable as before. No exception may reach Qt's event loop.
    void handlePress() {
        messages_->clear();
        messages_->setVisible(true);
        try {
            onStart();
        } catch (const std::exception& error) {
            report(u"Error: " + QString::fromUtf8(error.what()).toStdU16String());
        } catch (...) {
            report(u"Error: an unknown failure ended the pass");
        }
    }

    // One removal pass over the slips in assets/ of the working folder.
    void onStart() {
        slip_cleaning::cleanPackingSlip(slip_cleaning::SlipPaths{},
                                        [this](std::u16string_view line) { report(line); });
    }

    // A console line goes to standard error and into the message area.
    void report(std::u16string_view line) {
        slip_cleaning::printToStandardError(line);
        messages_->appendPlainText(QString::fromUtf16(line.data(), static_cast<qsizetype>(line.size())));
    }

    QPlainTextEdit* messages_ = nullptr;
    QToolButton* startButton_ = nullptr;
};

} // namespace

MyHomePage::MyHomePage(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    setWindowTitle(title_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MyHomePageState(title_, this));
    resize(720, 420);
}

MyApp::MyApp(QApplication& application) {
    QApplication::setApplicationName(title);
    QApplication::setApplicationDisplayName(title);
    QApplication::setDesktopFileName(QStringLiteral("nl.quorel.SlipCleaner"));
    // The same light look on every desktop, whatever its theme.
    application.setStyle(QStringLiteral("Fusion"));
    application.setPalette(application.style()->standardPalette());
    home_ = std::make_unique<MyHomePage>(title);
}

MyApp::~MyApp() = default;

QWidget& MyApp::homeWindow() { return *home_; }
