// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the main window (idle and during a run) and each dialog to PNG
// files, on any platform Qt can draw offscreen:
//   kestrova_screenshot [--large-font] <folder>
// --large-font doubles the desktop font; QT_SCALE_FACTOR scales the screen.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QSpinBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>

#include "app/dialogs/createstmpfrm.h"
#include "app/dialogs/helpfrm.h"
#include "app/dialogs/maillistfrm.h"
#include "app/dialogs/radio_group.h"
#include "app/dialogs/senderfrm.h"
#include "app/dialogs/stampconfigfrm.h"
#include "app/dialogs/userinfofrm.h"
#include "app/error_report.h"
#include "app/gui_style.h"
#include "app/pop_main.h"

namespace {

void WriteFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    // A file that cannot be opened is left unwritten, without a message.
    if (file.open(QIODevice::WriteOnly)) file.write(content);
}

// A data folder that looks lived in; the server refuses at once, so the
// first run ends quickly with "Not Connected".
void WriteSampleData(const QString& dir) {
    // The lines end in CRLF.
    WriteFile(dir + "/stamp.lst", "K7QW2MZT 12/31/2030\r\nPRESS2026\r\nX4HN9 06/30/2030\r\n");
    WriteFile(dir + "/sender.lst", "alice@example.org\r\nexample.net\r\nnewsletter@shop.example\r\n");
    WriteFile(dir + "/maillist.lst", "announce@lists.example.org\r\ndev-team\r\n");
    WriteFile(dir + "/userinfo.cfg", "jdoe\r\nsecret\r\n127.0.0.1:1\r\n3\r\n0\r\n");
}

// Showing the widget and processing events lets it lay out and paint before grab() captures it.
// Hiding it afterwards keeps it out of the next capture.
bool Save(QWidget& widget, const QDir& folder, const QString& name) {
    widget.show();
    QApplication::processEvents();
    const QString path = folder.filePath(name + ".png");
    const bool saved = widget.grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    widget.hide();
    return saved;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setWindowIcon(kestrova::AppIcon());
    // Arguments after the program name. Every --large-font is removed, so whatever is first after
    // that is the output folder.
    QStringList args = QApplication::arguments().mid(1);
    if (args.removeAll(QStringLiteral("--large-font")) > 0) {
        QFont font = QApplication::font();
        font.setPointSizeF(font.pointSizeF() * 2);
        QApplication::setFont(font);
    }
    // Without an argument, the folder "screenshots" is made relative to the working directory.
    const QDir folder(args.isEmpty() ? QStringLiteral("screenshots") : args.first());
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder.path()));
        return 1;
    }
    // The sample files live in a temporary folder that is removed when data goes out of scope at
    // the end of main.
    QTemporaryDir data;
    WriteSampleData(data.path());
    // Every error report is swallowed, so the expected "Not Connected" of the first run opens no
    // box that would wait for a click.
    kestrova::SetErrorSink([](const QString&, const QString&) {});

    // The options are the data folder with its trailing '/', trayAvailable false, and an empty
    // endProcess.
    kestrova::Tmainform mainform({data.path().toStdString() + "/", false, {}});
    // The dialogs must exist before the getters below are dereferenced.
    mainform.CreateDialogs();
    auto& state = mainform.state();
    // The state is filled in directly. Nothing shows it until the menu action below runs.
    state.MailHeadersList.add("*Reject* [Prize Office <win@lottery.example>] [You have won!]");
    state.MailHeadersList.add("*Reject* [\"Deals\" <offers@bulk.example>] [50% off today only]");
    state.statusbar2 = "12 email(s), 2 deleted.";
    state.lastfilteredtime = "Last Filtered at 09:41:07";
    state.currenttime = "Current Time is 09:43:12";
    state.stampList.select(0);
    // The shown stamp matches the selected first entry of the stamp list.
    state.currentstamp = state.stampList.at(0);
    // Through the menu, so the window shows the state as after any command.
    mainform.findChild<QAction*>(QStringLiteral("StopAutoFilter1"))->trigger();

    // Save comes before && ok, so every capture is tried even after one fails, and ok records
    // whether all of them succeeded.
    bool ok = Save(mainform, folder, QStringLiteral("mainform"));
    // Set between two captures: Stop Filtering is enabled and the progress is shown.
    // setRunning(false) restores the idle look before the dialogs are captured.
    mainform.setRunning(true);
    // With 5 done of 12, the bar is drawn about 42% full rather than as the busy indicator that a
    // total of 0 gives.
    mainform.showProgress(QStringLiteral("Reading headers: 5 of 12"), 5, 12);
    ok = Save(mainform, folder, QStringLiteral("mainform-running")) && ok;
    mainform.setRunning(false);
    mainform.senderform()->sendertext->setText(QStringLiteral("friend@example.com"));
    ok = Save(*mainform.senderform(), folder, QStringLiteral("senderform")) && ok;
    mainform.mailinglistform()->mailinglisttext->setText(QStringLiteral("announce@lists.example.org"));
    ok = Save(*mainform.mailinglistform(), folder, QStringLiteral("mailinglistform")) && ok;
    auto& user = *mainform.userinfoform();
    user.userid->setText(QStringLiteral("jdoe"));
    user.password->setText(QStringLiteral("secret"));
    user.popserver->setText(QStringLiteral("pop.example.org"));
    user.timersetting->setItemIndex(3);
    user.operationsetting->setItemIndex(0);
    user.securitysetting->setItemIndex(0);
    user.keepcopies->setChecked(true);
    user.keepdays->setValue(30);
    ok = Save(user, folder, QStringLiteral("userinfoform")) && ok;
    ok = Save(*mainform.helpform(), folder, QStringLiteral("helpform")) && ok;
    auto& stamp = *mainform.stampconfigform();
    stamp.stampsize->setItemIndex(3);
    stamp.expirydate->setItemIndex(3);
    stamp.signaturefiletext->setText(QStringLiteral("/home/jdoe/signatur.txt"));
    ok = Save(stamp, folder, QStringLiteral("stampconfigform")) && ok;
    mainform.createstampform()->ownstamptext->setText(QStringLiteral("PRESS2026"));
    ok = Save(*mainform.createstampform(), folder, QStringLiteral("createstampform")) && ok;
    // The exit code is 0 only when every PNG was written.
    return ok ? 0 : 1;
}
