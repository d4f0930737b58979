// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/desktop_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "app/error_report.h"

namespace kestrova {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kOpen = QStringLiteral("default");

}  // namespace

DesktopNotices::DesktopNotices(QObject* parent) : QObject(parent) {}

bool DesktopNotices::show(const QString& title, const QString& text, bool error) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    if (!listening_) {
        // The subscription is recorded only when connect succeeds, so a failed one is tried again
        // on the next show.
        listening_ = bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                                 SLOT(onActionInvoked(uint, QString)));
    }

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The urgency hint is a byte: 1 for normal and 2 for critical.
    const QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue<uchar>(error ? 2 : 1)}};
    // Arguments follow Notify's order: application name, id to replace, icon, summary, body,
    // action key and label pairs, hints, and timeout. A timeout of -1 leaves it to the service. A
    // lastId_ of 0 asks for a new notice.
    call << ApplicationTitle() << lastId_ << QStringLiteral("mail-message") << title << text
         << QStringList{kOpen, QStringLiteral("Open")} << hints << -1;
    // The call runs asynchronously, so the true returned below says only that the request was
    // sent.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, text, error](QDBusPendingCallWatcher* done) {
        const QDBusPendingReply<uint> reply = *done;
        if (reply.isError()) {
            // The text and the error flag are captured so the caller can show the notice another
            // way.
            emit unshown(text, error);
        } else {
            // The id is kept so the next notice replaces this one and clicks can be matched to it.
            lastId_ = reply.value();
        }
        done->deleteLater();
    });
    return true;
}

void DesktopNotices::onActionInvoked(uint id, const QString& action) {
    // ActionInvoked arrives for any notice from the service, so only the default action on our
    // latest notice counts.
    if (id == lastId_ && lastId_ != 0 && action == kOpen) emit clicked();
}

}  // namespace kestrova
