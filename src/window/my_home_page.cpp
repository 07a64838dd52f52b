// The home screen.
#include "my_home_page.hpp"

#include "my_home_page_state.hpp"

#include <QScreen>
#include <QVBoxLayout>

namespace {

// The window's first size: roomy, but never larger than the screen's free area.
QSize firstSize(const QWidget& window) {
    QSize size(760, 520);
    if (const QScreen* screen = window.screen()) {
        // On a free area of 800 by 480 the limit is 720 by 432, so both sides shrink to it.
        size = size.boundedTo(screen->availableGeometry().size() * 0.9);
    }
    // The minimum is applied last, so it wins over the screen's limit.
    return size.expandedTo(window.minimumSizeHint());
}

} // namespace

MyHomePage::MyHomePage(const QString& title, const QStringList& slips, QWidget* parent)
    : QWidget(parent), title_(title) {
    setWindowTitle(title_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    state_ = new MyHomePageState(title_, slips, this);
    layout->addWidget(state_);
    // Comes last, since the minimum size hint counts the state only once the layout holds it.
    resize(firstSize(*this));
}

void MyHomePage::setPressRunner(PressRunner runner) {
    state_->setPressRunner(std::move(runner));
}

void MyHomePage::openSlips(const QList<QUrl>& opened) {
    showNormal();
    raise();
    activateWindow();
    // While a press runs the state drops these; the window has come forward all the same.
    state_->takeOpened(opened);
}
