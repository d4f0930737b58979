// SPDX-License-Identifier: GPL-3.0-or-later
// Tells its owner when the desktop session ends, and when the process is
// asked to stop with SIGTERM or SIGHUP, so the program can end at once.
#pragma once

#include <QObject>
#include <functional>

class QSessionManager;
class QSocketNotifier;
class QWidget;

namespace kestrova {

class TtEndSession final : public QObject {
    Q_OBJECT
public:
    // Sets ShutDownOK to false to refuse the session end.
    using TShutDownEvent = std::function<void(QObject* sender, bool& ShutDownOK)>;

    explicit TtEndSession(QWidget* owner);  // the owner must be a window
    ~TtEndSession() override;
    TtEndSession(const TtEndSession&) = delete;
    TtEndSession& operator=(const TtEndSession&) = delete;

    // Installs the hooks, once the event has been set. One notifier per
    // process holds the signals; a second one only watches the session.
    void Loaded();

    TShutDownEvent OnEndSession;
    bool ShutDownOK = true;  // not reset between queries

private:
    void sessionEnding(QSessionManager& manager);
    void signalArrived();
    bool query();

    QSocketNotifier* notifier_ = nullptr;
    bool holdsSignals_ = false;
};

}  // namespace kestrova
