// One window per desktop session: a second start of the program hands what it was given to
// the running one, which takes it as "Open with" does and comes forward.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// The first start listens on a local socket in the user's private runtime folder (no other
// user can reach it); a later one connects, hands over its folder or slips as full paths, and
// ends once the running window has taken them.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);

    // The socket of this user's desktop session: one for each display, so that a program
    // started on another display (a second seat, a test's own X server) has a window of its own.
    static QString socketForThisSession();

    // Hands `arguments` (full paths) to the running program; true once it took them, false
    // where none runs (or it did not answer within `timeoutMs`).
    bool handOver(const QStringList& arguments, int timeoutMs = 3000) const;
    // Listens for later starts; false where it can't (then every start has a window of its
    // own, as before). A socket left by a program that is gone is replaced.
    bool listen();

  signals:
    // A later start handed over its arguments (none: it only asks for the window).
    void opened(const QStringList& arguments);

  private:
    void take(QLocalSocket* socket);

    QString path_;
    QLocalServer* server_ = nullptr;
};
