// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one filter run at a time on a thread of its own, so the window, the
// tray menu and the dialogs keep responding. What the run reports comes
// back on the thread that owns the runner (the window's).
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <thread>

#include "filter/filter_run.h"

namespace kestrova {

class FilterRunner final : public QObject {
    Q_OBJECT
public:
    // All three must be set.
    struct Hooks {
        std::function<void(const QString& status)> status;
        std::function<void(const QString& text, std::size_t done, std::size_t total)> progress;
        std::function<void(const RunResult& result)> finished;
    };

    explicit FilterRunner(Hooks hooks, QObject* parent = nullptr);
    ~FilterRunner() override;  // stops a run still going and waits for its thread
    FilterRunner(const FilterRunner&) = delete;
    FilterRunner& operator=(const FilterRunner&) = delete;

    [[nodiscard]] bool busy() const { return worker_.joinable(); }
    // Starts a run on the snapshot; false, and nothing started, while one is going.
    bool start(RunSnapshot snapshot);
    // Drops the session without QUIT at once; the results still arrive.
    void stop();
    // Stops and waits for the thread; the run's results are then dropped.
    void stopAndWait();

private:
    void runEnded(const RunResult& result);

    Hooks hooks_;
    std::thread worker_;
    std::shared_ptr<StopSignal> stop_;
    unsigned runId_ = 0;  // results of a run waited for in stopAndWait are dropped
};

}  // namespace kestrova
