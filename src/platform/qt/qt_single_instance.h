// One keyboard per user and display: the first start takes a lock in the user's private
// runtime folder and listens on a local socket beside it; a second start finds the lock
// taken, asks the first to show its window and ends.
//
// The lock is an flock() on a file held for the process's life, so the kernel lets go of
// it however the first ends (a crash too): nothing stale is ever mistaken for a running
// keyboard, and of two starts at the same moment exactly one wins.
//
// The socket is a plain Unix stream socket watched by the event loop: one line "show" asked,
// one line "ok" answered. (Qt's network module would do the same, but loading it and the
// libraries it brings cost every start some milliseconds before the window.)
#pragma once

#include <QObject>

#include <functional>
#include <string>

namespace varnel::qt {

class SingleInstance final : public QObject {
public:
    enum class Claim {
        First,        // this is the only keyboard: it runs and answers later starts
        HandedOver,   // another one runs and has been asked to show its window
        Unavailable,  // no lock could be had (no private folder): it runs all the same
        NoAnswer,     // another one holds the lock but does not answer
    };

    // `folder`: the user's private folder (owner-only); `display`: the display it runs on.
    SingleInstance(std::string folder, std::string display);
    ~SingleInstance() override;

    // Takes the lock, or hands over to the keyboard that holds it. `why` says what went
    // wrong, for Unavailable and NoAnswer (and a First that cannot be found by later starts).
    Claim claim(std::string* why = nullptr);

    // The first keyboard: a later start asks for its window.
    std::function<void()> onShowRequested;

    // The display's part of the file names: anything but letters, digits, ".", "_" and
    // "-" becomes "_" (":0.0" -> "_0.0").
    static std::string displayKey(const std::string& display);
    // $WAYLAND_DISPLAY, else $DISPLAY; empty without either (no claim is made then).
    static std::string displayFromEnvironment();

    std::string lockPath() const;
    std::string socketPath() const;

private:
    bool tryLock();
    bool listen(std::string* why);
    void acceptPeers();
    bool askToShow(int waitMs);

    std::string folder_, key_;
    int lockFd_ = -1;
    int serverFd_ = -1;
};

}  // namespace varnel::qt
