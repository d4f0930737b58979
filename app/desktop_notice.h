// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications through the desktop's notification service on the
// session bus, for desktops without a tray. Calls never wait for the
// service: a notice it refuses comes back through unshown().
#pragma once

#include <QObject>
#include <QString>

namespace kestrova {

class DesktopNotices final : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotices(QObject* parent);

    // False without a session bus.
    bool show(const QString& title, const QString& text, bool error);

signals:
    void clicked();  // the user chose the notice: open the window
    void unshown(const QString& text, bool error);

private slots:
    void onActionInvoked(uint id, const QString& action);

private:
    uint lastId_ = 0;  // each notice replaces the one before
    bool listening_ = false;
};

}  // namespace kestrova
