#include "app/gui_style.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace kestrova {

namespace {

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

}  // namespace

int Dpi(int design_pixels) { return static_cast<int>(std::lround(design_pixels * ScreenScale())); }

QRect DpiRect(int left, int top, int width, int height) {
    return {Dpi(left), Dpi(top), Dpi(width), Dpi(height)};
}

QFont FormFont() {
    QFont font = QGuiApplication::font();
    font.setPointSize(8);
    return font;
}

QFont FixedPitchFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(8);
    return font;
}

void SetCloseButtonOnly(QWidget& window) {
    const Qt::WindowFlags type = window.windowType() == Qt::Dialog ? Qt::Dialog : Qt::Window;
    window.setWindowFlags(type | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint);
}

void SetFixedFrame(QWidget& window, int client_width, int client_height) {
    SetCloseButtonOnly(window);
    window.setFixedSize(Dpi(client_width), Dpi(client_height));
}

void CentreOnScreen(QWidget& window) {
    const QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

QIcon AppIcon() {
    // The scalable icon, drawn sharp at every size by the SVG icon engine;
    // where that engine is not installed, the same picture painted here.
    QIcon scalable(QStringLiteral(":/kestrova/io.github.kestrova.Kestrova.svg"));
    if (!scalable.pixmap(16).isNull()) return scalable;
    QIcon icon;
    for (const int size : {16, 32, 64, 128}) icon.addPixmap(DrawIcon(size));
    return icon;
}

}  // namespace kestrova
