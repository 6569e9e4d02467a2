// One keyboard per user and display: the lock and the local socket in the private folder.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTest>

#include <fstream>
#include <thread>

#include "platform/qt/qt_single_instance.h"
#include "sim/temp_dir.h"

namespace varnel {
namespace {

using qt::SingleInstance;

TEST(SingleInstance, ASecondStartAsksTheFirstForItsWindowAndHandsOver) {
    testing::TempDir folder;
    SingleInstance first(folder.path.string(), ":5");
    int shown = 0;
    first.onShowRequested = [&] { ++shown; };
    ASSERT_EQ(first.claim(), SingleInstance::Claim::First);

    // The second start is another process; a thread of its own stands in for it here, while
    // this thread runs the first one's event loop.
    SingleInstance::Claim second = SingleInstance::Claim::First;
    std::thread other([&] {
        SingleInstance again(folder.path.string(), ":5");
        second = again.claim();
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown == 1; }, 10000));
    other.join();
    EXPECT_EQ(second, SingleInstance::Claim::HandedOver);

    // Another display is another keyboard.
    SingleInstance elsewhere(folder.path.string(), ":6");
    EXPECT_EQ(elsewhere.claim(), SingleInstance::Claim::First);
}

TEST(SingleInstance, WhatACrashedKeyboardLeftBehindIsNoKeyboard) {
    testing::TempDir folder;
    SingleInstance probe(folder.path.string(), "wayland-0");
    // The lock file stays after a crash (its lock does not), and so does the socket file,
    // bound and never listened on again.
    std::ofstream(probe.lockPath()) << "";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", probe.socketPath().c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);

    SingleInstance first(folder.path.string(), "wayland-0");
    EXPECT_EQ(first.claim(), SingleInstance::Claim::First);
}

TEST(SingleInstance, APeerThatSaysNonsenseOrTooMuchIsLetGoAndTheNextStartStillHandsOver) {
    testing::TempDir folder;
    SingleInstance first(folder.path.string(), ":7");
    int shown = 0;
    first.onShowRequested = [&] { ++shown; };
    ASSERT_EQ(first.claim(), SingleInstance::Claim::First);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", first.socketPath().c_str());
    auto peerSaying = [&](const std::string& text) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
        return fd;
    };
    const int nonsense = peerSaying("hello\nshow me\n");
    const int flood = peerSaying(std::string(4096, 'x'));  // no line end at all
    QTest::qWait(200);
    EXPECT_EQ(shown, 0);
    // The flood has been let go: the first closed its end.
    char byte;
    EXPECT_TRUE(QTest::qWaitFor([&] { return recv(flood, &byte, 1, MSG_DONTWAIT) == 0; }, 5000));

    SingleInstance::Claim second = SingleInstance::Claim::First;
    std::thread other([&] { second = SingleInstance(folder.path.string(), ":7").claim(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown == 1; }, 10000));
    other.join();
    EXPECT_EQ(second, SingleInstance::Claim::HandedOver);
    close(nonsense);
    close(flood);
}

TEST(SingleInstance, DisplayNamesBecomePlainFileNames) {
    EXPECT_EQ(SingleInstance::displayKey(":0"), "_0");
    EXPECT_EQ(SingleInstance::displayKey("host:10.0"), "host_10.0");
    EXPECT_EQ(SingleInstance::displayKey("wayland-1"), "wayland-1");
    EXPECT_EQ(SingleInstance::displayKey("../../x y"), ".._.._x_y");

    testing::TempDir folder;
    SingleInstance nowhere((folder / "missing").c_str(), ":0");
    std::string why;
    EXPECT_EQ(nowhere.claim(&why), SingleInstance::Claim::Unavailable);
    EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace varnel
