// SPDX-License-Identifier: GPL-3.0-or-later
// Filter runs from the window against the real Dovecot server of the test
// bed: the first run at start-up, then one from the "Manual Filter" button.
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "app/state/filter_commands.h"
#include "tests/app/gui/gui_fixture.h"
#include "tests/support/dovecot_server.h"

using namespace kestrova;
using namespace kestrova::test;

namespace {

// Appends a blank line and a one-line body to the headers, making a complete message.
std::string Mail(const std::string& headers) { return headers + "\nBody.\n"; }

// Reads column 0 of every row in model order.
QStringList Rows(const QListView* view) {
    QStringList rows;
    for (int i = 0; i < view->model()->rowCount(); ++i) rows << view->model()->index(i, 0).data().toString();
    return rows;
}

}  // namespace

class DovecotGuiTest : public QObject {
    Q_OBJECT
private slots:
    void manualRunFillsTheProcessedMailAndStatus();
};

void DovecotGuiTest::manualRunFillsTheProcessedMailAndStatus() {
    // Three messages: an unknown sender without a stamp, the sender listed in sender.lst, and a
    // stranger whose subject carries the stamp from stamp.lst. Only the first is expected to be
    // rejected.
    DovecotServer server;
    server.addMessages({Mail("From: Spammer <SPAM@junk.test>\nTo: me@home.test\nSubject: Buy now"),
                        Mail("From: Boss <boss@corp.test>\nTo: me@home.test\nSubject: Report"),
                        Mail("From: Stranger <x@nowhere.test>\nTo: me@home.test\nSubject: Re: KQ7ZP 12/31/2099")});
    ErrorRecorder errors;
    TempDir tmp;
    WriteUserInfo(tmp, server.address(), server.user(), server.password());
    // Both list files use CRLF line endings, like the settings that WriteUserInfo writes.
    WriteBytes(tmp.file("sender.lst"), "boss@corp.test\r\n");
    WriteBytes(tmp.file("stamp.lst"), "KQ7ZP 12/31/2099\r\n");

    // Start-up starts the auto-filter, which runs at once.
    Tmainform form(MainformOptions{tmp.dir(), true, [] {}});
    // WaitForRun polls until filterRunning is false or 30 seconds pass.
    WaitForRun(form);
    // Any error texts the recorder caught are printed when the check fails.
    QVERIFY2(errors.texts.isEmpty(), qPrintable(errors.texts.join('\n')));
    auto* processed = form.findChild<QListView*>("MailHeadersList");
    QCOMPARE(Rows(processed), QStringList{"*Reject* [Spammer <SPAM@junk.test>] [Buy now]"});
    QCOMPARE(form.findChild<QLabel*>("statusbar1")->text(), QString("Finished Filtering... Waiting..."));
    // Three messages were seen and the rejected one was deleted.
    QCOMPARE(form.findChild<QLabel*>("statusbar2")->text(), QString("3 email(s), 1 deleted."));
    QVERIFY(form.findChild<QLabel*>("lastfilteredtime")->text().startsWith("Last Filtered at "));
    // The two accepted messages stay on the server in their original order.
    QCOMPARE(server.messageSubjects(), (std::vector<std::string>{"Report", "Re: KQ7ZP 12/31/2099"}));

    // With the auto-filter stopped, a manual run ends "Disconnected".
    QTest::mouseClick(form.findChild<QPushButton*>("StopAutoFilter"), Qt::LeftButton);
    // The status changes as soon as the button is clicked, with no run in between.
    QCOMPARE(form.findChild<QLabel*>("statusbar1")->text(), QString("Auto-Filter Stopped..."));
    // The server now holds three messages: the two kept earlier and this new one.
    server.addMessage(Mail("From: Junk <j@junk.test>\nTo: me@home.test\nSubject: More"));
    QTest::mouseClick(form.findChild<QPushButton*>("ManualFilter"), Qt::LeftButton);
    WaitForRun(form);
    QVERIFY2(errors.texts.isEmpty(), qPrintable(errors.texts.join('\n')));
    // The list keeps the first run's row and appends the new rejection.
    QCOMPARE(Rows(processed), (QStringList{"*Reject* [Spammer <SPAM@junk.test>] [Buy now]",
                                           "*Reject* [Junk <j@junk.test>] [More]"}));
    QCOMPARE(form.findChild<QLabel*>("statusbar1")->text(), QString("Disconnected"));
    // The run saw three messages and removed only one, yet the count reads 2 deleted, so it
    // includes the first run's deletion.
    QCOMPARE(form.findChild<QLabel*>("statusbar2")->text(), QString("3 email(s), 2 deleted."));
    // Report and the stamped message are what remain.
    QCOMPARE(server.messageCount(), 2u);
}

QTEST_MAIN(DovecotGuiTest)
#include "dovecot_test.moc"
