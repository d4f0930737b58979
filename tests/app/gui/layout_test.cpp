// SPDX-License-Identifier: GPL-3.0-or-later
// The main window and the dialogs at the default and at a doubled desktop
// font (ctest runs this again at scale factors 1.5 and 2): no caption is
// clipped and no part sticks out of its window, the main window also at its
// least size, which fits a small screen. The dialogs keep a fixed size. Wide
// status texts and a run in progress are on show meanwhile.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QRadioButton>
#include <QScreen>
#include <QListView>
#include <QScrollBar>
#include <QScopeGuard>
#include <QStyle>
#include <QTest>

#include "app/dialogs/createstmpfrm.h"
#include "app/dialogs/helpfrm.h"
#include "app/dialogs/maillistfrm.h"
#include "app/dialogs/senderfrm.h"
#include "app/dialogs/stampconfigfrm.h"
#include "app/dialogs/userinfofrm.h"
#include "tests/app/gui/gui_fixture.h"

using namespace kestrova;
using namespace kestrova::test;

namespace {

constexpr int kMargin = 4;  // pixels a button or group caption needs beyond its text

QString Plain(QString text) { return text.remove(u'&'); }

// Where a caption is cut short, in words; empty when it fits.
QString Clipped(const QWidget& w) {
    const QFontMetrics fm = w.fontMetrics();
    const QString name = w.metaObject()->className() + QStringLiteral(" \"");
    if (const auto* button = qobject_cast<const QAbstractButton*>(&w)) {
        const QString text = Plain(button->text());
        if (text.isEmpty()) return {};
        int needed = fm.horizontalAdvance(text) + kMargin;
        if (!button->icon().isNull()) needed += button->iconSize().width();
        const QStyle* style = button->style();
        if (qobject_cast<const QRadioButton*>(button) != nullptr) {
            needed += style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, button) +
                      style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, button);
        } else if (qobject_cast<const QCheckBox*>(button) != nullptr) {
            needed += style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
                      style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
        }
        if (button->width() < needed || button->height() < fm.height()) {
            return name + text + QStringLiteral("\" is %1x%2, needs %3x%4")
                                     .arg(button->width())
                                     .arg(button->height())
                                     .arg(needed)
                                     .arg(fm.height());
        }
    } else if (const auto* label = qobject_cast<const QLabel*>(&w)) {
        // A label for a field shows its mnemonic as an underline.
        const QString text = label->buddy() != nullptr ? Plain(label->text()) : label->text();
        if (text.isEmpty()) return {};
        const QRect room = label->contentsRect();
        if (label->wordWrap()) {
            if (room.height() < label->heightForWidth(label->width()) - 2 * label->frameWidth()) {
                return name + text.left(20) + QStringLiteral("...\" is cut at the bottom");
            }
            return {};
        }
        const int indent = std::max(label->indent(), 0);
        // A label draws its text in just its advance.
        const int needed = fm.horizontalAdvance(text) + indent;
        if (room.width() < needed || room.height() < fm.height()) {
            return name + text + QStringLiteral("\" has %1x%2, needs %3x%4")
                                     .arg(room.width())
                                     .arg(room.height())
                                     .arg(needed)
                                     .arg(fm.height());
        }
    } else if (const auto* group = qobject_cast<const QGroupBox*>(&w)) {
        const int needed = fm.horizontalAdvance(Plain(group->title())) + 2 * kMargin;
        if (group->width() < needed) {
            return name + group->title() + QStringLiteral("\" is %1 wide, needs %2").arg(group->width()).arg(needed);
        }
    }
    return {};
}

QStringList Faults(QWidget& window) {
    QStringList faults;
    const QRect inside = window.rect();
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (w->isWindow() || !w->isVisibleTo(&window)) continue;
        const bool captioned = qobject_cast<QAbstractButton*>(w) != nullptr || qobject_cast<QLabel*>(w) != nullptr ||
                               qobject_cast<QGroupBox*>(w) != nullptr;
        const bool frame = qobject_cast<QFrame*>(w) != nullptr && !w->objectName().isEmpty();
        if (!captioned && !frame) continue;
        const QRect at(w->mapTo(&window, QPoint(0, 0)), w->size());
        if (!inside.contains(at)) {
            faults << QStringLiteral("%1 %2 sticks out of its window")
                          .arg(w->metaObject()->className(), w->objectName());
        }
        if (captioned) {
            const QString clipped = Clipped(*w);
            if (!clipped.isEmpty()) faults << clipped;
        }
    }
    if (auto* main = qobject_cast<QMainWindow*>(&window)) {
        // Every menu title shows, none moved into an overflow button.
        const QMenuBar* bar = main->menuBar();
        for (QAction* action : bar->actions()) {
            if (!bar->rect().contains(bar->actionGeometry(action))) faults << "menu " + action->text() + " is hidden";
        }
    }
    return faults;
}

}  // namespace

class LayoutTest : public QObject {
    Q_OBJECT
private slots:
    void captionsFit_data();
    void captionsFit();
    void largerFontMakesLargerWindows();
    void mainWindowFitsSmallScreens();
    void mainWindowSizeIsKept_data();
    void mainWindowSizeIsKept();
};

void LayoutTest::captionsFit_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<double>("fontScale");
    for (const char* window : {"mainform", "senderform", "mailinglistform", "userinfoform", "helpform",
                               "stampconfigform", "createstampform"}) {
        QTest::addRow("%s, default font", window) << QString(window) << 1.0;
        QTest::addRow("%s, doubled font", window) << QString(window) << 2.0;
    }
}

void LayoutTest::captionsFit() {
    QFETCH(QString, window);
    QFETCH(double, fontScale);
    const QFont desktop = QApplication::font();
    const auto restore = qScopeGuard([&] { QApplication::setFont(desktop); });
    QFont font = desktop;
    font.setPointSizeF(desktop.pointSizeF() * fontScale);
    QApplication::setFont(font);

    Gui gui;
    AppState& state = gui.form->state();
    state.statusbar1 = "Finished Filtering... Waiting...";
    state.statusbar2 = "99999 email(s), 99999 deleted.";
    state.lastfilteredtime = "Last Filtered at 12:59:59 PM";
    state.stampList.assign({"K7QW2MZT 12/31/2030"});
    gui.form->timer1()->stop();
    gui.find<QTimer>("Timer2")->stop();
    gui.trigger("SaveStampList1");  // any command shows the state
    gui.form->setRunning(true);
    gui.form->showProgress("Reading headers: 1234 of 5678", 1234, 5678);

    const bool main = window == "mainform";
    QWidget* shown = main ? gui.form.get() : gui.find<QWidget>(qPrintable(window));
    QVERIFY(shown != nullptr);
    if (!main) QCOMPARE(shown->minimumSize(), shown->maximumSize());
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    QStringList faults = Faults(*shown);
    if (main) {
        shown->resize(shown->minimumSize());
        QTRY_COMPARE(shown->size(), shown->minimumSize());
        for (const QString& fault : Faults(*shown)) faults << "at the least size: " + fault;
    }
    shown->hide();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("\n"))));
}

// At the desktop's font, the least size with a title bar and a panel fits
// 1366x768 at scale 1, 1920x1080 at 1.5 and 1600x1000 at scale 2.
void LayoutTest::mainWindowFitsSmallScreens() {
    Gui gui;
    const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() : 1.0;
    const QSize screen = scale >= 2 ? QSize(1600, 1000) : scale > 1 ? QSize(1920, 1080) : QSize(1366, 768);
    constexpr int kTitleAndPanel = 70;  // a title bar and a panel at scale 1
    const QSize least = gui.form->minimumSize();
    QVERIFY2(least.width() * scale <= screen.width() && (least.height() + kTitleAndPanel) * scale <= screen.height(),
             qPrintable(QStringLiteral("%1x%2 at scale %3").arg(least.width()).arg(least.height()).arg(scale)));
    QVERIFY(gui.form->maximumSize().width() > least.width() + 1000);

    // The lists take what the window gains.
    gui.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(gui.form.get()));
    auto* mail = gui.find<QListView>("MailHeadersList");
    auto* senders = gui.find<QListView>("senderlist");
    const QSize mail_before = mail->size();
    const int senders_before = senders->height();
    gui.form->resize(gui.form->size() + QSize(200, 200));
    QTRY_VERIFY(mail->width() >= mail_before.width() + 150);
    QVERIFY(mail->height() > mail_before.height() + 50);
    QVERIFY(senders->height() > senders_before + 50);

    // New lines of processed mail are brought into view.
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) lines.push_back("line " + std::to_string(i));
    gui.form->state().MailHeadersList.assign(lines);
    QScrollBar* bar = mail->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
    gui.form->hide();
}

void LayoutTest::mainWindowSizeIsKept_data() {
    QTest::addColumn<QByteArray>("stored");  // window.cfg before the start; "-": none
    QTest::addColumn<bool>("kept");          // it is taken
    QTest::addRow("none") << QByteArray("-") << false;
    QTest::addRow("kept") << QByteArray("900x700\r\n") << true;
    QTest::addRow("garbage") << QByteArray("wide\r\n") << false;
    QTest::addRow("negative") << QByteArray("-900x700\r\n") << false;
    QTest::addRow("empty") << QByteArray("") << false;
}

void LayoutTest::mainWindowSizeIsKept() {
    QFETCH(QByteArray, stored);
    QFETCH(bool, kept);
    QSize designed;
    {
        Gui fresh;
        designed = fresh.form->size();
    }
    Gui gui;
    const std::string path = gui.tmp.file("window.cfg");
    QVERIFY(!QFile::exists(QString::fromStdString(path)));  // nothing written when nothing changed
    if (stored != "-") WriteBytes(path, stored.toStdString());
    gui.form.reset();
    gui.make(true);
    // Never larger than the screen, never smaller than the least size.
    const QSize screen = gui.form->screen()->availableGeometry().size();
    const auto fitted = [&](QSize size) { return size.boundedTo(screen).expandedTo(gui.form->minimumSize()); };
    QCOMPARE(gui.form->size(), fitted(kept ? QSize(900, 700) : designed));

    // A size the user chose is there at the next start.
    gui.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(gui.form.get()));
    const QSize chosen = fitted(gui.form->minimumSize() + QSize(37, 41));
    gui.form->resize(chosen);
    QTRY_COMPARE(gui.form->size(), chosen);
    gui.trigger("Exit2");
    QCOMPARE(gui.ends, 1);
    gui.form.reset();
    gui.make(true);
    QCOMPARE(gui.form->size(), chosen);
}

void LayoutTest::largerFontMakesLargerWindows() {
    QSize normal;
    {
        Gui gui;
        normal = gui.form->size();
    }
    const QFont desktop = QApplication::font();
    const auto restore = qScopeGuard([&] { QApplication::setFont(desktop); });
    QFont font = desktop;
    font.setPointSizeF(desktop.pointSizeF() * 2);
    QApplication::setFont(font);
    Gui gui;
    QVERIFY2(gui.form->width() > normal.width() && gui.form->height() > normal.height(),
             qPrintable(QStringLiteral("%1x%2").arg(gui.form->width()).arg(gui.form->height())));
}

QTEST_MAIN(LayoutTest)
#include "layout_test.moc"
