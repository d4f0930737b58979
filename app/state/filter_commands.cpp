// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/state/filter_commands.h"

#include <algorithm>

#include "app/state/stamp_commands.h"
#include "filter/header_cache.h"

namespace kestrova {

namespace {

// The deleted figure is the running total over all runs, not this run's count. Example: 12
// messages with a total of 5 gives "12 email(s), 5 deleted."
void ShowCounts(AppState& state, std::size_t message_count) {
    state.statusbar2 =
        std::to_string(message_count) + " email(s), " + std::to_string(state.deletedCount) + " deleted.";
}

}  // namespace

// The run is handed this snapshot rather than the state, and its results come back through
// ApplyRunResult.
RunSnapshot TakeSnapshot(const AppState& state) {
    RunSnapshot snapshot;
    snapshot.user = state.user;
    snapshot.stamps = state.stampList.entries();
    snapshot.senders = state.senderlist.entries();
    snapshot.mailingLists = state.mailinglist.entries();
    snapshot.trust = SenderTrust{state.user.authservId, state.sendersWithoutAuthentication};
    snapshot.dataDir = state.files.dataDir;
    snapshot.headerCache = state.files.headerCache;
    snapshot.serverState = state.files.serverState;
    snapshot.limits = state.netLimits;
    // Pipelining is left off when PipeliningFailed reports a failure for this server state and
    // this cache owner.
    snapshot.usePipelining = !PipeliningFailed(state.files.serverState, CacheOwnerOf(state.user));
    return snapshot;
}

void ApplyRunResult(AppState& state, const RunResult& result) {
    // The user asked for it: the session was dropped without QUIT.
    if (result.stopped && result.reach != RunResult::Reach::Filtered) {
        state.statusbar1 = "Filtering stopped; nothing was deleted";
        return;
    }
    switch (result.reach) {
    case RunResult::Reach::None:
        break;
    case RunResult::Reach::NotConnected:
        state.statusbar1 = "Not Connected";
        state.statusDetail = {state.statusbar1, result.loginReply};
        break;
    case RunResult::Reach::Filtered:
        // A Read-only run replaces the processed list instead of appending to it. Rejected counts
        // only the shown messages, while messageCount is the total.
        if (result.readOnly) {
            state.MailHeadersList.clear();
            const auto rejected = std::count_if(result.shown.begin(), result.shown.end(), [](const RunMessage& m) {
                return m.verdict == RunVerdict::Rejected;
            });
            state.lastReadOnlyRun = AppState::ReadOnlyFindings{static_cast<std::size_t>(rejected), result.messageCount};
        }
        // After a Normal run the new lines are appended to what the list already held.
        for (const RunMessage& message : result.shown) state.MailHeadersList.add(message.line, message.reason);
        state.deletedCount += result.deleted;
        PurgeOldStamps(state);
        ShowCounts(state, result.messageCount);
        state.lastfilteredtime = "Last Filtered at " + state.clock->TimeOfDayText();
        // Without a close, statusbar1 keeps whatever the run last reported through its status
        // callback.
        if (result.closed) {
            state.statusbar1 = result.noListsGuard                ? kNoListsStatus
                               : state.autoFilter.enabled ? "Finished Filtering... Waiting..."
                                                          : "Disconnected";
            state.statusDetail = {state.statusbar1, result.noListsGuard ? kNoListsReason : ""};
        }
        break;
    }
    // The warning is added to the detail of the current status. A detail left from another status
    // text is emptied first. Example: after "Not Connected" the login reply comes first, then a
    // blank line, then the warning.
    if (result.unencrypted && result.reach != RunResult::Reach::None) {
        AppState::StatusDetail& detail = state.statusDetail;
        if (detail.status != state.statusbar1) detail = {state.statusbar1, ""};
        detail.text += (detail.text.empty() ? "" : "\n\n") + std::string(kUnencryptedWarning);
    }
    // The error is raised last, so every count and status above is already shown when the caller
    // catches it.
    if (!result.error.empty()) throw ETcpIpError(result.error);
}

void ManualFilter(AppState& state) {
    RunControl control;
    // The callback holds state by reference. RunFilter runs on this thread within this call, so
    // state outlives it.
    control.onStatus = [&state](const std::string& status) { state.statusbar1 = status; };
    ApplyRunResult(state, RunFilter(TakeSnapshot(state), control));
}

TimerDecision StartAutoFilter(AppState& state) {
    const int interval = IntervalMs(state.user.timerSetting);
    TimerDecision decision;
    decision.enable = true;
    decision.intervalMs = interval;
    // The countdown restarts only when the filter was off or the interval changed. Started again
    // at the same interval, the running countdown continues.
    decision.restartCountdown = !state.autoFilter.enabled || interval != state.autoFilter.intervalMs;
    state.autoFilter = AutoFilter{true, interval};
    state.statusbar1 = "Auto-Filter Started...";
    return decision;
}

TimerDecision FollowTimerSetting(AppState& state) {
    const int interval = IntervalMs(state.user.timerSetting);
    TimerDecision decision{state.autoFilter.enabled, interval, false};
    // A stopped auto-filter gets enable false and keeps its stored interval, so the next start
    // compares against the old value.
    if (!state.autoFilter.enabled || interval == state.autoFilter.intervalMs) return decision;
    decision.restartCountdown = true;
    state.autoFilter.intervalMs = interval;
    return decision;
}

TimerDecision StopAutoFilter(AppState& state) {
    state.autoFilter.enabled = false;
    state.statusbar1 = "Auto-Filter Stopped...";
    // The interval stays stored. A later StartAutoFilter restarts the countdown anyway, since
    // enabled is now false.
    return TimerDecision{false, state.autoFilter.intervalMs, false};
}

}  // namespace kestrova
