// SPDX-License-Identifier: GPL-3.0-or-later
// The six dialogs: captions, controls, confirm and Cancel by button, Enter
// and Esc, the standard glyphs, "Browse...", and their creation at start-up.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include "app/dialogs/createstmpfrm.h"
#include "app/dialogs/helpfrm.h"
#include "app/dialogs/maillistfrm.h"
#include "app/dialogs/radio_group.h"
#include "app/dialogs/senderfrm.h"
#include "app/dialogs/stampconfigfrm.h"
#include "app/dialogs/userinfofrm.h"
#include "tests/app/gui/gui_fixture.h"

using namespace kestrova;
using namespace kestrova::test;

namespace {

// Builds one of the five input dialogs from a row name of inputDialogs_data. Any name not matched
// above falls through to Tcreatestampform, so "createstampform" and any other name give the
// create-stamp dialog. Each dialog is made without a parent and is owned only by the returned
// pointer.
std::unique_ptr<TInputForm> MakeInputDialog(const QString& name) {
    if (name == "senderform") return std::make_unique<Tsenderform>(nullptr);
    if (name == "mailinglistform") return std::make_unique<Tmailinglistform>(nullptr);
    if (name == "userinfoform") return std::make_unique<Tuserinfoform>(nullptr);
    if (name == "stampconfigform") return std::make_unique<Tstampconfigform>(nullptr);
    return std::make_unique<Tcreatestampform>(nullptr);
}

// QIcon has no equality operator, so the 16-pixel renderings are compared as images. A null icon
// fails at once, so a button without a glyph never matches, even if the style's icon is also null.
bool SameGlyph(const QIcon& icon, QStyle::StandardPixmap standard) {
    const QIcon expected = QApplication::style()->standardIcon(standard);
    return !icon.isNull() && icon.pixmap(16).toImage() == expected.pixmap(16).toImage();
}

// Lists the captions of the group's radio buttons in the order findChildren returns them, and the
// layout checks compare that order with the expected item order.
QStringList GroupItems(const TRadioGroup* group) {
    QStringList items;
    for (const QRadioButton* item : group->findChildren<QRadioButton*>()) items << item->text();
    return items;
}

// Shows the dialog modally, lets answer close it, and gives `confirmed`.
bool Answer(TInputForm& dialog, const std::function<void()>& answer) {
    // The answer must be scheduled before exec, because exec blocks until the dialog closes;
    // WhenShown retries every 10 ms until the dialog is visible and then runs it.
    WhenShown(&dialog, answer);
    // If answer leaves the dialog open, this rejects it after 5000 ms so exec returns and
    // confirmed is read as it then stands.
    QTimer::singleShot(5000, &dialog, [&dialog] { dialog.done(QDialog::Rejected); });  // never hang
    dialog.exec();
    // Read after exec returns, so it reflects how this one showing ended; the repeated showings in
    // inputDialogs depend on that.
    return dialog.confirmed;
}

}  // namespace

// QTest runs these private slots in declaration order, and inputDialogs runs once per row that
// inputDialogs_data adds.
class DialogsTest : public QObject {
    Q_OBJECT
private slots:
    void inputDialogs_data();
    void inputDialogs();
    void layoutOfEachDialog();
    void everyShowingStartsInTheField();
    void browsePicksASignatureFile();
    void createdOnceInTheFixedOrder();
    void tabIntoARadioGroupFocusesTheChoice();
};

// Each row gives a dialog name for MakeInputDialog, the expected window title and the expected
// confirm-button text; Cancel is the same for all five and is checked directly.
void DialogsTest::inputDialogs_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("confirm");
    QTest::newRow("senderform") << "senderform" << "Add Trusted Sender" << "Add";
    QTest::newRow("mailinglistform") << "mailinglistform" << "Add Mailing List" << "Add";
    QTest::newRow("userinfoform") << "userinfoform" << "User Information" << "OK";
    QTest::newRow("stampconfigform") << "stampconfigform" << "Stamp Configuration" << "OK";
    QTest::newRow("createstampform") << "createstampform" << "Create Own Stamp" << "Add";
}

void DialogsTest::inputDialogs() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, confirm);
    auto dialog = MakeInputDialog(name);
    TInputForm& d = *dialog;
    QCOMPARE(d.windowTitle(), caption);
    QCOMPARE(d.BitBtn1->text(), confirm);
    QCOMPARE(d.BitBtn2->text(), QString("Cancel"));
    QVERIFY(d.BitBtn1->isDefault());
    QVERIFY(SameGlyph(d.BitBtn1->icon(), QStyle::SP_DialogOkButton));
    QVERIFY(SameGlyph(d.BitBtn2->icon(), QStyle::SP_DialogCancelButton));
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    QCOMPARE(d.minimumSize(), d.maximumSize());
    QVERIFY(!(d.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    // A newly built dialog starts unconfirmed.
    QVERIFY(!d.confirmed);

    // The same dialog object is shown repeatedly below, so each check also shows that a previous
    // showing's result does not carry over.
    QVERIFY(Answer(d, [&] { d.BitBtn1->click(); }));
    QVERIFY(!d.isVisible());
    // Cancel gives false straight after a showing that confirmed.
    QVERIFY(!Answer(d, [&] { d.BitBtn2->click(); }));
    // Enter presses the confirm button from the first field.
    QVERIFY(Answer(d, [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }));
    // Esc is sent to the dialog itself, not to a field, and rejects it.
    QVERIFY(!Answer(d, [&] { QTest::keyClick(&d, Qt::Key_Escape); }));
    // Closed from its title bar after an earlier confirm: not confirmed.
    QVERIFY(Answer(d, [&] { d.BitBtn1->click(); }));
    QVERIFY(!Answer(d, [&] { d.close(); }));
    // Enter on the focused Cancel button presses Cancel, not the default.
    QVERIFY(!Answer(d, [&] {
        // Focus is moved to Cancel first, so Enter reaches Cancel instead of the default confirm
        // button.
        d.BitBtn2->setFocus();
        QTest::keyClick(d.BitBtn2, Qt::Key_Return);
    }));
}

// A Cancel pressed with the mouse last time does not keep the focus: the
// address typed next goes into the field and Enter adds it.
void DialogsTest::everyShowingStartsInTheField() {
    Tsenderform form(nullptr);
    // A mouse click can leave Cancel with the focus; the next showing must still put the focus
    // back in the address field.
    QVERIFY(!Answer(form, [&] { QTest::mouseClick(form.BitBtn2, Qt::LeftButton); }));
    QVERIFY(Answer(form, [&] {
        // Keys go to whichever widget has focus, so the address reaches sendertext only if the
        // showing focused that field.
        QTest::keyClicks(QApplication::focusWidget(), "bob@example.org");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }));
    QCOMPARE(form.sendertext->text(), QString("bob@example.org"));
}

// The dialogs are only built, never shown; captions, items and ranges are read straight from their
// widgets.
void DialogsTest::layoutOfEachDialog() {
    Tsenderform sender(nullptr);
    // The expected title includes its trailing space.
    QCOMPARE(sender.findChild<QGroupBox*>()->title(), QString("Sender's Email Address "));
    Tmailinglistform lists(nullptr);
    QCOMPARE(lists.findChild<QGroupBox*>()->title(), QString("Mailing List Address"));
    Tcreatestampform own(nullptr);
    QCOMPARE(own.findChild<QGroupBox*>()->title(), QString("Stamp"));

    Tuserinfoform user(nullptr);
    QCOMPARE(user.timersetting->title(), QString("Timer Settings:"));
    QCOMPARE(GroupItems(user.timersetting), (QStringList{"1 Minute", "2 Minutes", "5 Minutes", "10 Minutes",
                                                         "15 Minutes", "30 Minutes", "60 Minutes"}));
    QCOMPARE(GroupItems(user.operationsetting),
             (QStringList{"Normal - Display only rejected headers, delete them from server",
                          "Read-only - Display all headers, don't delete any email"}));
    QCOMPARE(user.securitysetting->title(), QString("Connection Security:"));
    QCOMPARE(GroupItems(user.securitysetting), (QStringList{"TLS (POP3S, port 995)", "STLS (upgrade on port 110)",
                                                            "None - password sent unencrypted"}));
    QCOMPARE(user.keepcopies->text(), QString("&Keep a copy of deleted mail"));
    QCOMPARE(user.autostart->text(), QString("Start Kestrova when I &log in"));
    // keepdays accepts 1 to 999 days.
    QCOMPARE(user.keepdays->minimum(), 1);
    QCOMPARE(user.keepdays->maximum(), 999);
    // Checking and then unchecking makes keepdays follow the toggle rather than just its initial
    // state.
    user.keepcopies->setChecked(true);
    user.keepcopies->setChecked(false);
    QVERIFY(!user.keepdays->isEnabled());  // no days without copies
    user.password->setText("abc");
    // Password echo mode shows each of the three characters as one asterisk.
    QCOMPARE(user.password->displayText(), QString("***"));
    // -1 stands for no item chosen, and the group must keep it rather than choose the first item.
    user.timersetting->setItemIndex(-1);
    QCOMPARE(user.timersetting->itemIndex(), -1);

    Tstampconfigform stamp(nullptr);
    QCOMPARE(GroupItems(stamp.stampsize),
             (QStringList{"5 characters", "6 characters", "7 characters", "8 characters"}));
    QCOMPARE(GroupItems(stamp.expirydate),
             (QStringList{"Tomorrow", "1 Week from Today", "30 Days (1 Month)", "90 Days (3 Months)",
                          "180 Days (6 Months)", "364 Days (1 Year)"}));
    // The ampersand marks B as the mnemonic.
    QCOMPARE(stamp.Button1->text(), QString("&Browse..."));

    // The about dialog is not built by MakeInputDialog, so its confirm button and glyph are
    // checked here.
    Thelpform about(nullptr);
    QCOMPARE(about.windowTitle(), QString("About Kestrova 1.3"));
    QCOMPARE(about.findChild<QGroupBox*>()->title(), QString("About..."));
    QCOMPARE(about.findChild<QLabel*>("TitleLabel")->text(),
             QString("KESTROVA 1.3 User Authentication System for Email"));
    QVERIFY(about.BitBtn1->isDefault());
    QVERIFY(SameGlyph(about.BitBtn1->icon(), QStyle::SP_DialogOkButton));
}

// SaveDialog1 is replaced so no file dialog opens; the lambda records each start path and returns
// answer, and an empty answer stands for a cancelled dialog.
void DialogsTest::browsePicksASignatureFile() {
    Tstampconfigform form(nullptr);
    QStringList starts;
    QString answer = "/home/u/first.txt";
    form.SaveDialog1 = [&](QWidget*, const QString& start) {
        starts << start;
        return answer;
    };
    // The field is filled before each click to show that its text is neither used as the start
    // path nor kept after a chosen file.
    form.signaturefiletext->setText("typed.txt");
    form.Button1->click();
    QCOMPARE(form.signaturefiletext->text(), QString("/home/u/first.txt"));
    answer.clear();  // cancelled: the field stays
    form.signaturefiletext->setText("typed again");
    form.Button1->click();
    QCOMPARE(form.signaturefiletext->text(), QString("typed again"));
    // Starts from the name chosen last in this run, never from the field.
    QCOMPARE(starts, (QStringList{"", "/home/u/first.txt"}));
}

// Gui builds the main window and calls CreateDialogs as the program does.
void DialogsTest::createdOnceInTheFixedOrder() {
    Gui gui;
    QStringList order;
    // children() lists direct children in creation order; a dialog made twice would appear twice
    // and fail the compare.
    for (const QObject* child : gui.form->children()) {
        if (qobject_cast<const QDialog*>(child) != nullptr) order << child->objectName();
    }
    QCOMPARE(order, (QStringList{"senderform", "mailinglistform", "userinfoform", "helpform", "stampconfigform",
                                 "createstampform"}));
}

// Tab lands on the chosen item, whichever it is, and leaves the group at
// the next Tab; the arrow keys choose within it.
void DialogsTest::tabIntoARadioGroupFocusesTheChoice() {
    // A line edit on each side of the group gives Tab a widget to come from and a widget to go to.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QLineEdit(&window);
    auto* group = new TRadioGroup("Choice", {"One", "Two", "Three"}, "choice", &window);
    auto* after = new QLineEdit(&window);
    layout->addWidget(before);
    layout->addWidget(group);
    layout->addWidget(after);
    window.show();
    window.activateWindow();
    // Focus changes from key clicks need the window to be active.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const QList<QRadioButton*> items = group->findChildren<QRadioButton*>();
    // With -1 nothing is chosen and Tab lands on the first item, hence std::max(chosen, 0): -1
    // expects items[0], 0 expects items[0], and 2 expects items[2].
    for (const int chosen : {-1, 0, 2}) {
        group->setItemIndex(chosen);
        before->setFocus();
        QTest::keyClick(before, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), items[std::max(chosen, 0)]);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), after);
    }
    items[2]->setFocus();
    // Up from the third item chooses the second, so itemIndex becomes 1.
    QTest::keyClick(items[2], Qt::Key_Up);
    QCOMPARE(group->itemIndex(), 1);
    // Shift+Tab leaves the group backwards to the line edit before it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), before);
    QTest::keyClick(before, Qt::Key_Tab);
    // Tabbing back in lands on items[1], the item now chosen.
    QCOMPARE(QApplication::focusWidget(), items[1]);
}

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
