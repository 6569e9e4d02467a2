#include "platform/qt/qt_single_instance.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace varnel::qt {

namespace {

constexpr int kConnectPatienceMs = 5000;  // the first may still be starting
constexpr int kAnswerPatienceMs = 10000;  // it answers from its event loop
constexpr const char* kShow = "show\n";
constexpr const char* kDone = "ok\n";

}  // namespace

SingleInstance::SingleInstance(std::string folder, std::string display)
    : folder_(std::move(folder)), key_(displayKey(display)) {
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::string SingleInstance::displayKey(const std::string& display) {
    std::string key = display;
    for (char& c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        if (!plain) c = '_';
    }
    return key;
}

std::string SingleInstance::displayFromEnvironment() {
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"})
        if (const char* v = std::getenv(name); v && *v) return v;
    return {};
}

std::string SingleInstance::lockPath() const { return folder_ + "instance-" + key_ + ".lock"; }
std::string SingleInstance::socketPath() const { return folder_ + "instance-" + key_ + ".socket"; }

bool SingleInstance::tryLock() {
    if (lockFd_ < 0) return false;
    return ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0;
}

SingleInstance::Claim SingleInstance::claim(std::string* why) {
    lockFd_ = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        if (why) *why = "cannot open " + lockPath() + ": " + std::strerror(errno);
        return Claim::Unavailable;
    }
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (tryLock()) {
            // A socket file left by a keyboard that crashed is in the way of ours.
            const QString name = QString::fromStdString(socketPath());
            QLocalServer::removeServer(name);
            server_ = new QLocalServer(this);
            server_->setSocketOptions(QLocalServer::UserAccessOption);
            if (!server_->listen(name)) {
                // It runs all the same; later starts will not find it.
                if (why) *why = "cannot listen on " + socketPath() + ": " + server_->errorString().toStdString();
                return Claim::First;
            }
            connect(server_, &QLocalServer::newConnection, this, [this] {
                while (QLocalSocket* peer = server_->nextPendingConnection()) {
                    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
                    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                        while (peer->canReadLine()) {
                            if (peer->readLine() != kShow) continue;
                            if (onShowRequested) onShowRequested();
                            peer->write(kDone);
                            peer->flush();
                        }
                    });
                }
            });
            return Claim::First;
        }
        // Taken: the keyboard that holds it is asked for its window, once it listens.
        if (askToShow(kAnswerPatienceMs)) return Claim::HandedOver;
        if (waited.elapsed() > kConnectPatienceMs) {
            if (why) *why = "a keyboard already runs on this display and does not answer";
            return Claim::NoAnswer;
        }
        QThread::msleep(50);
    }
}

bool SingleInstance::askToShow(int waitMs) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath()));
    if (!socket.waitForConnected(1000)) return false;
    socket.write(kShow);
    if (!socket.waitForBytesWritten(1000)) return false;
    QElapsedTimer waited;
    waited.start();
    while (!socket.canReadLine()) {
        const int left = waitMs - static_cast<int>(waited.elapsed());
        if (left <= 0 || !socket.waitForReadyRead(left)) return false;
    }
    return socket.readLine() == kDone;
}

}  // namespace varnel::qt
