// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui_style.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace kestrova {

namespace {

constexpr double kSmallestPointSize = 8.0;

double ScreenScale() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
    return dpi / 120.0;
}

QPixmap DrawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = size / 32.0;
    // The envelope.
    p.setPen(QPen(QColor(40, 60, 110), 1.5 * u));
    p.setBrush(QColor(245, 240, 225));
    const QRectF body(2 * u, 8 * u, 28 * u, 20 * u);
    p.drawRect(body);
    p.drawLine(body.topLeft(), QPointF(16 * u, 19 * u));
    p.drawLine(body.topRight(), QPointF(16 * u, 19 * u));
    // The stamp in its corner.
    p.setPen(QPen(QColor(150, 20, 20), 1.0 * u));
    p.setBrush(QColor(210, 50, 40));
    p.drawRect(QRectF(20 * u, 2 * u, 10 * u, 11 * u));
    return pixmap;
}

// A badge in the lower left corner, over the envelope: a blue dot with a
// white arrow while running, a red dot with a white bar while failed.
void DrawBadge(QPixmap& pixmap, TrayState state) {
    if (state == TrayState::Idle) return;
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = pixmap.width() / pixmap.devicePixelRatio() / 32.0;
    const QRectF dot(0, 14 * u, 18 * u, 18 * u);
    p.setPen(QPen(Qt::white, 1.5 * u));
    p.setBrush(state == TrayState::Running ? QColor(30, 110, 200) : QColor(200, 30, 30));
    p.drawEllipse(dot);
    p.setPen(QPen(Qt::white, 3 * u, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = dot.center();
    if (state == TrayState::Running) {
        p.drawLine(c + QPointF(-4 * u, 0), c + QPointF(4 * u, 0));
        p.drawLine(c + QPointF(1 * u, -3 * u), c + QPointF(4 * u, 0));
        p.drawLine(c + QPointF(1 * u, 3 * u), c + QPointF(4 * u, 0));
    } else {
        p.drawLine(c + QPointF(0, -5 * u), c + QPointF(0, 1 * u));
        p.drawPoint(c + QPointF(0, 5 * u));
    }
}

}  // namespace

int Dpi(int design_pixels) { return static_cast<int>(std::lround(design_pixels * ScreenScale())); }

QSize DpiSize(int width, int height) { return {Dpi(width), Dpi(height)}; }

// The desktop's own font and size, so that a larger desktop font makes the
// windows larger; never below the designed 8 points.
QFont FormFont() {
    QFont font = QGuiApplication::font();
    if (font.pointSizeF() > 0 && font.pointSizeF() < kSmallestPointSize) font.setPointSizeF(kSmallestPointSize);
    return font;
}

QFont FixedPitchFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont form = FormFont();
    if (form.pointSizeF() > 0) font.setPointSizeF(form.pointSizeF());
    return font;
}

void SetCloseButtonOnly(QWidget& window) {
    const Qt::WindowFlags type = window.windowType() == Qt::Dialog ? Qt::Dialog : Qt::Window;
    window.setWindowFlags(type | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint);
}

void SetLeastSize(QWidget& part, QSize design) {
    part.ensurePolished();
    if (QLayout* layout = part.layout()) layout->activate();
    part.setMinimumSize(design.expandedTo(part.minimumSizeHint()));
}

void FixToLayout(QWidget& window, QSize smallest) {
    // The style's metrics count in the size hints.
    window.ensurePolished();
    if (QLayout* layout = window.layout()) layout->activate();
    // The least size at which every part gets what it needs: lists and
    // fields ask for their room through their minimum sizes.
    QSize size = window.minimumSizeHint().expandedTo(smallest);
    // Wrapped text needs more height when the width is what it is.
    if (window.hasHeightForWidth()) size.setHeight(std::max(size.height(), window.heightForWidth(size.width())));
    window.setFixedSize(size);
}

void CentreOnScreen(QWidget& window) {
    const QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

void NameForReaders(QWidget& control, QString caption) {
    caption.remove(u'&');
    caption = caption.trimmed();
    if (caption.endsWith(u':')) caption.chop(1);
    control.setAccessibleName(caption.trimmed());
}

void SizeGlyphToText(QAbstractButton& button) {
    const int side = std::max(button.iconSize().height(), button.fontMetrics().ascent());
    button.setIconSize(QSize(side, side));
}

namespace {

QIcon MakeAppIcon() {
    // The scalable icon, drawn sharp at every size by the SVG icon engine;
    // where that engine is not installed, the same picture painted here.
    QIcon scalable(QStringLiteral(":/kestrova/io.github.kestrova.Kestrova.svg"));
    if (!scalable.pixmap(16).isNull()) return scalable;
    QIcon icon;
    for (const int size : {16, 32, 64, 128, 256}) icon.addPixmap(DrawIcon(size));
    return icon;
}

QIcon MakeTrayIcon(TrayState state) {
    const QIcon base = AppIcon();
    if (state == TrayState::Idle) return base;
    QIcon icon;
    for (const int size : {16, 22, 32, 48, 64, 128, 256}) {
        for (const qreal ratio : {1.0, 2.0}) {
            QPixmap pixmap = base.pixmap(QSize(size, size), ratio);
            if (pixmap.isNull()) continue;
            DrawBadge(pixmap, state);
            icon.addPixmap(pixmap);
        }
    }
    return icon;
}

}  // namespace

// Made once, and kept past the application's end (never destroyed after
// it): the tray changes state at every run.
QIcon AppIcon() {
    static const QIcon* const icon = new QIcon(MakeAppIcon());
    return *icon;
}

QIcon TrayIconFor(TrayState state) {
    static const QIcon* const icons = new QIcon[3]{MakeTrayIcon(TrayState::Idle), MakeTrayIcon(TrayState::Running),
                                                   MakeTrayIcon(TrayState::Failed)};
    return icons[static_cast<int>(state)];
}

}  // namespace kestrova
