// One window per desktop session.
#include "single_instance.hpp"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>

#include <vector>
#endif

namespace {

// What a later start sends first: a program that is not this one gets no answer.
constexpr quint32 handOverMagic = 0x51534331; // "QSC1"
constexpr char tookThem = 'y';
// A folder or two slips: far less than this; anything more is no start of ours.
constexpr qint64 largestHandOver = 1 << 20;

#ifdef Q_OS_WIN
// The user a process's token stands for, as the bytes of its SID; empty where it can't be read.
std::vector<BYTE> userOf(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) {
        return {};
    }
    std::vector<BYTE> buffer(256);
    DWORD size = 0;
    const bool got = ::GetTokenInformation(token, TokenUser, buffer.data(),
                                           static_cast<DWORD>(buffer.size()), &size) != 0;
    ::CloseHandle(token);
    if (!got) {
        return {};
    }
    const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const BYTE*>(user);
    return std::vector<BYTE>(bytes, bytes + ::GetLengthSid(user));
}
#endif

// Whether the program at the other end of a connected socket runs as this user. Elsewhere the
// socket lies in the user's own runtime folder, which nobody else can write; Windows' pipe
// names are one namespace for every user, so another user's program could have taken the name
// first, to be handed the slips' paths: it is asked which user its process runs as.
bool serverIsThisUsers(const QLocalSocket& socket) {
#ifdef Q_OS_WIN
    ULONG serverProcess = 0;
    if (!::GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(socket.socketDescriptor()),
                                       &serverProcess)) {
        return false;
    }
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverProcess);
    if (process == nullptr) {
        return false;
    }
    const std::vector<BYTE> theirs = userOf(process);
    ::CloseHandle(process);
    const std::vector<BYTE> ours = userOf(::GetCurrentProcess());
    return !ours.empty() && theirs == ours;
#else
    (void)socket;
    return true;
#endif
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), path_(std::move(socketPath)) {}

QString SingleInstance::socketForThisSession() {
    // The runtime folder is the user's own (0700): Qt checks that, and makes one where the
    // session has none.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty()) {
        display = qEnvironmentVariable("DISPLAY");
    }
    const QByteArray session =
        (QGuiApplication::platformName() + QLatin1Char('/') + display).toUtf8();
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(session, QCryptographicHash::Sha256).toHex().left(16));
    return QDir(folder).filePath(QStringLiteral("nl.quorel.SlipCleaner-%1.socket").arg(key));
}

bool SingleInstance::handOver(const QStringList& arguments, int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(timeoutMs) || !serverIsThisUsers(socket)) {
        return false; // this start opens a window of its own
    }
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << handOverMagic << arguments;
    QByteArray framed;
    QDataStream frame(&framed, QIODevice::WriteOnly);
    frame << message;
    socket.write(framed);
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            return false;
        }
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == tookThem;
}

bool SingleInstance::listen() {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        // A socket that nothing answers on is a program's that is gone: it goes.
        QLocalSocket probe;
        probe.connectToServer(path_);
        if (probe.waitForConnected(500)) {
            return false; // another program listens: it runs
        }
        QLocalServer::removeServer(path_);
        if (!server_->listen(path_)) {
            return false;
        }
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { take(socket); });
        }
    });
    return true;
}

// Reads the framed message once it is whole; answers, and hands its arguments on.
void SingleInstance::take(QLocalSocket* socket) {
    if (socket->bytesAvailable() > largestHandOver) {
        socket->abort();
        return;
    }
    QDataStream in(socket);
    in.startTransaction();
    QByteArray message;
    in >> message;
    if (!in.commitTransaction()) {
        return; // not whole yet
    }
    QDataStream fields(message);
    quint32 magic = 0;
    QStringList arguments;
    fields >> magic >> arguments;
    if (fields.status() != QDataStream::Ok || magic != handOverMagic) {
        socket->abort();
        return;
    }
    socket->putChar(tookThem);
    socket->flush();
    socket->disconnectFromServer();
    emit opened(arguments);
}
