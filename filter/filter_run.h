// One pass over the mailbox, and the auto-filter's start and stop.
#pragma once

#include "app/app_state.h"

namespace kestrova {

void ConnectStep(AppState& state);  // btn_connectClick
void CloseStep(AppState& state);    // btn_closeClick
void ManualFilter(AppState& state); // ManualFilterClick: one filter run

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

}  // namespace kestrova
