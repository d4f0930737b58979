// SPDX-License-Identifier: GPL-3.0-or-later
// The Deleted Mail window: the listing, Open and Save As through stand-ins
// for the desktop, Trust Sender from the main window, Remove, and a list
// that follows the folder when the purge or a run changes it.
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QApplication>
#include <QMessageBox>
#include <filesystem>

#include "app/dialogs/deletedmailfrm.h"
#include "filter/quarantine.h"
#include "tests/app/gui/gui_fixture.h"

using namespace kestrova;
using namespace kestrova::test;
using SystemClock = std::chrono::system_clock;
namespace fs = std::filesystem;

namespace {

// A copy with its delivery time in its name, as the delivery names it.
std::string Place(const std::string& box, const std::string& sub, SystemClock::time_point when,
                  const std::string& contents, const std::string& suffix = "") {
    // The static counter keeps names unique even when two copies share a second. The name starts
    // with the epoch seconds that the listing reads as the deletion time.
    fs::create_directories(box + "/" + sub);
    static int counter = 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    const std::string name = std::to_string(seconds) + ".M000000P1Q" + std::to_string(++counter) + ".host" + suffix;
    WriteBytes(box + "/" + sub + "/" + name, contents);
    return box + "/" + sub + "/" + name;
}

std::string Message(const std::string& from, const std::string& subject,
                    const std::string& reason = "no stamp, sender or list matched") {
    // Lines end in LF only; the Save As check expects them turned into CR LF. The reason header
    // fills the Reason column.
    return "X-Kestrova-Reason: " + reason + "\nFrom: " + from + "\nSubject: " + subject + "\n\nbody\n";
}

QString Cell(const Tdeletedmailform& form, int row, int column) {
    return form.model()->data(form.model()->index(row, column), Qt::DisplayRole).toString();
}

void ClickRow(Tdeletedmailform& form, int row) {
    auto* view = form.findChild<QTableView*>("copies");
    // Clicks the centre of the Subject cell, selecting the row as a user would.
    const QRect rect = view->visualRect(view->model()->index(row, DeletedMailModel::Subject));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
}

void Click(const Tdeletedmailform& form, const char* button) {
    QTest::mouseClick(form.findChild<QPushButton*>(button), Qt::LeftButton);
}

bool Enabled(const Tdeletedmailform& form, const char* button) {
    return form.findChild<QPushButton*>(button)->isEnabled();
}

// A window on its own folder, shown.
struct Window {
    Window() {
        // The desktop hooks are replaced: opening records the path and returns openSucceeds, and
        // the save prompt records the suggestion and returns saveName, where empty means
        // cancelled.
        form.openFile = [this](const QString& path) {
            opened << path;
            return openSucceeds;
        };
        form.askSaveName = [this](QWidget*, const QString& suggested) {
            suggestions << suggested;
            return saveName;
        };
    }
    void show() {
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
    }
    // Members initialise in declaration order: tmp, then box, then form, which reads box. The form
    // is destroyed before tmp removes the folder.
    ErrorRecorder errors;
    TempDir tmp;
    std::string box = QuarantineFolder(tmp.dir());
    Tdeletedmailform form{nullptr, box};
    QStringList opened;
    bool openSucceeds = true;
    QStringList suggestions;
    QString saveName;
};

}  // namespace

class DeletedMailTest : public QObject {
    Q_OBJECT
private slots:
    void listsCopiesNewestFirst();
    void opensAndSavesTheSelectedCopy();
    void trustSenderAddsToTheSendersList();
    void removeDeletesTheCopyAndSelectsTheNext();
    void followsThePurgeAndNewCopies();
};

// The copy from 1 hour ago in cur comes first and the 48-hour one second, across both subfolders.
// The decode hook rewrites the encoded From word, and no button is enabled until a row is
// selected.
void DeletedMailTest::listsCopiesNewestFirst() {
    Window w;
    const auto now = SystemClock::now();
    Place(w.box, "new", now - std::chrono::hours(48), Message("Old <old@example.org>", "older one", "sender rule"));
    Place(w.box, "cur", now - std::chrono::hours(1), Message("=?UTF-8?Q?J=C3=BCrgen?= <j@example.org>", "seen"),
          ":2,S");
    w.form.decode = [](std::string_view raw) {
        std::string text(raw);
        const std::string encoded = "=?UTF-8?Q?J=C3=BCrgen?=";
        if (const auto at = text.find(encoded); at != std::string::npos) text.replace(at, encoded.size(), "Jürgen");
        return text;
    };
    w.show();

    QCOMPARE(w.form.windowTitle(), QString("Deleted Mail"));
    QCOMPARE(w.form.model()->rowCount({}), 2);
    QStringList headers;
    for (int column = 0; column < DeletedMailModel::ColumnCount; ++column) {
        headers << w.form.model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    QCOMPARE(headers.join('|'), QString("Deleted|From|Subject|Size|Reason"));
    QCOMPARE(Cell(w.form, 0, DeletedMailModel::From), QString("Jürgen <j@example.org>"));
    QCOMPARE(Cell(w.form, 0, DeletedMailModel::Subject), QString("seen"));
    QCOMPARE(Cell(w.form, 0, DeletedMailModel::Reason), QString("no stamp, sender or list matched"));
    QCOMPARE(Cell(w.form, 1, DeletedMailModel::Subject), QString("older one"));
    QCOMPARE(Cell(w.form, 1, DeletedMailModel::Reason), QString("sender rule"));
    QVERIFY(!Cell(w.form, 1, DeletedMailModel::Deleted).isEmpty());
    QVERIFY(!Cell(w.form, 1, DeletedMailModel::Size).isEmpty());
    QCOMPARE(w.form.findChild<QLabel*>("status")->text(), QString("2 deleted messages kept."));
    for (const char* button : {"OpenBtn", "SaveAsBtn", "TrustSenderBtn", "RemoveBtn"}) QVERIFY(!Enabled(w.form, button));
    ClickRow(w.form, 1);
    for (const char* button : {"OpenBtn", "SaveAsBtn", "TrustSenderBtn", "RemoveBtn"}) QVERIFY(Enabled(w.form, button));
    QVERIFY(w.errors.texts.isEmpty());
}

void DeletedMailTest::opensAndSavesTheSelectedCopy() {
    Window w;
    const auto now = SystemClock::now();
    // The subject's ':' and '/' appear as '_' in the suggested save name below.
    const std::string newer = Place(w.box, "new", now, Message("a@example.org", "Re: the plan/notes"));
    const std::string older = Place(w.box, "new", now - std::chrono::hours(3), Message("b@example.org", "older"));
    w.show();

    ClickRow(w.form, 1);
    Click(w.form, "OpenBtn");
    QCOMPARE(w.opened, QStringList{QString::fromStdString(older)});
    // A double-click opens too.
    auto* view = w.form.findChild<QTableView*>("copies");
    const QPoint first = view->visualRect(view->model()->index(0, DeletedMailModel::Subject)).center();
    // The extra click gives the view the press it expects before the double-click; the
    // double-click opens row 0, the newer copy.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, first);  // a double-click starts with a press
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, first);
    QCOMPARE(w.opened.size(), 2);
    QCOMPARE(w.opened.last(), QString::fromStdString(newer));
    QVERIFY(w.errors.texts.isEmpty());

    // When opening fails, exactly one error is shown, mentioning that no program was found.
    w.openSucceeds = false;
    Click(w.form, "OpenBtn");
    QCOMPARE(w.errors.texts.size(), 1);
    QVERIFY(w.errors.texts.first().contains("No program"));

    // Save As: a message file with CR LF; no suffix given gets ".eml".
    w.saveName = QString::fromStdString(w.tmp.file("saved"));
    Click(w.form, "SaveAsBtn");
    QVERIFY(w.suggestions.last().endsWith("Re_ the plan_notes.eml"));
    // The LF line ends were written out as CR LF, and ".eml" was added to the name.
    QCOMPARE(ReadBytes(w.tmp.file("saved.eml")),
             std::string("X-Kestrova-Reason: no stamp, sender or list matched\r\nFrom: a@example.org\r\n"
                         "Subject: Re: the plan/notes\r\n\r\nbody\r\n"));
    // The name the suffix makes is there already: asked before replacing.
    test::WriteBytes(w.tmp.file("saved.eml"), "mine");
    // The timer clicks the confirmation box once it is open, because its modal loop blocks the
    // click below. No keeps "mine"; Yes replaces it.
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        QTimer::singleShot(50, [answer] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->button(answer)->click();
        });
        Click(w.form, "SaveAsBtn");
        QCOMPARE(ReadBytes(w.tmp.file("saved.eml")) == "mine", answer == QMessageBox::No);
    }
    // With the prompt cancelled, nothing is written, and the error count still holds only the
    // earlier open failure.
    w.saveName.clear();  // cancelled
    fs::remove(w.tmp.file("saved.eml"));
    Click(w.form, "SaveAsBtn");
    QVERIFY(!fs::exists(w.tmp.file("saved.eml")));
    QCOMPARE(w.errors.texts.size(), 1);
}

void DeletedMailTest::trustSenderAddsToTheSendersList() {
    // Runs with the whole main window, because Trust Sender changes its sender list and file.
    Gui gui;
    const std::string box = QuarantineFolder(gui.tmp.dir());
    const auto now = SystemClock::now();
    Place(box, "new", now, Message("\"Doe, Jane\" <Jane.Doe@Example.ORG>", "from a friend"));
    Place(box, "new", now - std::chrono::hours(1), Message("Undisclosed", "no address"));

    gui.trigger("DeletedMail2");  // from the processed-mail list's popup
    Tdeletedmailform* form = gui.form->deletedmailform();
    QVERIFY(form != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(form));
    QCOMPARE(form->model()->rowCount({}), 2);

    ClickRow(*form, 1);
    // The copy without an address cannot be trusted, so the button stays disabled.
    QVERIFY(!Enabled(*form, "TrustSenderBtn"));
    // An unsaved entry typed earlier stays unsaved; the trusted one is saved.
    gui.form->state().senderlist.add("typed@example.org");
    ClickRow(*form, 0);
    Click(*form, "TrustSenderBtn");
    const auto& senders = gui.form->state().senderlist.entries();
    // The display name is dropped and the address lowercased. sender.lst holds only the trusted
    // entry, with CR LF.
    QCOMPARE(senders, (std::vector<std::string>{"jane.doe@example.org", "typed@example.org"}));
    QCOMPARE(ReadBytes(gui.tmp.file("sender.lst")), std::string("jane.doe@example.org\r\n"));
    const QString said = form->findChild<QLabel*>("status")->text();
    QVERIFY2(said.contains("jane.doe@example.org") && said.contains("stays deleted"), qPrintable(said));

    // Pressed again, or for the same address in other letters: not twice.
    gui.form->state().senderlist.removeAt(1);
    Click(*form, "TrustSenderBtn");
    QCOMPARE(senders, std::vector<std::string>{"jane.doe@example.org"});
    QVERIFY(form->findChild<QLabel*>("status")->text().contains("already"));
    QCOMPARE(ReadBytes(gui.tmp.file("sender.lst")), std::string("jane.doe@example.org\r\n"));

    // Opening from the Tools menu returns the same window object.
    gui.trigger("DeletedMail1");  // the Tools menu reuses the one window
    QCOMPARE(gui.form->deletedmailform(), form);
    QVERIFY(gui.errors.texts.isEmpty());
}

void DeletedMailTest::removeDeletesTheCopyAndSelectsTheNext() {
    Window w;
    const auto now = SystemClock::now();
    Place(w.box, "new", now, Message("a@example.org", "first"));
    const std::string second = Place(w.box, "new", now - std::chrono::hours(1), Message("b@example.org", "second"));
    Place(w.box, "cur", now - std::chrono::hours(2), Message("c@example.org", "third"), ":2,S");
    w.show();

    // After row 1 is removed, "third" moves up to row 1 and becomes the selection.
    ClickRow(w.form, 1);
    Click(w.form, "RemoveBtn");
    QVERIFY(!fs::exists(second));
    QCOMPARE(w.form.model()->rowCount({}), 2);
    QVERIFY(w.form.selectedCopy() != nullptr);
    QCOMPARE(QString::fromStdString(w.form.selectedCopy()->subject), QString("third"));

    // Gone behind the window's back: no error, the list shows the folder.
    fs::remove(w.form.selectedCopy()->path);
    Click(w.form, "RemoveBtn");
    QCOMPARE(w.form.model()->rowCount({}), 1);
    QCOMPARE(Cell(w.form, 0, DeletedMailModel::Subject), QString("first"));
    QVERIFY(w.errors.texts.isEmpty());
}

void DeletedMailTest::followsThePurgeAndNewCopies() {
    Window w;
    const auto now = SystemClock::now();
    Place(w.box, "new", now - std::chrono::hours(24 * 40), Message("old@example.org", "expired"));
    Place(w.box, "new", now - std::chrono::hours(24 * 2), Message("young@example.org", "kept"));
    w.show();
    QCOMPARE(w.form.model()->rowCount({}), 2);
    ClickRow(w.form, 0);

    // A 30-day purge removes the 40-day copy. QTRY_COMPARE polls because the window follows folder
    // changes through the event loop.
    QCOMPARE(w.form.quarantine().Purge(30, now), std::size_t{1});
    QTRY_COMPARE(w.form.model()->rowCount({}), 1);
    QCOMPARE(Cell(w.form, 0, DeletedMailModel::Subject), QString("kept"));

    // A new delivery lands at row 0; "kept", selected at row 0 earlier, moves to row 1 but stays
    // selected.
    auto delivery = Quarantine(w.box).Begin("no stamp, sender or list matched");
    delivery.Add("From: new@example.org");
    delivery.Add("Subject: just deleted");
    delivery.Commit();
    QTRY_COMPARE(w.form.model()->rowCount({}), 2);
    QCOMPARE(Cell(w.form, 0, DeletedMailModel::Subject), QString("just deleted"));
    // The copy the user had selected stays selected.
    QVERIFY(w.form.selectedCopy() != nullptr);
    QCOMPARE(QString::fromStdString(w.form.selectedCopy()->subject), QString("kept"));
    QVERIFY(w.errors.texts.isEmpty());
}

// QTEST_MAIN supplies main with a QApplication and runs each private slot; the moc include
// provides meta-object code for the Q_OBJECT class defined in this file.
QTEST_MAIN(DeletedMailTest)
#include "deletedmail_test.moc"
