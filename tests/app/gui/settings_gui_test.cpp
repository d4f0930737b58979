// SPDX-License-Identifier: GPL-3.0-or-later
// The settings through the window: bytes of the 8-bit data files survive
// display and confirm, text that would split a file is refused, the new
// user settings and the start at login.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <filesystem>

#include "app/dialogs/radio_group.h"
#include "app/dialogs/senderfrm.h"
#include "app/dialogs/stampconfigfrm.h"
#include "app/dialogs/userinfofrm.h"
#include "app/state/autostart.h"
#include "filter/header_cache.h"
#include "tests/app/gui/gui_fixture.h"

using namespace kestrova;
using namespace kestrova::test;

namespace {

QString Text(const Gui& gui, const char* name) { return gui.find<QLineEdit>(name)->text(); }

// Runs one showing of the User Information command with answer acting in
// the dialog; a second showing, if the command brings one, is cancelled
// by again unless given.
void WithUserInformation(Gui& gui, const std::function<void(Tuserinfoform&)>& answer) {
    Tuserinfoform& dialog = *gui.form->userinfoform();
    WhenShown(&dialog, [&dialog, answer] { answer(dialog); });
    gui.trigger("UserInformation1");
}

}  // namespace

class SettingsGuiTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void unchangedValuesKeepTheirBytes();
    void newSettingsAreShownAndWritten();
    void textThatWouldSplitAFileIsRefused();
    void listEntriesKeepTheirBytes();
    void startAtLoginWritesAndRemovesTheEntry();
    void providerIdentityIsDetectedFromRecentHeaders();

private:
    TempDir config_;
};

void SettingsGuiTest::initTestCase() {
    // The autostart entry goes here, never into the real configuration.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_.file("config")));
}

void SettingsGuiTest::unchangedValuesKeepTheirBytes() {
    Gui gui;
    // Latin-1 user id and password, a UTF-8 server; a Latin-1 signature path.
    WriteBytes(gui.tmp.file("userinfo.cfg"), "j\xf6rg\r\np\xe4ss\xff\r\nmail.t\xc3\xa9st:1\r\n3\r\n0\r\n");
    const std::string signature = gui.tmp.file("sig\xe9.txt");
    WriteBytes(gui.tmp.file("stmpinfo.cfg"), "3\r\n3\r\n" + signature + "\r\n");
    gui.make(true);
    gui.errors.texts.clear();  // the first run cannot reach that server
    QCOMPARE(Text(gui, "edt_username"), QString::fromUtf8("jörg"));  // shown as Latin-1
    QCOMPARE(Text(gui, "edt_hostname"), QString::fromUtf8("mail.tést:1"));  // shown as UTF-8

    WithUserInformation(gui, [](Tuserinfoform& dialog) {
        QCOMPARE(dialog.password->text(), QString::fromUtf8("päss\u00ff"));
        dialog.timersetting->setItemIndex(0);  // only the timer changes
        dialog.BitBtn1->click();
    });
    QCOMPARE(ReadBytes(gui.tmp.file("userinfo.cfg")),
             std::string("j\xf6rg\r\np\xe4ss\xff\r\nmail.t\xc3\xa9st:1\r\n0\r\n0\r\n2\r\n\r\n1\r\n30\r\n"
                         "1\r\n0\r\nINBOX\r\n\r\n0\r\n\r\n\r\n"));
    QCOMPARE(gui.form->state().user.password, std::string("p\xe4ss\xff"));

    // What the user types is written as UTF-8.
    WithUserInformation(gui, [](Tuserinfoform& dialog) {
        dialog.userid->setText(QString::fromUtf8("jörg2"));
        dialog.BitBtn1->click();
    });
    QCOMPARE(gui.form->state().user.userId, std::string("j\xc3\xb6rg2"));
    QCOMPARE(gui.form->state().user.password, std::string("p\xe4ss\xff"));

    Tstampconfigform& stamps = *gui.form->stampconfigform();
    WhenShown(&stamps, [&stamps] {
        stamps.stampsize->setItemIndex(0);
        stamps.BitBtn1->click();
    });
    gui.trigger("StampConfiguration1");
    QCOMPARE(ReadBytes(gui.tmp.file("stmpinfo.cfg")), "0\r\n3\r\n" + signature + "\r\n");
    QCOMPARE(gui.form->state().stamps.signaturePath, signature);
    QVERIFY(gui.errors.texts.isEmpty());
}

void SettingsGuiTest::newSettingsAreShownAndWritten() {
    Gui gui;  // a five-line file: written before the security line existed
    QCOMPARE(Text(gui, "securitysettingtext"), QString("None (unencrypted)"));
    QVERIFY(gui.find<QLineEdit>("securitysettingtext")->isReadOnly());
    const std::string pin(64, 'e');
    WithUserInformation(gui, [&](Tuserinfoform& dialog) {
        QCOMPARE(dialog.securitysetting->itemIndex(), 2);
        QCOMPARE(dialog.fingerprint->text(), QString());
        QVERIFY(dialog.keepcopies->isChecked());
        QCOMPARE(dialog.keepdays->value(), 30);
        dialog.securitysetting->setItemIndex(0);
        dialog.fingerprint->setText(" EE:" + QString(62, u'E') + " ");
        dialog.keepcopies->setChecked(false);
        dialog.keepdays->setValue(7);
        dialog.BitBtn1->click();
    });
    QCOMPARE(Text(gui, "securitysettingtext"), QString("TLS"));
    QCOMPARE(ReadBytes(gui.tmp.file("userinfo.cfg")),
             "jdoe\r\nsecret\r\n127.0.0.1:1\r\n3\r\n0\r\n0\r\n" + pin +
                 "\r\n0\r\n7\r\n1\r\n0\r\nINBOX\r\n\r\n0\r\n\r\n\r\n");
    // Shown again as stored.
    WithUserInformation(gui, [&](Tuserinfoform& dialog) {
        QCOMPARE(dialog.securitysetting->itemIndex(), 0);
        QCOMPARE(dialog.fingerprint->text(), QString::fromStdString(pin));
        QVERIFY(!dialog.keepcopies->isChecked());
        QVERIFY(!dialog.keepdays->isEnabled());
        QCOMPARE(dialog.keepdays->value(), 7);
        dialog.BitBtn2->click();
    });
}

void SettingsGuiTest::textThatWouldSplitAFileIsRefused() {
    Gui gui;
    const std::string before = ReadBytes(gui.tmp.file("userinfo.cfg"));
    Tuserinfoform& dialog = *gui.form->userinfoform();
    int showings = 0;
    // The refusal is reported and the dialog comes back as the user left
    // it; the second showing is cancelled.
    const std::function<void()> answer = [&] {
        ++showings;
        if (showings == 1) {
            dialog.password->setText("new\npass");
            dialog.operationsetting->setItemIndex(1);
            dialog.BitBtn1->click();
            WhenShown(&dialog, answer);
        } else {
            QCOMPARE(dialog.password->text(), QString("new\npass"));
            dialog.BitBtn2->click();
        }
    };
    WhenShown(&dialog, answer);
    gui.trigger("UserInformation1");
    QCOMPARE(showings, 2);
    QCOMPARE(gui.errors.texts.size(), 1);
    QVERIFY2(gui.errors.texts[0].startsWith("The password holds a line break"), qPrintable(gui.errors.texts[0]));
    QCOMPARE(ReadBytes(gui.tmp.file("userinfo.cfg")), before);
    QCOMPARE(gui.form->state().user.password, std::string("secret"));
    QCOMPARE(Text(gui, "operationsettingtext"), QString("Normal"));

    // A fingerprint that is none is refused with what one looks like.
    showings = 0;
    const std::function<void()> bad_pin = [&] {
        if (++showings == 1) {
            dialog.fingerprint->setText("12:34");
            dialog.BitBtn1->click();
            WhenShown(&dialog, bad_pin);
        } else {
            dialog.BitBtn2->click();
        }
    };
    WhenShown(&dialog, bad_pin);
    gui.trigger("UserInformation1");
    QCOMPARE(gui.errors.texts.size(), 2);
    QVERIFY2(gui.errors.texts[1].contains("64 hexadecimal digits"), qPrintable(gui.errors.texts[1]));
    QCOMPARE(ReadBytes(gui.tmp.file("userinfo.cfg")), before);

    // Add Sender: "a@x" LF "b" would come back as two entries.
    Tsenderform& sender = *gui.form->senderform();
    WhenShown(&sender, [&sender] {
        sender.sendertext->setText("a@x\nb");
        sender.BitBtn1->click();
    });
    gui.trigger("AddTrustedSender1");
    QCOMPARE(gui.errors.texts.size(), 3);
    QVERIFY(gui.form->state().senderlist.empty());
}

void SettingsGuiTest::listEntriesKeepTheirBytes() {
    Gui gui;
    WriteBytes(gui.tmp.file("sender.lst"), "\xe9quipe@x\r\ncaf\xc3\xa9@x\r\n");
    gui.make(true);
    auto* view = gui.find<QListView>("senderlist");
    QCOMPARE(view->model()->index(0, 0).data().toString(), QString::fromUtf8("café@x"));
    QCOMPARE(view->model()->index(1, 0).data().toString(), QString::fromUtf8("équipe@x"));
    gui.form->SaveSendersList1Click();  // nothing unsaved, so only the handler saves
    QCOMPARE(ReadBytes(gui.tmp.file("sender.lst")), std::string("caf\xc3\xa9@x\r\n\xe9quipe@x\r\n"));
}

void SettingsGuiTest::startAtLoginWritesAndRemovesTheEntry() {
    Gui gui;
    const std::string entry = AutostartEntryPath();
    QVERIFY(entry.starts_with(config_.dir()));
    WithUserInformation(gui, [](Tuserinfoform& dialog) {
        QVERIFY(!dialog.autostart->isChecked());
        dialog.autostart->setChecked(true);
        dialog.BitBtn1->click();
    });
    QVERIFY(IsAutostartEnabled());
    // The data folder is not this program's default, so the entry names it.
    const std::string text = ReadBytes(entry);
    QVERIFY2(text.find("--data-dir \"" + gui.tmp.dir() + "\"") != std::string::npos, text.c_str());

    WithUserInformation(gui, [](Tuserinfoform& dialog) {
        QVERIFY(dialog.autostart->isChecked());
        dialog.autostart->setChecked(false);
        dialog.BitBtn2->click();  // cancelled: stays
    });
    QVERIFY(IsAutostartEnabled());
    WithUserInformation(gui, [](Tuserinfoform& dialog) {
        dialog.autostart->setChecked(false);
        dialog.BitBtn1->click();
    });
    QVERIFY(!std::filesystem::exists(entry));
    QVERIFY(gui.errors.texts.isEmpty());
}


// Detect proposes the identity on all recent headers, or says there is
// none and leaves the mode off; Off turns it off again.
void SettingsGuiTest::providerIdentityIsDetectedFromRecentHeaders() {
    Gui gui;
    WithUserInformation(gui, [](Tuserinfoform& dialog) {
        QCOMPARE(dialog.authservid->text(), QString());
        dialog.detectidentity->click();
        QCOMPARE(dialog.authservid->text(), QString());
        QVERIFY(dialog.identitynote->text().startsWith("No identity"));
        dialog.BitBtn1->click();
    });
    QCOMPARE(gui.form->state().user.authservId, std::string());

    HeaderCache cache(CacheOwnerOf(gui.form->state().user));
    SoundFields one;
    one.authResults = "mx1.mail.test; spf=pass smtp.mailfrom=a@x.test";
    SoundFields two;
    two.authResults = "MX2.mail.test; dkim=pass header.d=y.test";
    QVERIFY(cache.Put(CachedHeader{"u1", 10, "", one}));
    QVERIFY(cache.Put(CachedHeader{"u2", 20, "", two}));
    cache.Save(gui.tmp.file("headers.cache"));
    WithUserInformation(gui, [](Tuserinfoform& dialog) {
        dialog.detectidentity->click();
        QCOMPARE(dialog.authservid->text(), QString("mail.test"));
        dialog.BitBtn1->click();
    });
    QCOMPARE(gui.form->state().user.authservId, std::string("mail.test"));
    const std::string written = ReadBytes(gui.tmp.file("userinfo.cfg"));
    QVERIFY(written.ends_with("\r\nmail.test\r\n"));

    WithUserInformation(gui, [](Tuserinfoform& dialog) {
        QCOMPARE(dialog.authservid->text(), QString("mail.test"));
        dialog.identityoff->click();
        dialog.BitBtn1->click();
    });
    QCOMPARE(gui.form->state().user.authservId, std::string());
    QVERIFY(gui.errors.texts.isEmpty());
}

QTEST_MAIN(SettingsGuiTest)
#include "settings_gui_test.moc"
