// Files the desktop asks the running program to open.
#include "opened_files.hpp"

#include <QFileOpenEvent>

#include <utility>

namespace {

// The Finder sends a selection's files in one burst; a second apart are two choices.
constexpr int settleMilliseconds = 150;

} // namespace

OpenedFiles::OpenedFiles(QObject& application, Take take) : take_(std::move(take)) {
    settled_.setSingleShot(true);
    settled_.setInterval(settleMilliseconds);
    connect(&settled_, &QTimer::timeout, this, [this] { take_(std::exchange(gathered_, {})); });
    application.installEventFilter(this);
}

bool OpenedFiles::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FileOpen) {
        // A file as its local address; a web address stays one, which the drop's answer
        // explains.
        gathered_ << static_cast<QFileOpenEvent*>(event)->url();
        settled_.start();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
