#include "platform/qt/qt_single_instance.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace varnel::qt {

namespace {

constexpr int kConnectPatienceMs = 5000;  // the first may still be starting
constexpr int kAnswerPatienceMs = 10000;  // it answers from its event loop
constexpr const char* kShow = "show\n";
constexpr const char* kDone = "ok\n";
constexpr std::size_t kLongestLine = 64;  // a peer that sends more without a newline is let go

// The socket's address; false when the path does not fit in one.
bool addressOf(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Waits until `fd` is ready for `events`, at most `ms`; false on a timeout or an error.
bool waitFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const int left = ms - static_cast<int>(waited.elapsed());
        if (left < 0) return false;
        const int n = ::poll(&p, 1, left);
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

// Writes all of `text`, waiting at most `ms` for room.
bool writeAll(int fd, const char* text, int ms) {
    std::size_t done = 0;
    const std::size_t size = std::strlen(text);
    while (done < size) {
        const ssize_t n = ::send(fd, text + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, ms)) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

SingleInstance::SingleInstance(std::string folder, std::string display)
    : folder_(std::move(folder)), key_(displayKey(display)) {
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

SingleInstance::~SingleInstance() {
    if (serverFd_ >= 0) {
        // Still holding the lock: the socket file is ours to remove.
        ::close(serverFd_);
        ::unlink(socketPath().c_str());
    }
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
            // It runs all the same when it cannot listen; later starts will not find it.
            listen(why);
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

bool SingleInstance::listen(std::string* why) {
    auto fail = [&](const char* what) {
        if (why) *why = "cannot listen on " + socketPath() + ": " + what;
        if (serverFd_ >= 0) ::close(serverFd_);
        serverFd_ = -1;
        return false;
    };
    sockaddr_un address;
    if (!addressOf(socketPath(), address)) return fail("the path is too long");
    serverFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (serverFd_ < 0) return fail(std::strerror(errno));
    // A socket file left by a keyboard that crashed is in the way of ours (we hold the lock:
    // no running keyboard listens on it).
    ::unlink(address.sun_path);
    if (::bind(serverFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0)
        return fail(std::strerror(errno));
    // For the user alone, as the folder it is in.
    ::chmod(address.sun_path, S_IRUSR | S_IWUSR);
    if (::listen(serverFd_, 8) < 0) {
        const int error = errno;
        ::unlink(address.sun_path);
        return fail(std::strerror(error));
    }
    auto* notifier = new QSocketNotifier(serverFd_, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { acceptPeers(); });
    return true;
}

void SingleInstance::acceptPeers() {
    for (;;) {
        const int peer = ::accept4(serverFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) {
            if (errno == EINTR) continue;
            return;  // none left (EAGAIN), or one that went away before it was taken
        }
        auto* notifier = new QSocketNotifier(peer, QSocketNotifier::Read, this);
        auto line = std::make_shared<std::string>();
        connect(notifier, &QSocketNotifier::activated, this, [this, peer, notifier, line] {
            char bytes[128];
            bool ended = false;  // the peer has gone, or its socket failed
            for (;;) {
                const ssize_t n = ::recv(peer, bytes, sizeof bytes, 0);
                if (n > 0) {
                    line->append(bytes, static_cast<std::size_t>(n));
                    if (line->size() > 2 * kLongestLine) break;  // more than any question holds
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                ended = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
                break;
            }
            for (std::size_t end; (end = line->find('\n')) != std::string::npos;) {
                const bool show = line->compare(0, end + 1, kShow) == 0;
                line->erase(0, end + 1);
                if (!show) continue;
                if (onShowRequested) onShowRequested();
                if (!writeAll(peer, kDone, 1000)) ended = true;
            }
            if (!ended && line->size() <= kLongestLine) return;
            notifier->setEnabled(false);
            notifier->deleteLater();
            ::close(peer);
        });
    }
}

bool SingleInstance::askToShow(int waitMs) {
    sockaddr_un address;
    if (!addressOf(socketPath(), address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    auto ask = [&] {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
            // A full queue of waiting peers: room comes as the first takes them.
            if (errno != EAGAIN && errno != EINPROGRESS && errno != EINTR) return false;
            if (!waitFor(fd, POLLOUT, 1000)) return false;
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0 || error != 0) return false;
        }
        if (!writeAll(fd, kShow, 1000)) return false;
        std::string answer;
        QElapsedTimer waited;
        waited.start();
        while (answer.find('\n') == std::string::npos && answer.size() <= kLongestLine) {
            const int left = waitMs - static_cast<int>(waited.elapsed());
            if (left <= 0 || !waitFor(fd, POLLIN, left)) return false;
            char bytes[64];
            const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
            if (n == 0) return false;
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                return false;
            }
            answer.append(bytes, static_cast<std::size_t>(n));
        }
        return answer == kDone;
    };
    const bool answered = ask();
    ::close(fd);
    return answered;
}

}  // namespace varnel::qt
