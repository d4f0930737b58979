// SPDX-License-Identifier: GPL-3.0-or-later
// The window's hand-over: a later start reaches the listening one through a
// local socket named after the data folder.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTest>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/single_instance.h"
#include "tests/support/fixtures.h"

using namespace kestrova;
using namespace kestrova::test;

class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void aRequestReachesTheListener();
    void aNameLeftByACrashedCopyIsTakenOver();
    void nobodyListeningIsNoHandOver();
    void oneFolderHasOneName();
};

namespace {

// Asks from another thread, as a second process would, while this thread's
// event loop serves.
bool AskFromAnotherThread(const std::string& dir, int& shows, int expected_shows) {
    // Both flags are written on the client thread and read on this one inside the wait predicate,
    // so they are atomic.
    std::atomic<bool> asked{false};
    std::atomic<bool> done{false};
    std::thread client([&] {
        asked = SingleInstance(dir).askToShow(5000);
        done = true;
    });
    // qWaitFor keeps this thread's event loop running so the listener can answer; the 10000 ms
    // bound outlasts the client's own 5000 ms limit, so false here means the client hung.
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 10000);
    // The thread captures these locals by reference, so it must be joined before they go out of
    // scope.
    client.join();
    return finished && asked && shows == expected_shows;
}

// A socket file whose listener is gone, as a crash leaves it.
void LeaveStaleSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // The zeroed address ends the copied path, as long as the path is shorter than sun_path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toLocal8Bit();
    std::memcpy(address.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::listen(fd, 1), 0);
    ::close(fd);
}

}  // namespace

void SingleInstanceTest::aRequestReachesTheListener() {
    TempDir tmp;
    int shows = 0;
    SingleInstance first(tmp.dir());
    QVERIFY(first.listen([&shows] { ++shows; }));
    QVERIFY(AskFromAnotherThread(tmp.dir(), shows, 1));
    QVERIFY(AskFromAnotherThread(tmp.dir(), shows, 2));
}

void SingleInstanceTest::aNameLeftByACrashedCopyIsTakenOver() {
    TempDir tmp;
    SingleInstance first(tmp.dir());
    LeaveStaleSocket(first.serverName());
    QVERIFY(std::filesystem::exists(first.serverName().toStdString()));
    // A connect to the stale file fails, so a later start sees no listener rather than waiting out
    // the timeout.
    QVERIFY(!SingleInstance(tmp.dir()).askToShow(1000));
    int shows = 0;
    // Listening still succeeds with the leftover file present, which is the takeover under test.
    QVERIFY(first.listen([&shows] { ++shows; }));
    QVERIFY(AskFromAnotherThread(tmp.dir(), shows, 1));
}

void SingleInstanceTest::nobodyListeningIsNoHandOver() {
    TempDir tmp;
    QVERIFY(!SingleInstance(tmp.dir()).askToShow(1000));
}

void SingleInstanceTest::oneFolderHasOneName() {
    TempDir tmp;
    TempDir other;
    std::filesystem::create_directory_symlink(tmp.dir(), other.file("link"));
    const QString name = InstanceServerName(tmp.dir());
    // "." and a symlink with a trailing slash resolve to the same folder, so they give the same
    // name.
    QCOMPARE(InstanceServerName(tmp.file(".")), name);
    QCOMPARE(InstanceServerName(other.file("link") + "/"), name);
    QVERIFY(InstanceServerName(other.dir()) != name);
}

// No widgets are needed; the core event loop serves the local socket.
QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
