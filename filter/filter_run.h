// One pass over the mailbox, and the auto-filter's start and stop.
#pragma once

#include "app/app_state.h"

namespace kestrova {

// btn_connectClick. A session left open by a run that failed is closed
// first and the mailbox listed anew: message numbers hold for one session.
void ConnectStep(AppState& state);
// btn_closeClick. Raises ETcpIpError when the server did not acknowledge
// the QUIT that was to commit this session's DELEs (the counter takes them back).
void CloseStep(AppState& state);
// ManualFilterClick: one filter run. A refused DELE or a lost connection
// drops the session without QUIT, takes back the run's count and raises
// ETcpIpError naming the message; no DELE is sent without a healthy session.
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

}  // namespace kestrova
