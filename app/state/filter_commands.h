// SPDX-License-Identifier: GPL-3.0-or-later
// The filter commands over the application state: a run's snapshot and
// results, the manual run and the auto-filter's start and stop.
#pragma once

#include "app/state/app_state.h"
#include "filter/filter_run.h"
#include "net/tcpip.h"  // ETcpIpError

namespace kestrova {

RunSnapshot TakeSnapshot(const AppState& state);

// On the window's thread: the run's results into the live state, then the
// purge of expired stamps, the counts and the close status. Raises the
// run's error, if any, after everything else is shown.
void ApplyRunResult(AppState& state, const RunResult& result);

// ManualFilterClick as one call on the caller's thread: a snapshot, the
// run, and its results applied. Raises ETcpIpError as ApplyRunResult does.
void ManualFilter(AppState& state);

// What the window's auto-filter timer is to do.
struct TimerDecision {
    bool enable = false;
    int intervalMs = 0;
    bool restartCountdown = false;  // start counting from now
};

// Enables the auto-filter with the interval of the timer setting; the
// caller applies the decision to its timer and then makes one run.
TimerDecision StartAutoFilter(AppState& state);
TimerDecision StopAutoFilter(AppState& state);
// After the timer setting changed: a running auto-filter takes the new
// interval at once, counted from now.
TimerDecision FollowTimerSetting(AppState& state);

}  // namespace kestrova
