/*
 * Keeps one running instance per user over a local socket. Listen makes the first start the
 * server. NotifyRunning lets a later start send one newline-ended line. Accept gives each incoming
 * connection its own capped buffer, turning a "show" line into ShowRequested and a "url ..." line
 * into ShowRequested followed by UrlReceived.
 */
#include "ui/main/VornSingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <memory>

namespace {

// Milliseconds to wait, both for a connection and for the message to be written.
constexpr int CONNECT_MILLIS = 1000;

} // namespace

VornSingleInstance::VornSingleInstance(QObject* parent) : QObject(parent), m_server(new QLocalServer(this)) {
    connect(m_server, &QLocalServer::newConnection, this, &VornSingleInstance::Accept);
}

VornSingleInstance::~VornSingleInstance() = default;

QString VornSingleInstance::SocketPath() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir(folder).exists()) {
        folder = QDir::tempPath();
    }
    return folder + QStringLiteral("/Brellin 1.1");
}

// True as soon as a server accepts the connection; the write gets up to CONNECT_MILLIS and its
// result is not checked. A message longer than MAX_MESSAGE loses its tail, newline included, and
// Accept then reads the whole buffer as the line.
bool VornSingleInstance::NotifyRunning(const QString& url) {
    QLocalSocket socket;
    socket.connectToServer(SocketPath());
    if (!socket.waitForConnected(CONNECT_MILLIS)) {
        return false;
    }
    QByteArray message = url.isEmpty() ? QByteArrayLiteral("show\n") : "url " + url.toUtf8() + '\n';
    socket.write(message.left(MAX_MESSAGE));
    socket.waitForBytesWritten(CONNECT_MILLIS);
    socket.disconnectFromServer();
    return true;
}

bool VornSingleInstance::Listen() {
    // Someone answering means another instance runs; a socket file nobody answers is stale.
    QLocalSocket probe;
    probe.connectToServer(SocketPath());
    if (probe.waitForConnected(CONNECT_MILLIS)) {
        probe.disconnectFromServer();
        return false;
    }
    QLocalServer::removeServer(SocketPath());
    // UserAccessOption restricts the socket to the current user, so other users cannot connect to
    // it.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    return m_server->listen(SocketPath());
}

void VornSingleInstance::Accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // The buffer is shared by both lambdas of one connection and lives as long as either of
        // them.
        auto buffer = std::make_shared<QByteArray>();
        auto take = [socket, buffer] {
            // Reads only what still fits, so the buffer never grows past MAX_MESSAGE, and reaching
            // that size aborts the connection.
            buffer->append(socket->read(std::max<qint64>(0, MAX_MESSAGE - buffer->size())));
            if (buffer->size() >= MAX_MESSAGE) {
                socket->abort();
            }
        };
        auto finish = [this, socket, buffer, take] {
            take();
            socket->deleteLater();
            qsizetype end = buffer->indexOf('\n');
            QByteArray line = end < 0 ? *buffer : buffer->left(end);
            // Emptied so that a second run of finish finds an empty line and emits nothing.
            buffer->clear();
            if (line == "show") {
                emit ShowRequested();
            } else if (line.startsWith("url ")) {
                emit ShowRequested();
                emit UrlReceived(QString::fromUtf8(line.mid(4)).trimmed());
            }
        };
        connect(socket, &QLocalSocket::readyRead, socket, take);
        connect(socket, &QLocalSocket::disconnected, socket, finish);
        // A client that has already gone is handled at once, reading whatever it left behind.
        if (socket->state() != QLocalSocket::ConnectedState) {
            finish();
        }
    }
}
