// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/EndSession.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QWidget>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kestrova {

namespace {

// The self-pipe: the signal handler only writes one byte, the event loop
// reads it and does the rest.
std::array<int, 2> g_pipe{-1, -1};
// The handlers that were in place before, so RemoveSignalPipe can put them back.
struct sigaction g_previousTerm {};
struct sigaction g_previousHup {};

extern "C" void OnStopSignal(int) {
    // write may change errno, and the interrupted code may be about to read it, so it is saved and
    // restored.
    const int saved = errno;
    const char byte = 1;
    // A write to a full nonblocking pipe fails instead of blocking; bytes already waiting will
    // still wake the reader.
    [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

bool InstallSignalPipe() {
    // Both ends are nonblocking: the handler must never block, and signalArrived reads until the
    // pipe is empty.
    if (::pipe2(g_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // blocking socket calls of a run go on
    ::sigaction(SIGTERM, &action, &g_previousTerm);
    ::sigaction(SIGHUP, &action, &g_previousHup);
    return true;
}

void RemoveSignalPipe() {
    ::sigaction(SIGTERM, &g_previousTerm, nullptr);
    ::sigaction(SIGHUP, &g_previousHup, nullptr);
    for (int& fd : g_pipe) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

TtEndSession::TtEndSession(QWidget* owner) : QObject(owner) {}

TtEndSession::~TtEndSession() {
    if (holdsSignals_) {
        // The notifier watches the read end, so it goes before RemoveSignalPipe closes that
        // descriptor.
        delete notifier_;
        RemoveSignalPipe();
    }
}

void TtEndSession::Loaded() {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Every instance answers the session end, including one that does not hold the signals.
        connect(app, &QGuiApplication::commitDataRequest, this, &TtEndSession::sessionEnding);
    }
    // An open read end means another instance already holds the signals. A failed pipe2 also
    // leaves this instance watching the session only.
    if (g_pipe[0] >= 0 || !InstallSignalPipe()) return;
    holdsSignals_ = true;
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TtEndSession::signalArrived);
}

bool TtEndSession::query() {
    // The handler starts from whatever ShutDownOK the last query left.
    if (OnEndSession) OnEndSession(this, ShutDownOK);
    return ShutDownOK;
}

void TtEndSession::sessionEnding(QSessionManager& manager) {
    // A refusal cancels the session end only when the session manager allows interaction;
    // otherwise it is ignored.
    if (!query() && manager.allowsInteraction()) manager.cancel();
}

void TtEndSession::signalArrived() {
    char bytes[16];
    // Draining every byte turns several signals that arrive together into one query, and stops the
    // notifier from firing again for leftovers.
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    query();
}

}  // namespace kestrova
