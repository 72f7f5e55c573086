#include "ui/app/QVSingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace Ui {

namespace {

// Between attempts to reach a viewer that holds the lock but does not listen yet.
constexpr std::chrono::milliseconds kRetryPause{100};
constexpr std::chrono::milliseconds kConnectSlice{500};

QString canonicalFolder(const QString& folder) {
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : canonical;
}

}  // namespace

QVSingleInstance::QVSingleInstance(QString dataFolder, Timeouts timeouts)
    : dataFolder_(std::move(dataFolder)), timeouts_(timeouts) {}

QVSingleInstance::~QVSingleInstance() {
    if (server_ != nullptr) server_->close();
}

QString QVSingleInstance::lockFilePath(const QString& dataFolder) {
    return canonicalFolder(dataFolder) + QStringLiteral("/viewer.lock");
}

QString QVSingleInstance::socketPath(const QString& dataFolder) {
    // A socket path is limited to about 100 bytes, so the folder is named by
    // its hash; the runtime folder belongs to the user alone.
    const QByteArray hash =
        QCryptographicHash::hash(canonicalFolder(dataFolder).toUtf8(), QCryptographicHash::Sha256).toHex();
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) runtime = QDir::tempPath();
    return runtime + QStringLiteral("/qvviewer-") + QString::fromLatin1(hash.left(24)) +
           QStringLiteral(".socket");
}

QVSingleInstance::Outcome QVSingleInstance::start() {
    lock_ = std::make_unique<QLockFile>(lockFilePath(dataFolder_));
    // Held for the whole run: only a lock whose process is gone is stale.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        listen();
        return Outcome::Primary;
    }
    if (lock_->error() != QLockFile::LockFailedError) {
        message_ = QStringLiteral("cannot take the lock %1").arg(lockFilePath(dataFolder_));
        return Outcome::Failed;
    }
    return tellTheRunningViewer();
}

void QVSingleInstance::listen() {
    const QString path = socketPath(dataFolder_);
    // The lock is ours, so a socket left there is a dead viewer's.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        // The data folder stays ours; later starts find the lock and say so.
        message_ = QStringLiteral("cannot listen on %1: %2").arg(path, server_->errorString());
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] { onNewConnection(); });
}

void QVSingleInstance::onNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that sends nothing is not kept.
        QTimer::singleShot(timeouts_.request, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequestBytes) socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxRequestBytes + 1);
            if (line != kActivateRequest) {
                socket->abort();
                return;
            }
            if (onActivate_) onActivate_();
            socket->write(kActivatedReply);
            socket->disconnectFromServer();
        });
    }
}

QVSingleInstance::Outcome QVSingleInstance::tellTheRunningViewer() {
    qint64 pid = 0;
    QString host;
    QString application;
    lock_->getLockInfo(&pid, &host, &application);
    const QString holder = QStringLiteral("another viewer (process %1) uses %2").arg(pid).arg(dataFolder_);

    const QString path = socketPath(dataFolder_);
    const QDeadlineTimer deadline(timeouts_.answer);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(path);
        const auto slice = std::min<qint64>(kConnectSlice.count(), deadline.remainingTime());
        if (!socket.waitForConnected(static_cast<int>(slice))) {
            QThread::msleep(static_cast<unsigned long>(kRetryPause.count()));
            continue;
        }
        socket.write(kActivateRequest);
        socket.flush();
        QByteArray reply;
        while (!reply.contains('\n') && reply.size() <= kMaxRequestBytes && !deadline.hasExpired() &&
               socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
            reply += socket.readAll();
        if (reply == kActivatedReply) {
            message_ = holder + QStringLiteral("; its window was brought forward");
            return Outcome::ToldTheRunningViewer;
        }
        break;
    }
    message_ = holder + QStringLiteral(" and does not answer");
    return Outcome::Failed;
}

}  // namespace Ui
