// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/single_instance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <filesystem>
#include <system_error>

namespace kestrova {

namespace {

constexpr QByteArrayView kShowRequest = "show\n";
constexpr QByteArrayView kShowAnswer = "shown\n";

// $XDG_RUNTIME_DIR belongs to the user alone; without it the temporary
// folder is shared, so the name carries the user id.
QString RuntimeFolder(QString& prefix) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir()) {
        prefix = QStringLiteral("kestrova-");
        return runtime;
    }
    prefix = QStringLiteral("kestrova-%1-").arg(::getuid());
    return QDir::tempPath();
}

}  // namespace

QString InstanceServerName(const std::string& data_dir) {
    // The folder's own bytes: two folders whose names are not UTF-8 must
    // not share one name.
    std::error_code error;
    std::string path = std::filesystem::weakly_canonical(data_dir, error).native();
    if (error) path = data_dir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const QByteArray key(path.data(), static_cast<qsizetype>(path.size()));
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24);
    QString prefix;
    const QString folder = RuntimeFolder(prefix);
    return folder + QLatin1Char('/') + prefix + QString::fromLatin1(hash);
}

SingleInstance::SingleInstance(const std::string& data_dir, QObject* parent)
    : QObject(parent), name_(InstanceServerName(data_dir)) {}

bool SingleInstance::askToShow(int timeout_ms) const {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(timeout_ms)) return false;
    socket.write(kShowRequest.data(), kShowRequest.size());
    if (!socket.waitForBytesWritten(timeout_ms)) return false;
    // The request is with the window now; the answer only says that its
    // event loop has taken it, which a long first filter run may delay.
    while (socket.bytesAvailable() < kShowAnswer.size() && socket.waitForReadyRead(timeout_ms)) {
    }
    return true;
}

bool SingleInstance::listen(std::function<void()> on_show) {
    onShow_ = std::move(on_show);
    if (server_ == nullptr) {
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, &SingleInstance::serve);
    }
    if (server_->listen(name_)) return true;
    // The lock is ours, so whatever still has the name is gone.
    QLocalServer::removeServer(name_);
    return server_->listen(name_);
}

void SingleInstance::serve() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto answer = [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > 64) socket->abort();  // not one of ours
                return;
            }
            const QByteArray request = socket->readLine(64);
            if (request == kShowRequest.toByteArray() && onShow_) onShow_();
            socket->write(kShowAnswer.data(), kShowAnswer.size());
            socket->flush();
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, this, answer);
        // A request sent before the connection was taken up is waiting already.
        if (socket->bytesAvailable() > 0) answer();
    }
}

}  // namespace kestrova
