// Files the desktop asks the running program to open: on macOS, "Open with" in the Finder and
// a drop on the Dock icon arrive as file-open events, one per file, not as a command line.
#pragma once

#include <QList>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>

// Gathers the file-open events that the application receives close together (the Finder sends
// one per file of a selection) and hands them on as one choice, as a drop of those files.
class OpenedFiles : public QObject {
  public:
    using Take = std::function<void(const QList<QUrl>& opened)>;

    // Watches `application` for as long as this object lives.
    OpenedFiles(QObject& application, Take take);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Take take_;
    QList<QUrl> gathered_;
    QTimer settled_;
};
