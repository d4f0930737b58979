// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: start-up, the command table, popups, tray icon, the
// commands that edit lists and settings, the error report and the ways the
// program ends.
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QDialog>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QGroupBox>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <csignal>
#include <filesystem>

#include "app/desktop_clock.h"
#include "app/dialogs/createstmpfrm.h"
#include "app/dialogs/helpfrm.h"
#include "app/dialogs/maillistfrm.h"
#include "app/dialogs/radio_group.h"
#include "app/dialogs/senderfrm.h"
#include "app/dialogs/stampconfigfrm.h"
#include "app/dialogs/userinfofrm.h"
#include "app/state/filter_commands.h"
#include "app/state/stamp_commands.h"
#include "tests/app/gui/gui_fixture.h"

using namespace kestrova;
using namespace kestrova::test;

namespace {

// Records which handler a control reaches instead of running it.
class RecordingForm final : public Tmainform {
public:
    using Tmainform::Tmainform;
    // Names of the overridden handlers, in the order they were reached. Tests clear it just before
    // acting and compare it with a one-element list, so a control that reaches a second handler,
    // or none, fails the comparison.
    QStringList calls;

    // Each override records its own name and does not call the base handler, so no dialog opens,
    // no file is written and no mail run starts while the command table is checked.
    void tooltraybtnClick() override { calls << "tooltraybtnClick"; }
    void Restore1Click() override { calls << "Restore1Click"; }
    void QuitbtnClick() override { calls << "QuitbtnClick"; }
    void printcurrenttime() override { calls << "printcurrenttime"; }
    // The activation reason is dropped: a Trigger, a Context or any other activation all record
    // the same single entry.
    void TrayMessage(QSystemTrayIcon::ActivationReason) override { calls << "TrayMessage"; }
    void ManualFilterClick() override { calls << "ManualFilterClick"; }
    void StartAutofilterClick() override { calls << "StartAutofilterClick"; }
    void StopAutoFilterClick() override { calls << "StopAutoFilterClick"; }
    void StopFilteringClick() override { calls << "StopFilteringClick"; }
    void GenerateStampClick() override { calls << "GenerateStampClick"; }
    void CreateOwnStamp1Click() override { calls << "CreateOwnStamp1Click"; }
    void DeleteStamp1Click() override { calls << "DeleteStamp1Click"; }
    void printcurrentstamp() override { calls << "printcurrentstamp"; }
    void PrintCurrentStamptofile1Click() override { calls << "PrintCurrentStamptofile1Click"; }
    void SaveStampList1Click() override { calls << "SaveStampList1Click"; }
    void AddTrustedSender1Click() override { calls << "AddTrustedSender1Click"; }
    void DeleteSender1Click() override { calls << "DeleteSender1Click"; }
    void SaveSendersList1Click() override { calls << "SaveSendersList1Click"; }
    void AddMailingList1Click() override { calls << "AddMailingList1Click"; }
    void DeleteMailingList1Click() override { calls << "DeleteMailingList1Click"; }
    void SaveMailingList1Click() override { calls << "SaveMailingList1Click"; }
    void UserInformation1Click() override { calls << "UserInformation1Click"; }
    void StampConfiguration1Click() override { calls << "StampConfiguration1Click"; }
    void About1Click() override { calls << "About1Click"; }
    void DeletedMail1Click() override { calls << "DeletedMail1Click"; }
};

// Copies the entries in the list's own order into a QStringList, so that QCOMPARE can print both
// sides on a mismatch. An empty list gives an empty QStringList.
QStringList Entries(const EntryList& list) {
    QStringList out;
    for (const std::string& entry : list.entries()) out << QString::fromStdString(entry);
    return out;
}

// A menu as text: items joined by '|', a separator as '-'.
QString Outline(const QMenu* menu) {
    // Mnemonic ampersands are removed from each title, so the outline checks only the wording and
    // order. For example, "&Generate Stamp", a separator and "&Delete Stamp" give "Generate
    // Stamp|-|Delete Stamp".
    QStringList items;
    for (const QAction* action : menu->actions()) {
        items << (action->isSeparator() ? "-" : action->text().remove('&'));
    }
    return items.join('|');
}

// Clicks the centre of the row's rectangle on the viewport, which is the widget that receives an
// item view's mouse events. Callers show the window and wait for it to be exposed first, so that
// the rows have a geometry to click.
void ClickRow(QListView* view, int row) {
    const QRect rect = view->visualRect(view->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
}

// Labels are tried first, then line edits. A name that matches neither gives a marker text, so a
// wrong name shows up as a readable mismatch instead of a null dereference.
QString Text(const Gui& gui, const char* name) {
    if (auto* label = gui.find<QLabel>(name)) return label->text();
    if (auto* edit = gui.find<QLineEdit>(name)) return edit->text();
    return "<no such control>";
}

}  // namespace

// Each private slot is one test run by QTEST_MAIN. A slot ending in _data supplies the rows for
// the slot of the same name without that suffix.
class MainformTest : public QObject {
    Q_OBJECT
private slots:
    void firstStartWithoutDataFiles();
    void windowWithoutTrayIsShownAtStart();
    void loadErrorAtStartLeavesTheAutoFilterOff();
    void commandTable_data();
    void commandTable();
    void menusAsLaidOut_data();
    void menusAsLaidOut();
    void keysAndNamesForReaders_data();
    void keysAndNamesForReaders();
    void rightClickOpensItsPopup_data();
    void rightClickOpensItsPopup();
    void rightClickKeepsTheSelectionTheListHad();
    void trayIconShowsHidesAndPopsItsMenu();
    void startUpErrorBoxLeavesTheWindowReachable();
    void dialogCommandsBeforeTheDialogsExistDoNothing();
    void senderAddedAndDeletedThroughItsDialog();
    void trustWithoutAuthenticationMarksAndWritesAtOnce();
    void generatedStampIsSelectedAndShown();
    void clickInStampListShowsThatStamp();
    void clockTickKeepsTheStampMarkedForCopying();
    void modeChangeThroughUserInformationEmptiesProcessedMail();
    void choosingNormalSaysWhatTheLastReadOnlyRunWouldDelete();
    void aboutIsNeverShownTwiceAtOnce();
    void stampConfigurationThenSignatureFile();
    void autoFilterTimerFollowsStartAndStop();
    void clockFormatWithoutTimeZone_data();
    void clockFormatWithoutTimeZone();
    void errorReportText_data();
    void errorReportText();
    void errorInHandlerIsReportedAndProgramGoesOn();
    void quitEndsTheLoopWithoutSaving();
    void closingOrSigtermEndsThroughWinShutdown();
    void unsavedListsAreMarked();
    void endingWithUnsavedListsAsks_data();
    void endingWithUnsavedListsAsks();
    void sigtermSavesUnsavedLists();
};

// The fixture is made without writing user settings beforehand, so start-up has to create every
// data file itself and start a new account.
void MainformTest::firstStartWithoutDataFiles() {
    Gui gui(/*write_settings=*/false);
    for (const char* name : {"stamp.lst", "sender.lst", "maillist.lst", "stmpinfo.cfg"}) {
        // QVERIFY2 prints the missing file's name when the check fails.
        QVERIFY2(std::filesystem::exists(gui.tmp.file(name)), name);
        // 0u matches the unsigned type that file_size returns.
        QCOMPARE(std::filesystem::file_size(gui.tmp.file(name)), 0u);
    }
    // A new account: written out at once, in Read-only mode.
    QCOMPARE(LoadUserSettings(gui.tmp.file("userinfo.cfg")).operationMode, kOperationReadOnly);
    // The first run went to the placeholder server, which cannot resolve.
    QCOMPARE(gui.errors.texts, QStringList{"Couldn't resolve hostname pop.example.invalid."});
    // The error box's caption is the application title, the same text the tray tooltip starts
    // with.
    QCOMPARE(gui.errors.captions, QStringList{ApplicationTitle()});
    QCOMPARE(Text(gui, "edt_username"), QString("myuserid"));
    // displayText is what is drawn in the password field. The comparison is against the masked
    // rendering, so it does not depend on the stored password.
    QCOMPARE(gui.find<QLineEdit>("edt_password")->displayText(), QString("**********"));
    QCOMPARE(Text(gui, "edt_hostname"), QString("pop.example.invalid"));
    QCOMPARE(Text(gui, "timersettingtext"), QString("10 minute(s)"));
    QCOMPARE(Text(gui, "operationsettingtext"), QString("Read-only"));
    QCOMPARE(Text(gui, "statusbar1"), QString("Auto-Filter Started..."));
    QCOMPARE(Text(gui, "statusbar2"), QString("Emails filtered..."));
    QCOMPARE(Text(gui, "lastfilteredtime"), QString("Last filtered time..."));
    QCOMPARE(Text(gui, "currentstamp"), QString());
    for (const char* list : {"stampList", "senderlist", "mailinglist", "MailHeadersList"}) {
        QCOMPARE(gui.find<QListView>(list)->model()->rowCount(), 0);
    }
    // The stamp configuration defaults to index 3 for both size and expiry. With no stmpinfo.cfg
    // content, the signature path points to signatur.txt in the data directory.
    const auto& stamps = gui.form->state().stamps;
    QCOMPARE(stamps.stampSizeIndex, 3);
    QCOMPARE(stamps.expiryIndex, 3);
    QCOMPARE(stamps.signaturePath, gui.tmp.file("signatur.txt"));
    // The auto-filter stays on, the window hidden in the tray.
    QVERIFY(gui.form->timer1()->isActive());
    // 600000 ms is 10 minutes, the same setting that the timer field above shows as "10
    // minute(s)".
    QCOMPARE(gui.form->timer1()->interval(), 600000);
    QVERIFY(!gui.form->isVisible());
    // shown() is the form's own flag and is checked apart from Qt's visibility, since the tray
    // code changes both.
    QVERIFY(!gui.form->shown());
    // The tooltip tells the tray user that the failed start-up run went wrong without the window
    // being opened.
    QCOMPARE(gui.form->trayIcon()->toolTip(), ApplicationTitle() + " - last run failed");

    // The window as laid out: resizable, no minimise box (ToolTray puts it
    // away), fixed-pitch mail list.
    QVERIFY(gui.form->minimumSize() != gui.form->maximumSize());
    QVERIFY(!(gui.form->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(gui.form->windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY(gui.form->windowFlags() & Qt::WindowCloseButtonHint);
    // QFontInfo reports the font that was actually matched, so fixedPitch holds only if a
    // fixed-pitch font really is in use, not merely requested.
    QVERIFY(QFontInfo(gui.find<QListView>("MailHeadersList")->font()).fixedPitch());
    QVERIFY(gui.find<QLineEdit>("edt_hostname")->isReadOnly());
    QCOMPARE(gui.find<QWidget>("Quitbtn")->toolTip(), QString("Terminate this program"));
}

void MainformTest::windowWithoutTrayIsShownAtStart() {
    // Settings are written, but no tray icon is made, so the window cannot start hidden.
    Gui gui(true, /*tray=*/false);
    QVERIFY(gui.form->isVisible());
    // "ToolTray" cannot send it to a tray that is not there: it only minimises.
    QTest::mouseClick(gui.find<QPushButton>("tooltraybtn"), Qt::LeftButton);
    QVERIFY(gui.form->isVisible());
    QVERIFY(gui.form->isMinimized());
}

// A data file that cannot be read ends Formcreate there: no first run and
// no auto-filter, while the rest of the start-up goes on.
void MainformTest::loadErrorAtStartLeavesTheAutoFilterOff() {
    // The recorder collects reported error texts in place of error boxes, so the test can count
    // them.
    ErrorRecorder errors;
    TempDir tmp;
    // Valid user settings are present, so the only step that can fail is reading the stamp
    // configuration.
    WriteUserInfo(tmp, "127.0.0.1:1", "jdoe");
    // A directory named like the configuration file cannot be read as a file, which makes that
    // load step fail.
    std::filesystem::create_directory(tmp.file("stmpinfo.cfg"));
    // The last option is the action run when the program ends; here it does nothing, so no ending
    // can stop the test process.
    Tmainform form(MainformOptions{tmp.dir(), true, [] {}});
    // Only one error is reported: the failed load. A start-up mail run, had it started, would have
    // reported a second one.
    QCOMPARE(errors.texts.size(), 1);
    QVERIFY2(errors.texts.first().contains("stmpinfo.cfg"), qPrintable(errors.texts.first()));
    QVERIFY(!form.timer1()->isActive());
    // The status bar keeps its initial text because the auto-filter was never started.
    QCOMPARE(form.findChild<QLabel*>("statusbar1")->text(), QString("Status..."));
    // The user settings were read before the failing step and show.
    QCOMPARE(form.findChild<QLineEdit*>("edt_username")->text(), QString("jdoe"));
    QCOMPARE(form.findChild<QLineEdit*>("timersettingtext")->text(), QString("10 minute(s)"));
    // The later start-up steps still run after the failed load: the dialogs are made and the tray
    // can bring the window back.
    form.HideAtStart();
    form.CreateDialogs();
    QVERIFY(form.helpform() != nullptr);
    emit form.trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(form.isVisible());
}

// Each row names a control by its object name and the one handler it must reach. Popup items that
// share a main-menu command list that command's handler.
void MainformTest::commandTable_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("handler");
    const QList<std::pair<const char*, const char*>> rows{
        // main menu
        {"Exit2", "QuitbtnClick"},
        {"StartAutoFilter1", "StartAutofilterClick"},
        {"StopAutoFilter1", "StopAutoFilterClick"},
        {"ManualFilter1", "ManualFilterClick"},
        {"GenerateStamp2", "GenerateStampClick"},
        {"CreateOwnStamp1", "CreateOwnStamp1Click"},
        {"DeleteStamp2", "DeleteStamp1Click"},
        {"PrintCurrentStamptofile1", "PrintCurrentStamptofile1Click"},
        {"SaveStampList1", "SaveStampList1Click"},
        {"AddTrustedSender1", "AddTrustedSender1Click"},
        {"DeleteSender2", "DeleteSender1Click"},
        {"SaveSendersList1", "SaveSendersList1Click"},
        {"AddMailingList1", "AddMailingList1Click"},
        {"DeleteMailingList2", "DeleteMailingList1Click"},
        {"SaveMailingList1", "SaveMailingList1Click"},
        {"UserInformation1", "UserInformation1Click"},
        {"StampConfiguration1", "StampConfiguration1Click"},
        {"About1", "About1Click"},
        {"DeletedMail1", "DeletedMail1Click"},
        // popup menus; items with a handler of their own run the main one
        {"Restore1", "Restore1Click"},
        {"ManualFilter2", "ManualFilterClick"},
        {"StopFiltering2", "StopFilteringClick"},
        {"About2", "About1Click"},
        {"Exit1", "QuitbtnClick"},
        {"GenerateStamp1", "GenerateStampClick"},
        {"CreateOwnStamp2", "CreateOwnStamp1Click"},
        {"DeleteStamp1", "DeleteStamp1Click"},
        {"PrintCurrentStamptofile2", "PrintCurrentStamptofile1Click"},
        {"SaveStamp1", "SaveStampList1Click"},
        {"AddSender1", "AddTrustedSender1Click"},
        {"DeleteSender1", "DeleteSender1Click"},
        {"SaveSendersList2", "SaveSendersList1Click"},
        {"AddMailingList2", "AddMailingList1Click"},
        {"DeleteMailingList1", "DeleteMailingList1Click"},
        {"SaveMailingList2", "SaveMailingList1Click"},
        {"UserInformation2", "UserInformation1Click"},
        {"StampConfiguration2", "StampConfiguration1Click"},
        {"DeletedMail2", "DeletedMail1Click"},
        // buttons
        {"StartAutofilter", "StartAutofilterClick"},
        {"ManualFilter", "ManualFilterClick"},
        {"StopFiltering", "StopFilteringClick"},
        {"GenerateStamp", "GenerateStampClick"},
        {"StopAutoFilter", "StopAutoFilterClick"},
        {"tooltraybtn", "tooltraybtnClick"},
        {"Quitbtn", "QuitbtnClick"},
        // other events
        {"Timer1", "ManualFilterClick"},
        {"Timer2", "printcurrenttime"},
        {"trayIcon", "TrayMessage"},
        {"stampList", "printcurrentstamp"},
    };
    // Each row is named after its control, so a failing row names the control that is wired
    // wrongly.
    for (const auto& [control, handler] : rows) QTest::newRow(control) << QString(control) << QString(handler);
}

void MainformTest::commandTable() {
    QFETCH(QString, control);
    QFETCH(QString, handler);
    ErrorRecorder errors;
    TempDir tmp;
    WriteUserInfo(tmp);
    // Two stamps give the stamp list a row 1 for the click in the list-view case. Entries are
    // CRLF-terminated lines, as the list files are written.
    WriteBytes(tmp.file("stamp.lst"), "AAAAA 01/01/2099\r\nBBBBB 01/01/2099\r\n");
    RecordingForm form(MainformOptions{tmp.dir(), true, [] {}});
    // The dialogs are made in the same order as a normal start-up, after the form itself.
    form.CreateDialogs();
    // Unsaved changes in each list, so that their Save commands are enabled.
    form.state().stampList.add("ZZZZZ 01/01/2099");
    form.state().senderlist.add("friend@example.org");
    form.state().mailinglist.add("news@lists.example.org");
    // The window is shown so that buttons and list rows have a geometry that mouse clicks can
    // reach.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // A single clock tick, emitted directly. As unsavedListsAreMarked shows, the Save commands
    // become enabled only on a tick after a list has changed, so this tick enables the three Save
    // commands.
    QMetaObject::invokeMethod(form.findChild<QTimer*>("Timer2"), "timeout", Qt::DirectConnection);
    form.findChild<QTimer*>("Timer2")->stop();  // no clock ticks in the record
    form.setRunning(true);                      // "Stop Filtering" works only then
    // This drops the printcurrenttime entry that the tick above recorded, so the list holds only
    // what the control under test reaches.
    form.calls.clear();

    // findChild searches by object name across every QObject child, so actions, buttons, timers,
    // the tray icon and views are all found the same way.
    QObject* source = form.findChild<QObject*>(control);
    QVERIFY(source != nullptr);
    // Each kind of source is fired the way the user or the event loop would fire it, so the check
    // covers the signal connection and not just the handler.
    if (auto* action = qobject_cast<QAction*>(source)) {
        action->trigger();
    } else if (auto* button = qobject_cast<QPushButton*>(source)) {
        QTest::mouseClick(button, Qt::LeftButton);
    } else if (auto* timer = qobject_cast<QTimer*>(source)) {
        // timeout is a private signal, so it is emitted through invokeMethod. DirectConnection
        // runs the handler before the call returns, so no event loop is needed before the
        // comparison.
        QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    } else if (auto* tray = qobject_cast<QSystemTrayIcon*>(source)) {
        emit tray->activated(QSystemTrayIcon::Trigger);
    } else if (auto* view = qobject_cast<QListView*>(source)) {
        // Clicking a row selects it, and the selection change is what reaches the stamp handler.
        ClickRow(view, 1);
    }
    // Exactly one entry, so a control connected twice, or to two handlers, also fails.
    QCOMPARE(form.calls, QStringList{handler});
    QVERIFY(errors.texts.isEmpty());
}

// The outline expected for each menu-bar menu and each popup. Separators are written as '-'.
void MainformTest::menusAsLaidOut_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("outline");
    QTest::newRow("File") << "File1" << "Exit";
    QTest::newRow("Filter") << "Filter1" << "Start Auto-Filter|Stop Auto-Filter|-|Manual Filter";
    QTest::newRow("Stamp") << "Stamp1"
                           << "Generate Stamp|Create Own Stamp|-|Delete Stamp|-|Print Current Stamp to file|-|"
                              "Save Stamp List";
    QTest::newRow("Senders") << "Senders1" << "Add Sender|Delete Sender|-|Save Senders List";
    QTest::newRow("Mailing List") << "MailingList1" << "Add Mailing List|Delete Mailing List|-|Save Mailing List";
    QTest::newRow("Tools") << "Tools1" << "User Information|-|Stamp Configuration|-|Deleted Mail";
    QTest::newRow("Help") << "Help1" << "About";
    QTest::newRow("tray") << "PopupMenu1" << "Restore|-|Manual Filter|Stop Filtering|-|About|-|Exit";
    QTest::newRow("stamps") << "PopupMenu2"
                            << "Generate Stamp|Create Own Stamp|-|Delete Stamp|-|Print Current Stamp to file|-|"
                               "Save Stamp List";
    QTest::newRow("senders") << "PopupMenu3"
                             << "Add Sender|Delete Sender|-|Trust Without Authentication|-|Save Senders List";
    QTest::newRow("mailing lists") << "PopupMenu4" << "Add Mailing List|Delete Mailing List|-|Save Mailing List";
    QTest::newRow("settings") << "PopupMenu5" << "User Information";
    QTest::newRow("buttons") << "PopupMenu6" << "Stamp Configuration";
    QTest::newRow("processed mail") << "PopupMenu7" << "Deleted Mail";
}

// Besides the menu named in the row, every row also checks the menu-bar titles and that their
// mnemonic keys are unique.
void MainformTest::menusAsLaidOut() {
    QFETCH(QString, menu);
    QFETCH(QString, outline);
    Gui gui;
    const auto* found = gui.form->findChild<QMenu*>(menu);
    QVERIFY(found != nullptr);
    QCOMPARE(Outline(found), outline);
    QStringList titles;
    QSet<QChar> keys;
    for (const QAction* action : gui.form->menuBar()->actions()) {
        titles << action->text().remove('&');
        const QString text = action->text();
        // The mnemonic is the character after the first '&'. It is lower-cased so that "F" and "f"
        // count as the same key; for example, "&File" gives 'f'.
        const qsizetype at = text.indexOf('&');
        // at + 1 < size makes sure a character follows the '&' before it is read.
        QVERIFY2(at >= 0 && at + 1 < text.size(), qPrintable(text + " has no mnemonic"));
        keys.insert(text.at(at + 1).toLower());
    }
    QCOMPARE(titles.join('|'), QString("File|Filter|Stamp|Senders|Mailing List|Tools|Help"));
    QCOMPARE(keys.size(), titles.size());  // no two menus share a key
    // Each item has a key of its own in its menu.
    QSet<QChar> item_keys;
    int items = 0;
    for (const QAction* action : found->actions()) {
        if (action->isSeparator()) continue;
        const qsizetype at = action->text().indexOf('&');
        QVERIFY2(at >= 0, qPrintable(action->text() + " has no mnemonic"));
        item_keys.insert(action->text().at(at + 1).toLower());
        ++items;
    }
    QCOMPARE(item_keys.size(), items);
}

// A row with a key presses it in the window and sees the handler reached; one
// without reads the control's name for screen readers.
void MainformTest::keysAndNamesForReaders_data() {
    // A row either has a key, pressed in the active window, with the handler name expected; or a
    // control name, with the accessible name expected. The "*" row checks every field at once.
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Ctrl+Q quits") << "" << "Ctrl+Q" << "QuitbtnClick";
    QTest::newRow("F5 filters") << "" << "F5" << "ManualFilterClick";
    QTest::newRow("F1 helps") << "" << "F1" << "About1Click";
    QTest::newRow("Alt+N: Manual Filter button") << "" << "Alt+N" << "ManualFilterClick";
    QTest::newRow("Alt+Q: Quit button") << "" << "Alt+Q" << "QuitbtnClick";
    QTest::newRow("server field") << "edt_hostname" << "" << "Mail Server";
    QTest::newRow("timer field") << "timersettingtext" << "" << "Timer Setting";
    QTest::newRow("selected stamp") << "currentstamp" << "" << "Selected Stamp";
    QTest::newRow("processed mail") << "MailHeadersList" << "" << "Processed Email";
    QTest::newRow("stamps") << "stampList" << "" << "Authorized Stamps";
    QTest::newRow("senders") << "senderlist" << "" << "Trusted Senders";
    QTest::newRow("mailing lists") << "mailinglist" << "" << "Trusted Mailing Lists";
    QTest::newRow("every field and list") << "*" << "" << "";
}

void MainformTest::keysAndNamesForReaders() {
    QFETCH(QString, control);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    ErrorRecorder errors;
    TempDir tmp;
    WriteUserInfo(tmp);
    // The recording form is used so that a key press records the handler it reaches instead of
    // running it.
    RecordingForm form(MainformOptions{tmp.dir(), true, [] {}});
    form.CreateDialogs();
    // The clock is stopped so that no printcurrenttime entry gets into the record while the key is
    // waited for.
    form.findChild<QTimer*>("Timer2")->stop();
    if (!key.isEmpty()) {
        form.show();
        form.activateWindow();
        // Shortcuts reach only the active window, so the test waits for activation before sending
        // keys.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.calls.clear();
        QTest::keySequence(&form, QKeySequence(key));
        QTRY_COMPARE(form.calls, QStringList{expected});  // a button's key clicks it after a moment
    } else if (control != "*") {
        auto* found = form.findChild<QWidget*>(control);
        QVERIFY(found != nullptr);
        QCOMPARE(found->accessibleName(), expected);
    } else {
        // Every field and list of the window and of its dialogs.
        QList<QWidget*> windows{&form};
        // After CreateDialogs the dialogs are children of the form, so findChildren gathers them
        // all.
        for (QDialog* dialog : form.findChildren<QDialog*>()) windows << dialog;
        // The form plus at least six dialogs must be found, or the naming check would pass without
        // looking at them.
        QVERIFY(windows.size() >= 7);
        QStringList unnamed;
        for (QWidget* window : windows) {
            for (QWidget* w : window->findChildren<QWidget*>()) {
                // A field is any line edit, spin box or item view.
                const bool field = qobject_cast<QLineEdit*>(w) != nullptr || qobject_cast<QAbstractSpinBox*>(w) != nullptr ||
                                   qobject_cast<QAbstractItemView*>(w) != nullptr;
                // A spin box's own editor is named by the spin box.
                if (field && w->accessibleName().isEmpty() && qobject_cast<QAbstractSpinBox*>(w->parent()) == nullptr) {
                    // The failure message names each unnamed field as "window/control", so every
                    // gap is shown at once rather than only the first.
                    unnamed << window->objectName() + "/" + w->objectName();
                }
            }
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
    }
    QVERIFY(errors.texts.isEmpty());
}

void MainformTest::rightClickOpensItsPopup_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("popup");  // empty: none of the program's
    // A loop over a single name, written the same way as the grouped rows below.
    for (const char* name : {"stampList"}) QTest::newRow(name) << name << "PopupMenu2";
    QTest::newRow("senderlist") << "senderlist" << "PopupMenu3";
    QTest::newRow("mailinglist") << "mailinglist" << "PopupMenu4";
    for (const char* name : {"Panel3", "edt_username", "edt_password", "edt_hostname"}) {
        QTest::newRow(name) << name << "PopupMenu5";
    }
    for (const char* name : {"Panel4", "StartAutofilter", "ManualFilter", "GenerateStamp", "StopAutoFilter"}) {
        QTest::newRow(name) << name << "PopupMenu6";
    }
    QTest::newRow("MailHeadersList") << "MailHeadersList" << "PopupMenu7";
    // The two buttons have no popup of the program's own, so an empty popup name is expected.
    for (const char* name : {"Quitbtn", "tooltraybtn"}) QTest::newRow(name) << name << "";
}

void MainformTest::rightClickOpensItsPopup() {
    QFETCH(QString, control);
    QFETCH(QString, popup);
    Gui gui;
    gui.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(gui.form.get()));
    auto* widget = gui.form->findChild<QWidget*>(control);
    QVERIFY(widget != nullptr);
    // Item views get their context-menu events on the viewport, so the event is sent there.
    if (auto* view = qobject_cast<QAbstractItemView*>(widget)) widget = view->viewport();
    // The event is placed at local point (3,3), with the matching global point, so the popup's
    // position can be checked against it.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(3, 3), widget->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(widget, &event);
    // The open popup, if any, is the active popup widget right after the synchronous sendEvent.
    QWidget* opened = QApplication::activePopupWidget();
    QCOMPARE(opened != nullptr ? opened->objectName() : QString(), popup);
    // The popup must open at the event's global position, that is, at the pointer.
    if (opened != nullptr) QCOMPARE(opened->pos(), event.globalPos());  // at the pointer
    // The popup is closed so that no popup is left open.
    if (opened != nullptr) opened->close();
}

// The list popups act on the entry chosen before: a right-click opens the
// menu and selects nothing.
void MainformTest::rightClickKeepsTheSelectionTheListHad() {
    Gui gui;
    AppState& state = gui.form->state();
    // assign replaces every entry of each list, giving each a row 1 to right-click on.
    state.stampList.assign({"AAAAA", "BBBBB"});
    state.senderlist.assign({"a@x", "b@x"});
    state.mailinglist.assign({"list-a", "list-b"});
    gui.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(gui.form.get()));
    for (const char* name : {"stampList", "senderlist", "mailinglist"}) {
        auto* view = gui.find<QListView>(name);
        // The left click chooses row 0, the selection that the right-click must keep.
        ClickRow(view, 0);
        const QPoint at = view->visualRect(view->model()->index(1, 0)).center();
        // Press, context event and release are sent in that order, as a real right-click produces
        // them on row 1. The selection must still be row 0 afterwards.
        QTest::mousePress(view->viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
        QTest::mouseRelease(view->viewport(), Qt::RightButton, {}, at);
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        const auto rows = view->selectionModel()->selectedRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().row(), 0);
    }
    // The stamp list's own record of the selection agrees with the view.
    QCOMPARE(state.stampList.selected(), std::optional<std::size_t>(0));
    QCOMPARE(Text(gui, "currentstamp"), QString("AAAAA"));
    // The popup's Delete acts on the kept selection, so row 0 ("AAAAA") goes and "BBBBB" remains.
    gui.trigger("DeleteStamp1");
    QCOMPARE(Entries(state.stampList), QStringList{"BBBBB"});
    gui.trigger("DeleteSender1");
    QCOMPARE(Entries(state.senderlist), QStringList{"b@x"});
}

void MainformTest::trayIconShowsHidesAndPopsItsMenu() {
    Gui gui;
    QSystemTrayIcon* tray = gui.form->trayIcon();
    QVERIFY(!gui.form->isVisible());
    emit tray->activated(QSystemTrayIcon::Trigger);
    QVERIFY(gui.form->isVisible());
    QVERIFY(gui.form->shown());
    // Restore leaves an already visible window as it is.
    gui.trigger("Restore1");  // while shown: nothing
    emit tray->activated(QSystemTrayIcon::Trigger);
    QVERIFY(gui.form->isVisible());
    QTest::mouseClick(gui.find<QPushButton>("tooltraybtn"), Qt::LeftButton);
    QVERIFY(!gui.form->isVisible());
    QVERIFY(!gui.form->shown());
    // The cursor is moved first, so that the popup's position can be compared with it.
    QCursor::setPos(210, 140);
    // A Context activation opens the tray popup instead of showing the window.
    emit tray->activated(QSystemTrayIcon::Context);
    auto* menu = gui.find<QMenu>("PopupMenu1");
    QVERIFY(menu->isVisible());
    QCOMPARE(menu->pos(), QPoint(210, 140));  // at the pointer
    menu->close();
    // Restore, triggered while the window is hidden, shows it again.
    gui.trigger("Restore1");
    QVERIFY(gui.form->isVisible());
}

// The start-up run goes on its own thread, so its error box opens once the
// window is hidden behind the tray; the tray shows the window meanwhile.
void MainformTest::startUpErrorBoxLeavesTheWindowReachable() {
    TempDir tmp;  // no settings: the first run cannot resolve the placeholder server
    QStringList texts;
    // The error sink records the text and, while the error is being reported, activates the tray
    // of every main form that is a top-level widget. This shows that the window can be reached
    // while the report is pending. SetErrorSink returns the sink it replaces.
    const ErrorSink previous = SetErrorSink([&](const QString&, const QString& text) {
        texts << text;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* form = qobject_cast<Tmainform*>(top)) emit form->trayIcon()->activated(QSystemTrayIcon::Trigger);
        }
    });
    // The guard puts the previous sink back when the test function returns, including an early
    // return from a failed check.
    const auto restore = qScopeGuard([&] { SetErrorSink(previous); });
    Tmainform form(MainformOptions{tmp.dir(), true, [] {}});
    form.HideAtStart();
    form.CreateDialogs();
    // The window is still hidden here because the run has not finished.
    QVERIFY(!form.isVisible());
    WaitForRun(form);
    QCOMPARE(texts.size(), 1);
    // Visible only because the sink activated the tray while the error was reported.
    QVERIFY(form.isVisible());
    QVERIFY(form.shown());
}

void MainformTest::dialogCommandsBeforeTheDialogsExistDoNothing() {
    ErrorRecorder errors;
    TempDir tmp;
    WriteUserInfo(tmp);
    Tmainform form(MainformOptions{tmp.dir(), true, [] {}});  // dialogs not made yet
    // Every command that opens a dialog, used before CreateDialogs. None may report an error or
    // change a list.
    for (const char* item : {"About2", "AddTrustedSender1", "AddMailingList1", "CreateOwnStamp1", "UserInformation1",
                             "StampConfiguration1"}) {
        form.findChild<QAction*>(item)->trigger();
    }
    QVERIFY(errors.texts.isEmpty());
    QCOMPARE(form.state().senderlist.size(), 0u);
}

void MainformTest::senderAddedAndDeletedThroughItsDialog() {
    Gui gui;
    Tsenderform* dialog = gui.form->senderform();
    const EntryList& senders = gui.form->state().senderlist;
    // Enter presses "Add"; blanks go, capitals are lowered.
    WhenShown(dialog, [&] {
        QTest::keyClicks(dialog->sendertext, "  Team-News  ");
        QTest::keyClick(dialog->sendertext, Qt::Key_Return);
    });
    gui.trigger("AddTrustedSender1");
    // "  Team-News  " is trimmed and lower-cased to "team-news".
    QCOMPARE(Entries(senders), QStringList{"team-news"});

    WhenShown(dialog, [&] {
        QVERIFY(dialog->sendertext->text().isEmpty());  // emptied before each showing
        dialog->sendertext->setText("alice@example.org");
        dialog->BitBtn1->click();
    });
    gui.trigger("AddSender1");
    QCOMPARE(Entries(senders), (QStringList{"alice@example.org", "team-news"}));

    // Delete with nothing selected does nothing; then the clicked one goes.
    gui.trigger("DeleteSender2");
    QCOMPARE(senders.size(), 2u);
    gui.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(gui.form.get()));
    auto* view = gui.find<QListView>("senderlist");
    // Row 1 is "team-news" in the sorted list.
    ClickRow(view, 1);
    QCOMPARE(senders.selected(), std::optional<std::size_t>(1));
    gui.trigger("DeleteSender1");
    QCOMPARE(Entries(senders), QStringList{"alice@example.org"});
    // The view's selection is cleared once the chosen entry is gone.
    QVERIFY(view->selectionModel()->selectedRows().isEmpty());
    // Deletion changes only the list in memory. The file stays empty until Save.
    QVERIFY(QFile(QString::fromStdString(gui.tmp.file("sender.lst"))).size() == 0);  // not saved
    gui.trigger("SaveSendersList1");
    // Each entry is written as one CRLF-terminated line.
    QCOMPARE(ReadBytes(gui.tmp.file("sender.lst")), std::string("alice@example.org\r\n"));
}

void MainformTest::trustWithoutAuthenticationMarksAndWritesAtOnce() {
    Gui gui;
    EntryList& senders = gui.form->state().senderlist;
    senders.add("alice@example.org");
    senders.add("bob@example.org");
    const std::string noauth = gui.tmp.file("sender-noauth.lst");
    // The senders file may or may not exist here, so both its presence and its bytes are recorded
    // to show that marking leaves it alone.
    const bool had_sender_file = std::filesystem::exists(gui.tmp.file("sender.lst"));
    const std::string sender_file = had_sender_file ? ReadBytes(gui.tmp.file("sender.lst")) : std::string();
    gui.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(gui.form.get()));
    auto* view = gui.find<QListView>("senderlist");
    auto* menu = gui.form->findChild<QMenu*>("PopupMenu3");
    auto* mark = gui.find<QAction>("TrustWithoutAuthentication1");
    QVERIFY(mark != nullptr && mark->isCheckable());
    // A marked entry is drawn in italics. This reads the font role that the model gives for the
    // row.
    const auto italic = [&](int row) { return view->model()->index(row, 0).data(Qt::FontRole).value<QFont>().italic(); };

    // Nothing chosen: nothing to mark, nothing written.
    emit menu->aboutToShow();
    QVERIFY(!mark->isEnabled());
    gui.trigger("TrustWithoutAuthentication1");
    QCOMPARE(ReadBytes(noauth), std::string());

    // As the menu opens on the chosen entry.
    const auto markChosen = [&](int row) {
        ClickRow(view, row);
        emit menu->aboutToShow();
        gui.trigger("TrustWithoutAuthentication1");
    };
    // Bob is marked first, then Alice. The file lists them in list order, not in the order they
    // were marked, and is written at once.
    markChosen(1);
    markChosen(0);
    QCOMPARE(ReadBytes(noauth), std::string("alice@example.org\r\nbob@example.org\r\n"));
    // Shown apart, the entry's text and the senders file left as they were.
    QVERIFY(italic(0));
    QCOMPARE(view->model()->index(0, 0).data().toString(), QString("alice@example.org"));
    QVERIFY(view->model()->index(0, 0).data(Qt::ToolTipRole).toString().contains("without authentication"));
    // The senders file is left exactly as it was, absent or with its earlier bytes.
    QCOMPARE(std::filesystem::exists(gui.tmp.file("sender.lst")), had_sender_file);
    if (had_sender_file) QCOMPARE(ReadBytes(gui.tmp.file("sender.lst")), sender_file);
    emit menu->aboutToShow();
    // Row 0 is chosen and marked, so the item is both enabled and checked.
    QVERIFY(mark->isEnabled() && mark->isChecked());

    // Again on a marked entry: the mark goes.
    gui.trigger("TrustWithoutAuthentication1");
    QCOMPARE(ReadBytes(noauth), std::string("bob@example.org\r\n"));
    QVERIFY(!italic(0));
    QVERIFY(italic(1));
    emit menu->aboutToShow();
    QVERIFY(!mark->isChecked());

    // A deleted sender takes its mark along.
    ClickRow(view, 1);
    gui.trigger("DeleteSender1");
    QCOMPARE(Entries(senders), QStringList{"alice@example.org"});
    QCOMPARE(ReadBytes(noauth), std::string());
    QVERIFY(gui.errors.texts.isEmpty());
}

void MainformTest::generatedStampIsSelectedAndShown() {
    Gui gui;
    WriteBytes(gui.tmp.file("stamp.lst"), "");
    gui.form->state().stampList.assign({"ZZZZZ", "00000"});
    QTest::mouseClick(gui.find<QPushButton>("GenerateStamp"), Qt::LeftButton);
    const EntryList& stamps = gui.form->state().stampList;
    // The two assigned entries plus the one generated.
    QCOMPARE(stamps.size(), 3u);
    QVERIFY(stamps.selected().has_value());
    const QString entry = QString::fromStdString(stamps.at(*stamps.selected()));
    // With the default size index 3, a stamp is eight characters from A-Z and 1-9, then a space
    // and a date in the form dd/dd/dddd. Compare index 0 in stampConfigurationThenSignatureFile,
    // which gives five.
    QVERIFY2(QRegularExpression("^[A-Z1-9]{8} \\d\\d/\\d\\d/\\d{4}$").match(entry).hasMatch(), qPrintable(entry));
    QCOMPARE(Text(gui, "currentstamp"), entry);
    const auto rows = gui.find<QListView>("stampList")->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    // The view's selected row is the same row as the list's selection.
    QCOMPARE(rows.first().row(), static_cast<int>(*stamps.selected()));

    // An own stamp through its dialog, then Delete empties the box.
    Tcreatestampform* dialog = gui.form->createstampform();
    WhenShown(dialog, [&] {
        dialog->ownstamptext->setText("AAA own");
        dialog->BitBtn1->click();
    });
    gui.trigger("CreateOwnStamp2");
    QCOMPARE(Text(gui, "currentstamp"), QString("AAA own"));
    QCOMPARE(stamps.at(*stamps.selected()), std::string("AAA own"));
    // The selected own stamp is deleted, so the count goes from four back to three and the box is
    // emptied.
    gui.trigger("DeleteStamp1");
    QCOMPARE(stamps.size(), 3u);
    QCOMPARE(Text(gui, "currentstamp"), QString());
}

void MainformTest::clickInStampListShowsThatStamp() {
    TempDir tmp;
    WriteUserInfo(tmp);
    WriteBytes(tmp.file("stamp.lst"), "CCCCC 01/01/2099\r\nAAAAA 01/01/2099\r\nBBBBB 01/01/2099\r\n");
    ErrorRecorder errors;
    Tmainform form(MainformOptions{tmp.dir(), true, [] {}});
    // After start-up the box shows the entry that sorts last, none selected.
    QCOMPARE(form.findChild<QLineEdit*>("currentstamp")->text(), QString("CCCCC 01/01/2099"));
    auto* view = form.findChild<QListView*>("stampList");
    QVERIFY(view->selectionModel()->selectedRows().isEmpty());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Row 0 holds "AAAAA" because the view shows the entries sorted.
    ClickRow(view, 0);
    QCOMPARE(form.findChild<QLineEdit*>("currentstamp")->text(), QString("AAAAA 01/01/2099"));
    QTest::keyClick(view, Qt::Key_Down);  // the keyboard chooses too
    QCOMPARE(form.findChild<QLineEdit*>("currentstamp")->text(), QString("BBBBB 01/01/2099"));
}

// The Selected Stamp box is where the user copies a stamp from; the clock
// redraws the window every second without undoing a marked text.
void MainformTest::clockTickKeepsTheStampMarkedForCopying() {
    Gui gui;
    gui.form->state().stampList.assign({"K7QW2MZT 12/31/2030"});
    gui.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(gui.form.get()));
    ClickRow(gui.find<QListView>("stampList"), 0);
    auto* box = gui.find<QLineEdit>("currentstamp");
    // All of the stamp text is selected, as a user would before copying it.
    box->selectAll();
    // One direct clock tick, which redraws the time label.
    QMetaObject::invokeMethod(gui.find<QTimer>("Timer2"), "timeout", Qt::DirectConnection);
    QVERIFY(Text(gui, "currenttime").startsWith("Current Time is "));
    // The selection survives the tick: the text is still all marked.
    QCOMPARE(box->selectedText(), QString("K7QW2MZT 12/31/2030"));
}

void MainformTest::modeChangeThroughUserInformationEmptiesProcessedMail() {
    Gui gui;
    EntryList& processed = gui.form->state().MailHeadersList;
    // One processed-mail line, which a mode change must clear.
    processed.add("*Reject* [a] [b]");
    Tuserinfoform* dialog = gui.form->userinfoform();

    // Cancelled: nothing written, nothing emptied, even with another mode chosen.
    WhenShown(dialog, [&] {
        QCOMPARE(dialog->userid->text(), QString("jdoe"));
        // Index 3 is the 10-minute setting and operation index 0 is Normal, matching the display
        // fields.
        QCOMPARE(dialog->timersetting->itemIndex(), 3);
        QCOMPARE(dialog->operationsetting->itemIndex(), 0);
        dialog->operationsetting->setItemIndex(1);
        // Escape cancels the dialog, so the changed operation index is thrown away.
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    gui.trigger("UserInformation1");
    QCOMPARE(processed.size(), 1u);
    QCOMPARE(Text(gui, "operationsettingtext"), QString("Normal"));

    // The display fields take no typing: what they show is what runs.
    QTest::keyClicks(gui.find<QLineEdit>("timersettingtext"), "9");
    QTest::keyClicks(gui.find<QLineEdit>("operationsettingtext"), "x");
    QCOMPARE(Text(gui, "timersettingtext"), QString("10 minute(s)"));
    QCOMPARE(Text(gui, "operationsettingtext"), QString("Normal"));
    QCOMPARE(gui.form->state().user.timerSetting, 3);
    QCOMPARE(gui.form->state().user.operationMode, 0);

    WhenShown(dialog, [&] {
        QCOMPARE(dialog->operationsetting->itemIndex(), 0);  // filled anew
        dialog->operationsetting->setItemIndex(1);
        dialog->timersetting->setItemIndex(0);
        // Surrounding blanks are trimmed, so the name is saved and shown as "newuser".
        dialog->userid->setText("  newuser ");
        dialog->BitBtn1->click();
    });
    gui.trigger("UserInformation2");
    // Leaving Normal for Read-only empties the processed-mail list.
    QCOMPARE(processed.size(), 0u);
    QCOMPARE(Text(gui, "operationsettingtext"), QString("Read-only"));
    QCOMPARE(Text(gui, "timersettingtext"), QString("1 minute(s)"));
    QCOMPARE(Text(gui, "edt_username"), QString("newuser"));
    // The whole file is compared byte for byte, one CRLF-terminated line per setting, starting
    // with the trimmed user name.
    QCOMPARE(ReadBytes(gui.tmp.file("userinfo.cfg")),
             std::string("newuser\r\nsecret\r\n127.0.0.1:1\r\n0\r\n1\r\n2\r\n\r\n1\r\n30\r\n"
                         "1\r\n0\r\nINBOX\r\n\r\n0\r\n\r\n\r\n"));
    // The running auto-filter takes the new interval at once.
    QVERIFY(gui.form->timer1()->isActive());
    // Timer index 0 is one minute, so 60000 ms, compared with 600000 ms for index 3. It takes
    // effect without a restart.
    QCOMPARE(gui.form->timer1()->interval(), 60000);
}

void MainformTest::choosingNormalSaysWhatTheLastReadOnlyRunWouldDelete() {
    Gui gui;
    gui.form->state().user.operationMode = kOperationReadOnly;
    Tuserinfoform* dialog = gui.form->userinfoform();
    QStringList notes;
    // The note stays hidden while Read-only is chosen and appears as soon as Normal is chosen.
    // Each text it shows is recorded, and then the dialog is cancelled.
    const auto look = [&] {
        QVERIFY(dialog->modenote->isHidden());  // Read-only chosen: nothing to warn of
        dialog->operationsetting->setItemIndex(kOperationNormal);
        QVERIFY(!dialog->modenote->isHidden());
        notes << dialog->modenote->text();
        QTest::keyClick(dialog, Qt::Key_Escape);
    };
    WhenShown(dialog, look);
    gui.trigger("UserInformation1");
    // With findings of 2 and 5, the note reads "would have deleted 2 of 5 message(s)".
    gui.form->state().lastReadOnlyRun = AppState::ReadOnlyFindings{2, 5};
    WhenShown(dialog, look);
    gui.trigger("UserInformation1");
    QCOMPARE(notes.size(), 2);
    QVERIFY2(notes[0].contains("No Read-only run"), qPrintable(notes[0]));
    QVERIFY2(notes[1].contains("would have deleted 2 of 5 message(s)"), qPrintable(notes[1]));

    // From Normal mode there is nothing new to say.
    gui.form->state().user.operationMode = kOperationNormal;
    WhenShown(dialog, [&] {
        QVERIFY(dialog->modenote->isHidden());
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    gui.trigger("UserInformation1");
}

void MainformTest::aboutIsNeverShownTwiceAtOnce() {
    Gui gui;
    Thelpform* about = gui.form->helpform();
    int showings = 0;
    // finished is emitted each time a showing ends, so counting it counts the showings.
    QObject::connect(gui.form->helpform(), &QDialog::finished, [&] { ++showings; });
    WhenShown(about, [&] {
        QVERIFY(about->isopen);
        gui.trigger("About2");  // from the tray menu while open: nothing
        QVERIFY(about->isopen);
        // Return accepts and closes the first showing.
        QTest::keyClick(about, Qt::Key_Return);
    });
    // Closes a stacked second showing, should the guard ever fail.
    QTimer::singleShot(5000, about, [about] { about->reject(); });
    gui.trigger("About1");
    QCOMPARE(showings, 1);
    QVERIFY(!about->isopen);
    // Once closed, it shows again.
    WhenShown(about, [&] { QTest::keyClick(about, Qt::Key_Escape); });
    gui.trigger("About2");
    QCOMPARE(showings, 2);
    QVERIFY(!about->isopen);
}

void MainformTest::stampConfigurationThenSignatureFile() {
    Gui gui;
    WriteBytes(gui.tmp.file("sig1.txt"), "Regards,\r\n  Jo");
    Tstampconfigform* dialog = gui.form->stampconfigform();
    const std::string chosen = gui.tmp.file("out.sig");
    // The save dialog function returns the chosen path without asking, so Button1 sets the
    // signature file to out.sig.
    dialog->SaveDialog1 = [&](QWidget*, const QString&) { return QString::fromStdString(chosen); };
    WhenShown(dialog, [&] {
        QCOMPARE(dialog->signaturefiletext->text(), QString::fromStdString(gui.tmp.file("signatur.txt")));
        // Size index 0 and expiry index 1. Button1 picks the file, then BitBtn1 accepts.
        dialog->stampsize->setItemIndex(0);
        dialog->expirydate->setItemIndex(1);
        dialog->Button1->click();
        dialog->BitBtn1->click();
    });
    gui.trigger("StampConfiguration2");
    // The configuration is written as the size index, the expiry index and the signature path, one
    // CRLF-terminated line each.
    QCOMPARE(ReadBytes(gui.tmp.file("stmpinfo.cfg")), "0\r\n1\r\n" + chosen + "\r\n");

    // The next stamp takes the new size; its line goes between head and tail.
    gui.trigger("GenerateStamp2");
    const QString stamp = Text(gui, "currentstamp");
    // Size index 0 gives a five-character stamp, so its space is at index 5.
    QCOMPARE(stamp.indexOf(' '), 5);
    gui.trigger("PrintCurrentStamptofile2");
    // The written file starts with sig1.txt's text, followed by a CRLF because that text had none
    // at its end, and then the stamp line with its own CRLF.
    QCOMPARE(QString::fromStdString(ReadBytes(chosen)), "Regards,\r\n  Jo\r\n" + stamp + "\r\n");
    QVERIFY(std::filesystem::exists(gui.tmp.file("sig2.txt")));
}

void MainformTest::autoFilterTimerFollowsStartAndStop() {
    Gui gui;
    QTimer* timer = gui.form->timer1();
    QVERIFY(timer->isActive());
    // Started again with the same setting: it runs, and the countdown goes on.
    // (A precise timer, so that its remaining time is exact.)
    gui.trigger("StopAutoFilter1");
    // A precise timer reports remaining time exactly, so the 50 ms bound below holds.
    timer->setTimerType(Qt::PreciseTimer);
    gui.trigger("StartAutoFilter1");
    QTest::qWait(60);
    // Started again while already running, with the same setting. After about 60 ms the remaining
    // time must be at most interval minus 50, for example 599950 of 600000, showing the countdown
    // was not restarted.
    gui.trigger("StartAutoFilter1");
    QVERIFY(timer->remainingTime() <= timer->interval() - 50);
    gui.trigger("StopAutoFilter1");
    QVERIFY(!timer->isActive());
    QCOMPARE(Text(gui, "statusbar1"), QString("Auto-Filter Stopped..."));
    // Setting 0 is one minute, so the restart must apply 60000 ms.
    gui.form->state().user.timerSetting = 0;
    gui.trigger("StartAutoFilter1");
    // Start makes a run straight away, which is waited for before its outcome is checked.
    WaitForRun(*gui.form);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 60000);
    // The run made at once could not connect.
    QCOMPARE(Text(gui, "statusbar1"), QString("Not Connected"));
}

void MainformTest::clockFormatWithoutTimeZone_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("kept");
    // The time-zone letters are removed together with the blank next to them, and the rest of the
    // format is kept.
    QTest::newRow("en_US") << "h:mm:ss AP t" << "h:mm:ss AP";
    QTest::newRow("C") << "HH:mm:ss t" << "HH:mm:ss";
    QTest::newRow("long zone name first") << "tttt HH:mm:ss" << "HH:mm:ss";
    // A 't' inside quotes is literal text and stays.
    QTest::newRow("quoted t stays") << "H 'h' mm 'et' ss t" << "H 'h' mm 'et' ss";
    QTest::newRow("no zone") << "HH:mm:ss" << "HH:mm:ss";
}

void MainformTest::clockFormatWithoutTimeZone() {
    QFETCH(QString, format);
    QFETCH(QString, kept);
    QCOMPARE(WithoutTimeZone(format), kept);
}

void MainformTest::errorReportText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // A full stop is added when the last character sorts after '.'. A letter or '5' does, so it
    // gets one; ')' sorts before '.', and text already ending in '.' does not, so neither gets
    // one. Empty text stays empty.
    QTest::newRow("letter") << "Couldn't resolve hostname x" << "Couldn't resolve hostname x.";
    QTest::newRow("full stop") << "Done." << "Done.";
    QTest::newRow("closing bracket sorts before") << "I/O error (5)" << "I/O error (5)";
    QTest::newRow("digit sorts after") << "I/O error 5" << "I/O error 5.";
    QTest::newRow("empty") << "" << "";
}

void MainformTest::errorReportText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorReportText(message), shown);
    // The title is taken from the program path: the directory and everything from the first dot
    // are dropped, with the letter case handled as these two comparisons show.
    QCOMPARE(ApplicationTitle("/opt/x/kestrova"), QString("kestrova"));
    QCOMPARE(ApplicationTitle("/opt/x/KESTROVA.Test.exe"), QString("Kestrova"));
}

namespace {

// Answers the save question as soon as it shows; counts the showings.
void AnswerSaveQuestion(QMessageBox::StandardButton answer, int& asked, int tries = 500) {
    // The save question is modal and would block the caller, so this is queued before the action
    // that opens it. It checks every 10 ms, up to 500 times (about five seconds), for an active
    // modal box named "savequestion", and clicks the given button on it.
    QTimer::singleShot(10, [answer, &asked, tries] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr && box->objectName() == "savequestion") {
            ++asked;
            box->button(answer)->click();
        } else if (tries > 0) {
            AnswerSaveQuestion(answer, asked, tries - 1);
        }
    });
}

// One clock tick, emitted directly. The unsaved markers and Save commands are updated on a tick.
void Tick(const Gui& gui) { QMetaObject::invokeMethod(gui.find<QTimer>("Timer2"), "timeout", Qt::DirectConnection); }

}  // namespace

void MainformTest::errorInHandlerIsReportedAndProgramGoesOn() {
    Gui gui;
    // A directory in place of sender.lst makes saving fail.
    std::filesystem::remove(gui.tmp.file("sender.lst"));
    std::filesystem::create_directory(gui.tmp.file("sender.lst"));
    gui.form->state().senderlist.add("friend@example.org");
    // The tick enables the Save command for the changed senders list.
    Tick(gui);
    gui.trigger("SaveSendersList1");
    QCOMPARE(gui.errors.texts.size(), 1);
    QCOMPARE(gui.errors.captions.first(), ApplicationTitle());
    QVERIFY(gui.errors.texts.first().contains("sender.lst"));
    // After the reported error the program still works: a stamp is generated, and no new error
    // follows.
    QTest::mouseClick(gui.find<QPushButton>("GenerateStamp"), Qt::LeftButton);
    QCOMPARE(gui.form->state().stampList.size(), 1u);
    QCOMPARE(gui.errors.texts.size(), 1);
}

void MainformTest::quitEndsTheLoopWithoutSaving() {
    ErrorRecorder errors;
    TempDir tmp;
    WriteUserInfo(tmp);
    // No end action is given, so ending really quits the event loop started below.
    Tmainform form(MainformOptions{tmp.dir(), true, {}});  // the real end
    form.CreateDialogs();
    form.state().senderlist.add("unsaved@example.org");
    int asked = 0;
    // The answer is queued before the loop starts, because the question opens from inside the Quit
    // click.
    AnswerSaveQuestion(QMessageBox::Discard, asked);
    // Quit is clicked once the loop is running, so the loop has something to end.
    QTimer::singleShot(0, &form, [&] { QTest::mouseClick(form.findChild<QPushButton*>("Quitbtn"), Qt::LeftButton); });
    // exec returns 0 once the program has quit.
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(asked, 1);
    // Quitting removes the tray icon.
    QVERIFY(form.trayIcon() == nullptr);
    // The answer was Discard, so the senders file is not written.
    QCOMPARE(ReadBytes(tmp.file("sender.lst")), std::string());
    // Once ending, no handler runs any more.
    form.findChild<QAction*>("GenerateStamp2")->trigger();
    QCOMPARE(form.state().stampList.size(), 0u);
}

void MainformTest::closingOrSigtermEndsThroughWinShutdown() {
    {
        // The inner block destroys the first form before the second is made, so each one's end
        // count is seen alone.
        Gui gui;
        gui.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(gui.form.get()));
        // close succeeds with no unsaved lists, and the ending runs once.
        QVERIFY(gui.form->close());
        QCOMPARE(gui.ends, 1);
        QVERIFY(gui.form->trayIcon() != nullptr);  // unlike Quit
    }
    Gui gui;
    ::raise(SIGTERM);
    // The signal is handled later by the event loop, so the count is polled with QTRY until it is
    // reached.
    QTRY_COMPARE(gui.ends, 1);
}


void MainformTest::unsavedListsAreMarked() {
    Gui gui;
    // The senders list sits inside a group box whose title shows the unsaved mark.
    auto* senders = gui.find("senderlist")->parentWidget();
    QCOMPARE(qobject_cast<QGroupBox*>(senders)->title(), QString("Trusted Senders:"));
    QVERIFY(!gui.find<QAction>("SaveSendersList1")->isEnabled());
    gui.form->state().senderlist.add("friend@example.org");
    Tick(gui);
    // After a change and a tick, the title gains " *" and both Save commands for senders are
    // enabled. The stamp list is unchanged, so its Save stays disabled.
    QCOMPARE(qobject_cast<QGroupBox*>(senders)->title(), QString("Trusted Senders: *"));
    QVERIFY(gui.find<QAction>("SaveSendersList1")->isEnabled());
    QVERIFY(gui.find<QAction>("SaveSendersList2")->isEnabled());
    QVERIFY(!gui.find<QAction>("SaveStampList1")->isEnabled());
    gui.trigger("SaveSendersList2");
    QCOMPARE(qobject_cast<QGroupBox*>(senders)->title(), QString("Trusted Senders:"));
    QVERIFY(!gui.find<QAction>("SaveSendersList1")->isEnabled());
    // Added and taken out again: nothing left to save.
    gui.form->state().stampList.add("ABCDE");
    // Adding and removing the same entry leaves nothing to save, so the check is against the saved
    // content, not whether any change was made.
    gui.form->state().stampList.removeAt(0);
    Tick(gui);
    QVERIFY(!gui.find<QAction>("SaveStampList1")->isEnabled());
}

void MainformTest::endingWithUnsavedListsAsks_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("ends");
    QTest::addColumn<QString>("saved");
    // Every way of ending is tried with each answer. Cancel stops the ending and nothing is saved;
    // Save writes the sender line.
    for (const char* how : {"Quitbtn", "Exit2", "close"}) {
        QTest::addRow("%s, save", how) << how << int(QMessageBox::Save) << 1 << "friend@example.org\r\n";
        QTest::addRow("%s, discard", how) << how << int(QMessageBox::Discard) << 1 << "";
        QTest::addRow("%s, cancel", how) << how << int(QMessageBox::Cancel) << 0 << "";
    }
}

void MainformTest::endingWithUnsavedListsAsks() {
    QFETCH(QString, how);
    QFETCH(int, answer);
    QFETCH(int, ends);
    QFETCH(QString, saved);
    Gui gui;
    gui.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(gui.form.get()));
    gui.form->state().senderlist.add("friend@example.org");
    int asked = 0;
    // The answer is queued before the ending begins, because the question blocks it.
    AnswerSaveQuestion(QMessageBox::StandardButton(answer), asked);
    if (how == "Quitbtn") {
        gui.find<QPushButton>("Quitbtn")->click();
    } else if (how == "Exit2") {
        gui.trigger("Exit2");
    } else {
        gui.form->close();
    }
    QCOMPARE(asked, 1);
    QCOMPARE(gui.ends, ends);
    QCOMPARE(QString::fromStdString(ReadBytes(gui.tmp.file("sender.lst"))), saved);
    // A cancelled ending leaves the window open and visible.
    if (ends == 0) QVERIFY(gui.form->isVisible());
}

// Nobody can answer at the end of the session or on a signal: the lists
// are saved.
void MainformTest::sigtermSavesUnsavedLists() {
    Gui gui;
    gui.form->state().mailinglist.add("news@lists.example.org");
    ::raise(SIGTERM);
    QTRY_COMPARE(gui.ends, 1);
    QCOMPARE(ReadBytes(gui.tmp.file("maillist.lst")), std::string("news@lists.example.org\r\n"));
}

// QTEST_MAIN makes the QApplication the widgets need and runs every test slot in turn.
QTEST_MAIN(MainformTest)
#include "mainform_test.moc"
