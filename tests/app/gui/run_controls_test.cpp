// SPDX-License-Identifier: GPL-3.0-or-later
// The run controls (Stop Filtering, the progress place), the tray icon's
// state, desktop notifications, and the rule that error boxes never pile
// up while one waits for the user.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTest>

#include "tests/app/gui/gui_fixture.h"

using namespace kestrova;
using namespace kestrova::test;

namespace {

struct Notice {
    QString title;
    QString text;
    bool error;
};

// Takes the window's notifications; `shows` says whether the desktop
// could show them.
struct NoticeRecorder {
    explicit NoticeRecorder(Tmainform& form) {
        form.setNotifier([this](const QString& title, const QString& text, bool error) {
            notices.push_back({title, text, error});
            return shows;
        });
    }
    QList<Notice> notices;
    bool shows = true;
};

QImage Picture(const QIcon& icon) { return icon.pixmap(32).toImage(); }

QList<QMessageBox*> OpenBoxes() {
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) boxes << box;
    }
    return boxes;
}

}  // namespace

class RunControlsTest : public QObject {
    Q_OBJECT
private slots:
    void stopAndProgressOnlyWhileRunning();
    void trayTellsTheState_data();
    void trayTellsTheState();
    void runResultNotice();
    void tickErrorIsANoticeCommandErrorABox();
    void reportsNeverPileUp();
    void openBoxShowsTheNewestAndKeepsTheRest();
};

void RunControlsTest::stopAndProgressOnlyWhileRunning() {
    Gui gui;
    gui.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(gui.form.get()));
    auto* stop = gui.find<QAbstractButton>("StopFiltering");
    auto* stop_item = gui.find<QAction>("StopFiltering2");
    auto* text = gui.find<QLabel>("progresstext");
    auto* bar = gui.find<QProgressBar>("progressbar");
    QVERIFY(stop && stop_item && text && bar);
    const auto idle = [&] {
        return !stop->isEnabled() && !stop_item->isEnabled() && !text->isVisible() && !bar->isVisible();
    };
    QVERIFY(idle());
    const QRect status = gui.find<QWidget>("statusbar1")->geometry();
    const QSize size = gui.form->size();

    gui.form->setRunning(true);
    QVERIFY(stop->isEnabled() && stop_item->isEnabled() && text->isVisible() && bar->isVisible());
    QCOMPARE(bar->maximum(), 0);  // busy until the count is known
    gui.form->showProgress("Reading headers: 3 of 10", 3, 10);
    QCOMPARE(text->text(), QString("Reading headers: 3 of 10"));
    QCOMPARE(bar->maximum(), 10);
    QCOMPARE(bar->value(), 3);
    gui.form->showProgress("Deleting", 12, 10);  // past the end: full, no more
    QCOMPARE(bar->value(), 10);
    gui.form->showProgress("Connecting", 0, 0);
    QCOMPARE(bar->maximum(), 0);
    // The progress has a place of its own: nothing else moves or resizes.
    QCOMPARE(gui.find<QWidget>("statusbar1")->geometry(), status);
    QCOMPARE(gui.form->size(), size);

    gui.form->setRunning(false);
    QVERIFY(idle());
    // The next run starts with an empty progress text.
    gui.form->setRunning(true);
    QCOMPARE(text->text(), QString());
}

void RunControlsTest::trayTellsTheState_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("idle") << int(TrayState::Idle) << "";
    QTest::newRow("running") << int(TrayState::Running) << " - filtering...";
    QTest::newRow("failed") << int(TrayState::Failed) << " - last run failed";
}

void RunControlsTest::trayTellsTheState() {
    QFETCH(int, state);
    QFETCH(QString, suffix);
    Gui gui;
    QSystemTrayIcon* tray = gui.form->trayIcon();
    gui.form->setTrayState(TrayState(state));
    QCOMPARE(tray->toolTip(), ApplicationTitle() + suffix);
    QCOMPARE(Picture(tray->icon()) == Picture(AppIcon()), suffix.isEmpty());
    // A run's start and end show in the tray; the end of a run leaves a
    // failure standing for whoever reports it.
    gui.form->setRunning(true);
    QCOMPARE(gui.form->trayState(), TrayState::Running);
    gui.form->setRunning(false);
    QCOMPARE(gui.form->trayState(), TrayState::Idle);
    gui.form->setTrayState(TrayState(state));
    gui.form->setRunning(false);
    QCOMPARE(gui.form->trayState(), state == int(TrayState::Running) ? TrayState::Idle : TrayState(state));
}

void RunControlsTest::runResultNotice() {
    Gui gui;
    NoticeRecorder recorder(*gui.form);
    const QList<std::tuple<int, int, QString>> cases{
        {0, 0, ""},
        {3, 0, "3 messages deleted."},
        {1, 2, "1 message deleted, 2 messages kept aside."},
        {0, 1, "1 message kept aside."},
    };
    for (const auto& [deleted, kept, text] : cases) {
        recorder.notices.clear();
        gui.form->notifyRunResult(deleted, kept);
        if (text.isEmpty()) {
            QVERIFY(recorder.notices.isEmpty());
            continue;
        }
        QCOMPARE(recorder.notices.size(), 1);
        QCOMPARE(recorder.notices.first().title, ApplicationTitle());
        QCOMPARE(recorder.notices.first().text, text + " Click to open the window.");
        QVERIFY(!recorder.notices.first().error);
    }
    QVERIFY(gui.errors.texts.isEmpty());
    // Clicking the message opens the window from the tray.
    QVERIFY(!gui.form->isVisible());
    emit gui.form->trayIcon()->messageClicked();
    QVERIFY(gui.form->isVisible());
    QVERIFY(gui.form->shown());
}

// An auto-filter tick finds nobody at the screen: its error is a notice.
// The start-up run and a command the user gave keep their error box.
void RunControlsTest::tickErrorIsANoticeCommandErrorABox() {
    ErrorRecorder errors;
    TempDir tmp;
    WriteUserInfo(tmp, "pop.example.invalid");
    Tmainform form(MainformOptions{tmp.dir(), true, [] {}});
    WaitForRun(form);
    const QString failure = "Couldn't resolve hostname pop.example.invalid.";
    QCOMPARE(errors.texts, QStringList{failure});  // the start-up run
    NoticeRecorder recorder(form);

    QMetaObject::invokeMethod(form.timer1(), "timeout", Qt::DirectConnection);
    WaitForRun(form);
    QCOMPARE(errors.texts.size(), 1);
    QCOMPARE(recorder.notices.size(), 1);
    QCOMPARE(recorder.notices.first().text, failure);
    QVERIFY(recorder.notices.first().error);
    QCOMPARE(form.trayState(), TrayState::Failed);
    QVERIFY(form.timer1()->isActive());

    // Where no notice can be shown the error is not lost: it gets the box.
    recorder.shows = false;
    QMetaObject::invokeMethod(form.timer1(), "timeout", Qt::DirectConnection);
    WaitForRun(form);
    QCOMPARE(errors.texts, (QStringList{failure, failure}));

    recorder.shows = true;
    form.findChild<QAction*>("ManualFilter1")->trigger();
    WaitForRun(form);
    QCOMPARE(errors.texts.size(), 3);
    QCOMPARE(recorder.notices.size(), 2);
}

// While one report is open (its box runs its own event loop, where timer
// ticks still come), further errors open no second one.
void RunControlsTest::reportsNeverPileUp() {
    QStringList shown;
    const ErrorSink previous = SetErrorSink([&](const QString&, const QString& text) {
        shown << text;
        if (shown.size() == 1) {
            QVERIFY(ErrorReportOpen());
            ReportError("second");
            ReportError("third");
        }
    });
    const auto restore = qScopeGuard([&] { SetErrorSink(previous); });
    ReportError("first");
    QCOMPARE(shown, QStringList{"first."});
    QVERIFY(!ErrorReportOpen());
    // Once it is closed the next error is reported again.
    ReportError("fourth");
    QCOMPARE(shown, (QStringList{"first.", "fourth."}));
}

void RunControlsTest::openBoxShowsTheNewestAndKeepsTheRest() {
    const ErrorSink previous = SetErrorSink({});  // the real message box
    const auto restore = qScopeGuard([&] { SetErrorSink(previous); });
    int boxes = -1;
    QMessageBox* box = nullptr;
    std::function<void()> whenOpen = [&] {
        if (OpenBoxes().isEmpty()) {
            QTimer::singleShot(10, whenOpen);
            return;
        }
        ReportError("second");
        ReportError("third");
        boxes = static_cast<int>(OpenBoxes().size());
        box = OpenBoxes().first();
        QCOMPARE(box->text(), QString("third."));
        QVERIFY2(box->informativeText().startsWith("2 more error(s)"), qPrintable(box->informativeText()));
        QCOMPARE(box->detailedText(), QString("first.\nsecond.\nthird."));
        box->accept();
    };
    QTimer::singleShot(0, whenOpen);
    QTimer guard;  // never hang, even should boxes stack up
    QObject::connect(&guard, &QTimer::timeout, [] {
        for (QMessageBox* open : OpenBoxes()) open->reject();
    });
    guard.start(2000);
    ReportError("first");
    QCOMPARE(boxes, 1);
    QVERIFY(OpenBoxes().isEmpty());
}

QTEST_MAIN(RunControlsTest)
#include "run_controls_test.moc"
