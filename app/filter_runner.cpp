// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/filter_runner.h"

#include <QMetaObject>

#include "app/qt_text.h"

namespace kestrova {

// The runner keeps the hooks for its whole life; each is called on the runner's own thread through
// queued calls, never on the worker thread.
FilterRunner::FilterRunner(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {}

FilterRunner::~FilterRunner() { stopAndWait(); }

bool FilterRunner::start(RunSnapshot snapshot) {
    if (busy()) return false;
    // Each start raises runId_, and the thread carries this id to its result, so the result is
    // handed on only while no later start or stopAndWait has raised the counter again.
    const unsigned id = ++runId_;
    auto control = std::make_shared<RunControl>();
    stop_ = control->stop;
    // The runner outlives its thread (stopAndWait joins it), so what the
    // run reports can always be posted to it.
    control->onStatus = [this](const std::string& text) {
        QMetaObject::invokeMethod(this, [this, text] { hooks_.status(ToQt(text)); }, Qt::QueuedConnection);
    };
    control->onProgress = [this](const std::string& text, std::size_t done, std::size_t total) {
        QMetaObject::invokeMethod(
            this, [this, text, done, total] { hooks_.progress(ToQt(text), done, total); }, Qt::QueuedConnection);
    };
    // The thread owns the snapshot and its own reference to control; busy() stays true from here
    // until runEnded or stopAndWait joins it.
    worker_ = std::thread([this, id, control, snapshot = std::move(snapshot)] {
        RunResult result = RunFilter(snapshot, *control);
        QMetaObject::invokeMethod(
            this,
            [this, id, result = std::move(result)] {
                if (id == runId_) runEnded(result);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void FilterRunner::runEnded(const RunResult& result) {
    // Joining before calling finished makes busy() false, so a finished hook can start the next
    // run at once.
    if (worker_.joinable()) worker_.join();
    stop_.reset();
    hooks_.finished(result);
}

void FilterRunner::stop() {
    if (stop_) stop_->Trigger();
}

void FilterRunner::stopAndWait() {
    stop();
    // Raising the id makes the result this run has posted, or is about to post, fail its id check,
    // so finished is not called for it.
    ++runId_;
    if (worker_.joinable()) worker_.join();
    stop_.reset();
}

}  // namespace kestrova
