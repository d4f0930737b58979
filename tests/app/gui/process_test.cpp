// SPDX-License-Identifier: GPL-3.0-or-later
// The real program, started as a process in a folder of its own: SIGTERM
// and SIGHUP end it at once and cleanly, and nothing is saved.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <filesystem>

#include "tests/app/gui/gui_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/scripted_server.h"

using namespace kestrova::test;

class ProcessTest : public QObject {
    Q_OBJECT
private slots:
    void stopSignalEndsWithoutSaving_data();
    void stopSignalEndsWithoutSaving();
    void sigtermDuringAStalledRunEndsWithoutQuit();
};

void ProcessTest::stopSignalEndsWithoutSaving_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("firstStart");  // no settings: the start-up error box is open
    QTest::newRow("SIGTERM") << SIGTERM << false;
    QTest::newRow("SIGHUP") << SIGHUP << false;
    QTest::newRow("SIGTERM during the start-up error box") << SIGTERM << true;
}

void ProcessTest::stopSignalEndsWithoutSaving() {
    QFETCH(int, signal);
    QFETCH(bool, firstStart);
    // Settings next to the executable keep the data files there, so it runs
    // from a copy; without them, the user's data folder holds the files.
    TempDir tmp;
    const std::string program = tmp.file("kestrova");
    std::filesystem::copy_file(KESTROVA_EXECUTABLE, program);
    if (!firstStart) WriteUserInfo(tmp);
    const std::string settings = firstStart ? std::string() : ReadBytes(tmp.file("userinfo.cfg"));
    const std::string data = firstStart ? tmp.file("xdg/kestrova/") : tmp.dir();

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_DATA_HOME", QString::fromStdString(tmp.file("xdg")));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QString::fromStdString(program), {});
    QVERIFY(process.waitForStarted());
    // Start-up has loaded (and so created) the files once the last one exists.
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(data + "stmpinfo.cfg"), 20000);
    ::kill(static_cast<pid_t>(process.processId()), signal);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // A first start writes the new account's settings, nothing more.
    if (firstStart) {
        kestrova::UserSettings fresh;
        fresh.operationMode = kestrova::kOperationReadOnly;
        kestrova::SaveUserSettings(data + "expected.cfg", fresh);
        QCOMPARE(ReadBytes(data + "userinfo.cfg"), ReadBytes(data + "expected.cfg"));
    } else {
        QCOMPARE(ReadBytes(data + "userinfo.cfg"), settings);
    }
    for (const char* name : {"stamp.lst", "sender.lst", "maillist.lst", "stmpinfo.cfg"}) {
        QCOMPARE(std::filesystem::file_size(data + name), 0u);
    }
}

// The start-up run waits on a server that never answers after LIST: the
// signal drops the session and the program is gone at once.
void ProcessTest::sigtermDuringAStalledRunEndsWithoutQuit() {
    using namespace std::chrono_literals;
    ScriptedServer server;
    server.WaitLimit(60s).Pop3Login("jdoe", "secret", "1 120\r\n").Absorb(60s).Close();
    TempDir tmp;
    const std::string program = tmp.file("kestrova");
    std::filesystem::copy_file(KESTROVA_EXECUTABLE, program);
    WriteUserInfo(tmp, "127.0.0.1:" + std::to_string(server.Start()));

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QString::fromStdString(program), {});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(server.Received().find("LIST\r\n") != std::string::npos, 30000);
    QTest::qWait(100);  // the run now waits on the server
    QVERIFY(process.state() == QProcess::Running);

    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(20000));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed()) + " ms"));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    server.Finish();
    const std::string received = server.Received();
    QVERIFY2(received.find("QUIT") == std::string::npos, received.c_str());
}

QTEST_GUILESS_MAIN(ProcessTest)
#include "process_test.moc"
