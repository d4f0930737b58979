// SPDX-License-Identifier: GPL-3.0-or-later
// Filter runs from the window against the scripted server. Most meet a
// server that stops answering: the window keeps working meanwhile, its
// progress shows, and Stop Filtering, a second start and the end of the
// program each act at once without deleting anything.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTest>
#include <chrono>
#include <csignal>
#include <thread>

#include "app/dialogs/userinfofrm.h"
#include "app/state/filter_commands.h"
#include "tests/app/gui/gui_fixture.h"
#include "tests/support/scripted_server.h"

using namespace kestrova;
using namespace kestrova::test;
using namespace std::chrono_literals;

namespace {

// A plain session with the scripted server, Normal mode, no copies kept:
// a rejected message is read whole, then deleted. A trusted sender that
// matches nothing, for Normal mode deletes nothing while all lists are empty.
void WriteSettings(const TempDir& dir, std::uint16_t port) {
    WriteBytes(dir.file("userinfo.cfg"),
               "jdoe\r\nsecret\r\n127.0.0.1:" + std::to_string(port) + "\r\n3\r\n0\r\n2\r\n\r\n0\r\n30\r\n");
    WriteBytes(dir.file("sender.lst"), "friend@nowhere.test\r\n");
}

std::string Header(const char* from) {
    return std::string("+OK\r\nFrom: ") + from + "\r\nSubject: offer\r\n\r\nbody\r\n.\r\n";
}

// Where the server stops answering; it then only takes what the client
// sends until the client drops the connection, or for far longer than a
// test should take.
enum class Stage { BeforeGreeting, AfterList, AfterFirstHeader, AfterFirstDele };

void Script(ScriptedServer& server, Stage stage) {
    server.WaitLimit(30s);
    if (stage != Stage::BeforeGreeting) server.Pop3Login("jdoe", "secret", "1 120\r\n2 300\r\n");
    if (stage == Stage::AfterFirstHeader || stage == Stage::AfterFirstDele) {
        // No capabilities: no UIDL, no pipelining; headers last to first.
        server.Expect("CAPA\r\n").Send("-ERR\r\n").Expect("TOP 2 1\r\n").Send(Header("two@example.org"));
    }
    if (stage == Stage::AfterFirstDele) {
        server.Expect("TOP 1 1\r\n").Send(Header("one@example.org"));
        server.Expect("RETR 1\r\n").Send(Header("one@example.org")).Expect("RETR 2\r\n").Send(Header("two@example.org"));
        server.Expect("DELE 1\r\n").Send("+OK\r\n");
    }
    server.Absorb(20s).Close();
}

// A window on its own folder whose start-up run meets the server.
struct StalledGui {
    explicit StalledGui(Stage stage, bool real_end = false) {
        Script(server, stage);
        WriteSettings(tmp, server.Start());
        MainformOptions options{tmp.dir(), true, [this] { ++ends; }};
        if (real_end) options.endProcess = {};
        form = std::make_unique<Tmainform>(options);
        form->CreateDialogs();
    }
    template <typename T = QWidget>
    T* find(const char* name) const {
        return form->findChild<T*>(QString::fromLatin1(name));
    }
    QString status() const { return find<QLabel>("statusbar1")->text(); }
    // Every byte the client sent, once it has dropped the connection.
    std::string received() {
        server.Finish();
        return server.Received();
    }

    ErrorRecorder errors;
    TempDir tmp;
    ScriptedServer server;
    int ends = 0;
    std::unique_ptr<Tmainform> form;
};

// The run ends within this long of a stop; the server alone would hold it
// for as long as the test lasts. The stop itself takes milliseconds; the
// bound leaves room for a machine loaded by sanitizer builds.
constexpr int kPromptMs = 2000;

}  // namespace

class ScriptedRunTest : public QObject {
    Q_OBJECT
private slots:
    void refusedLoginShowsTheServersWords();
    void windowWorksWhileTheServerStalls();
    void progressReachesTheWindow_data();
    void progressReachesTheWindow();
    void stopDropsTheSessionAndDeletesNothing_data();
    void stopDropsTheSessionAndDeletesNothing();
    void tickOrClickDuringARunStartsNothing();
    void quitWithAFailedResultWaitingShowsNoBox();
    void quitOrCloseDuringARunEndsAtOnce_data();
    void quitOrCloseDuringARunEndsAtOnce();
    void sigtermInsideAnErrorBoxEndsTheRunAndTheProgram_data();
    void sigtermInsideAnErrorBoxEndsTheRunAndTheProgram();
};

void ScriptedRunTest::refusedLoginShowsTheServersWords() {
    ErrorRecorder errors;
    TempDir tmp;
    ScriptedServer server;
    server.WaitLimit(30s)
        .Send("+OK ready\r\n")
        .Expect("USER jdoe\r\n")
        .Send("+OK\r\n")
        .Expect("PASS secret\r\n")
        .Send("-ERR [AUTH] Application password required\r\n")
        .Expect("LIST\r\n")
        .Send("-ERR not logged in\r\n");
    WriteSettings(tmp, server.Start());
    Tmainform form(MainformOptions{tmp.dir(), true, [] {}});
    WaitForRun(form);
    auto* status = form.findChild<QLabel*>("statusbar1");
    QCOMPARE(status->text(), QString("Not Connected"));
    // The session went in clear (Security None), which the hint says too.
    QCOMPARE(status->toolTip(), QString("-ERR [AUTH] Application password required\n\n") + kUnencryptedWarning);
    QVERIFY(errors.texts.isEmpty());
    // The next status brings the panel's own hint back.
    form.findChild<QAction*>("StopAutoFilter1")->trigger();
    QCOMPARE(status->text(), QString("Auto-Filter Stopped..."));
    QCOMPARE(status->toolTip(), QString("Status of the program"));
    server.Finish();
}

void ScriptedRunTest::windowWorksWhileTheServerStalls() {
    StalledGui gui(Stage::AfterList);
    QVERIFY(gui.form->filterRunning());
    QVERIFY(gui.find<QAbstractButton>("StopFiltering")->isEnabled());
    bool fired = false;
    QTimer::singleShot(10, gui.form.get(), [&] { fired = true; });
    QTRY_VERIFY(fired);
    // The clock ticks each second.
    auto* clock = gui.find<QLabel>("currenttime");
    const QString before = clock->text();
    QTRY_VERIFY_WITH_TIMEOUT(clock->text() != before, 5000);
    QVERIFY(gui.form->filterRunning());
    // The count is not known yet: the bar only shows that work goes on.
    QCOMPARE(gui.find<QProgressBar>("progressbar")->maximum(), 0);
    gui.form->findChild<QAction*>("StopFiltering2")->trigger();
    WaitForRun(*gui.form);
}

void ScriptedRunTest::progressReachesTheWindow_data() {
    QTest::addColumn<int>("stage");
    QTest::addColumn<QString>("text");
    QTest::newRow("reading") << int(Stage::AfterFirstHeader) << "Reading headers 1 of 2";
    QTest::newRow("deleting") << int(Stage::AfterFirstDele) << "Deleting 1 of 2";
}

void ScriptedRunTest::progressReachesTheWindow() {
    QFETCH(int, stage);
    QFETCH(QString, text);
    StalledGui gui(static_cast<Stage>(stage));
    auto* label = gui.find<QLabel>("progresstext");
    auto* bar = gui.find<QProgressBar>("progressbar");
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), text, 10000);
    QVERIFY(label->isVisibleTo(gui.form.get()));
    QCOMPARE(bar->maximum(), 2);
    QCOMPARE(bar->value(), 1);
    gui.find<QAbstractButton>("StopFiltering")->click();
    WaitForRun(*gui.form);
    QVERIFY(!label->isVisibleTo(gui.form.get()));
}

void ScriptedRunTest::stopDropsTheSessionAndDeletesNothing_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("stage");
    QTest::newRow("button, before any header") << "StopFiltering" << int(Stage::AfterList);
    QTest::newRow("tray item, before any header") << "StopFiltering2" << int(Stage::AfterList);
    QTest::newRow("button, before the greeting") << "StopFiltering" << int(Stage::BeforeGreeting);
    // The server confirmed a DELE; without QUIT it deletes nothing.
    QTest::newRow("button, while deleting") << "StopFiltering" << int(Stage::AfterFirstDele);
}

void ScriptedRunTest::stopDropsTheSessionAndDeletesNothing() {
    QFETCH(QString, control);
    QFETCH(int, stage);
    StalledGui gui(static_cast<Stage>(stage));
    auto* progress = gui.find<QLabel>("progresstext");
    if (Stage(stage) == Stage::AfterFirstDele) {
        QTRY_COMPARE_WITH_TIMEOUT(progress->text(), QString("Deleting 1 of 2"), 10000);
    } else if (Stage(stage) == Stage::BeforeGreeting) {
        QTRY_COMPARE_WITH_TIMEOUT(gui.server.Connections(), 1, 10000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(gui.server.Received().find("LIST\r\n") != std::string::npos, 10000);
    }
    QVERIFY(gui.form->filterRunning());

    QElapsedTimer clock;
    clock.start();
    if (auto* button = gui.find<QAbstractButton>(qPrintable(control))) {
        QTest::mouseClick(button, Qt::LeftButton);
    } else {
        gui.form->findChild<QAction*>(control)->trigger();
    }
    WaitForRun(*gui.form, kPromptMs);
    QVERIFY2(!gui.form->filterRunning(), qPrintable(QString::number(clock.elapsed()) + " ms"));

    QCOMPARE(gui.status(), QString("Filtering stopped; nothing was deleted"));
    QVERIFY2(gui.errors.texts.isEmpty(), qPrintable(gui.errors.texts.join('\n')));
    QVERIFY(!gui.find<QAbstractButton>("StopFiltering")->isEnabled());
    // Stopping is no failure.
    QCOMPARE(gui.form->trayState(), TrayState::Idle);
    QCOMPARE(gui.form->state().deletedCount, 0);
    const std::string received = gui.received();
    QVERIFY2(received.find("QUIT") == std::string::npos, received.c_str());
    if (Stage(stage) != Stage::AfterFirstDele) QVERIFY(received.find("DELE") == std::string::npos);
}

void ScriptedRunTest::tickOrClickDuringARunStartsNothing() {
    StalledGui gui(Stage::AfterList);
    QTRY_VERIFY_WITH_TIMEOUT(gui.server.Received().find("LIST\r\n") != std::string::npos, 10000);
    QMetaObject::invokeMethod(gui.form->timer1(), "timeout", Qt::DirectConnection);
    QTest::mouseClick(gui.find<QAbstractButton>("ManualFilter"), Qt::LeftButton);
    gui.form->findChild<QAction*>("ManualFilter2")->trigger();
    QTest::mouseClick(gui.find<QAbstractButton>("StartAutofilter"), Qt::LeftButton);
    QTest::qWait(100);
    QVERIFY(gui.form->filterRunning());

    gui.find<QAbstractButton>("StopFiltering")->click();
    WaitForRun(*gui.form, kPromptMs);
    QVERIFY(!gui.form->filterRunning());
    // Nothing was queued to start after it either.
    QTest::qWait(100);
    QVERIFY(!gui.form->filterRunning());
    QCOMPARE(gui.status(), QString("Filtering stopped; nothing was deleted"));
    QVERIFY(gui.errors.texts.isEmpty());
    QCOMPARE(gui.server.Connections(), 1);
    const std::string received = gui.received();
    QCOMPARE(received.find("USER"), received.rfind("USER"));
}

// Quit lets pending events go before the end; a failed run's result among
// them must not open a box that holds the program until someone answers.
void ScriptedRunTest::quitWithAFailedResultWaitingShowsNoBox() {
    ErrorRecorder errors;
    TempDir tmp;
    ScriptedServer server;
    server.WaitLimit(30s).Pop3Login("jdoe", "secret", "1 120\r\n").Expect("CAPA\r\n").Close();
    WriteSettings(tmp, server.Start());
    int ends = 0;
    Tmainform form(MainformOptions{tmp.dir(), true, [&] { ++ends; }});
    // No events go meanwhile: the result must still wait when Quit comes.
    for (int i = 0; i < 1000 && server.Received().find("CAPA\r\n") == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    server.Finish();
    // The run fails at once; its result is then posted and waits.
    std::this_thread::sleep_for(300ms);
    QTest::mouseClick(form.findChild<QAbstractButton*>("Quitbtn"), Qt::LeftButton);
    QCOMPARE(ends, 1);
    QVERIFY2(errors.texts.isEmpty(), qPrintable(errors.texts.join('\n')));
}

void ScriptedRunTest::quitOrCloseDuringARunEndsAtOnce_data() {
    QTest::addColumn<bool>("quit");
    QTest::newRow("Quit") << true;
    QTest::newRow("closing the window") << false;
}

void ScriptedRunTest::quitOrCloseDuringARunEndsAtOnce() {
    QFETCH(bool, quit);
    StalledGui gui(Stage::AfterFirstHeader);
    QTRY_COMPARE_WITH_TIMEOUT(gui.find<QLabel>("progresstext")->text(), QString("Reading headers 1 of 2"), 10000);
    const QString status = gui.status();

    QElapsedTimer clock;
    clock.start();
    if (quit) {
        QTest::mouseClick(gui.find<QAbstractButton>("Quitbtn"), Qt::LeftButton);
    } else {
        gui.form->show();
        QVERIFY(gui.form->close());
    }
    QVERIFY2(clock.elapsed() < kPromptMs, qPrintable(QString::number(clock.elapsed()) + " ms"));
    QCOMPARE(gui.ends, 1);
    QVERIFY(!gui.form->filterRunning());
    // The dropped run's result is not shown, and no box waits for anyone.
    QTest::qWait(50);
    QCOMPARE(gui.status(), status);
    QVERIFY(gui.errors.texts.isEmpty());
    const std::string received = gui.received();
    QVERIFY2(received.find("QUIT") == std::string::npos, received.c_str());
}

namespace {

bool MessageBoxOpen() {
    const auto windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](QWidget* w) {
        return qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible();
    });
}

}  // namespace

void ScriptedRunTest::sigtermInsideAnErrorBoxEndsTheRunAndTheProgram_data() {
    QTest::addColumn<bool>("fromDialog");
    QTest::newRow("an error report") << false;
    // The dialog comes back after its refusal unless the program is ending.
    QTest::newRow("a refusal in User Information") << true;
}

// A modal error box runs an event loop of its own: the signal still reaches
// the window there, the run is stopped and every loop ends.
void ScriptedRunTest::sigtermInsideAnErrorBoxEndsTheRunAndTheProgram() {
    QFETCH(bool, fromDialog);
    StalledGui gui(Stage::AfterList, true);
    const ErrorSink previous = SetErrorSink({});  // the real message box
    const auto restore = qScopeGuard([&] { SetErrorSink(previous); });
    QTRY_VERIFY_WITH_TIMEOUT(gui.server.Received().find("LIST\r\n") != std::string::npos, 10000);

    bool boxShown = false;
    bool handlerReturned = false;
    int showings = 0;
    std::function<void()> whenOpen = [&] {
        if (!MessageBoxOpen()) {
            QTimer::singleShot(10, whenOpen);
            return;
        }
        boxShown = true;
        ::raise(SIGTERM);
    };
    Tuserinfoform& dialog = *gui.form->userinfoform();
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, whenOpen);
        if (fromDialog) {
            WhenShown(&dialog, [&] {
                ++showings;
                dialog.password->setText("new\npass");
                dialog.BitBtn1->click();
            });
            gui.form->findChild<QAction*>("UserInformation1")->trigger();
        } else {
            ReportError("Something went wrong");
        }
        handlerReturned = true;
    });
    QTimer guard;  // never hang: a box or dialog still open after this is the fault
    QObject::connect(&guard, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QDialog*>(w)) box->reject();
        }
        QCoreApplication::exit(1);
    });
    guard.start(10000);
    const int exitCode = QApplication::exec();
    // The end also queues a quit for a loop yet to start; it goes now,
    // while no loop runs, and cannot end the next row's loop.
    QCoreApplication::processEvents();
    QCOMPARE(exitCode, 0);
    QVERIFY(boxShown);
    QVERIFY(handlerReturned);
    QCOMPARE(showings, fromDialog ? 1 : 0);
    QVERIFY(!gui.form->filterRunning());
    const std::string received = gui.received();
    QVERIFY2(received.find("QUIT") == std::string::npos, received.c_str());
}

QTEST_MAIN(ScriptedRunTest)
#include "scripted_run_test.moc"
