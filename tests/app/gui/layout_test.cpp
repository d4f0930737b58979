// The main window and the dialogs at the default and at a doubled desktop
// font (ctest runs this again at scale factors 1.5 and 2): no caption is
// clipped, no part sticks out of its window, and each window keeps a fixed
// size. Wide status texts and a run in progress are on show meanwhile.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QRadioButton>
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
        const QString text = label->text();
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

    QWidget* shown = window == "mainform" ? gui.form.get() : gui.find<QWidget>(qPrintable(window));
    QVERIFY(shown != nullptr);
    QCOMPARE(shown->minimumSize(), shown->maximumSize());
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    const QStringList faults = Faults(*shown);
    shown->hide();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("\n"))));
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
