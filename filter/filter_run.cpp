#include "filter/filter_run.h"

#include "filter/acceptance.h"
#include "stamps/stamp_list.h"

namespace kestrova {

namespace {

// Ends the session without QUIT, so the server deletes nothing from it.
void DropSession(AppState& state) {
    state.Pop.Abandon();
    state.connected = false;
    state.lbx_messages.clear();
}

// The server did not confirm this session's DELEs: the counter takes them back.
void TakeBackPendingDeletes(AppState& state) {
    state.deletedCount -= state.pendingDeletes;
    state.pendingDeletes = 0;
}

// A session left open by a run that ended in an error: QUIT when it is
// still healthy (the client checks), and its listing is never used again.
void CloseLeftOverSession(AppState& state) {
    state.Pop.Logout();
    if (state.pendingDeletes > 0 && !state.Pop.LastReplyPositive()) TakeBackPendingDeletes(state);
    state.pendingDeletes = 0;
    state.connected = false;
    state.lbx_messages.clear();
}

[[noreturn]] void AbandonDeletions(AppState& state, std::int32_t number, bool connection_lost) {
    DropSession(state);
    TakeBackPendingDeletes(state);
    const std::string message = "message " + std::to_string(number);
    throw ETcpIpError(connection_lost ? "The connection to the mail server was lost while deleting " + message +
                                            "; no message was deleted"
                                      : "The mail server refused to delete " + message +
                                            "; no message was deleted");
}

void DeleteRejected(AppState& state, std::int32_t number) {
    // A client without a session would log in anew and delete by a stale number.
    if (!state.Pop.Connected()) AbandonDeletions(state, number, true);
    state.Pop.DeleteMessage(number);
    if (!state.Pop.LastReplyPositive() || !state.Pop.Connected()) {
        const bool connection_lost = state.Pop.EndReached() || state.Pop.Socket() == -1;
        AbandonDeletions(state, number, connection_lost);
    }
    ++state.deletedCount;
    ++state.pendingDeletes;
}

void ShowCounts(AppState& state, std::size_t message_count) {
    state.statusbar2 =
        std::to_string(message_count) + " email(s), " + std::to_string(state.deletedCount) + " deleted.";
}

}  // namespace

void ConnectStep(AppState& state) {
    if (state.connected) CloseLeftOverSession(state);

    const ServerAddress server = ParseServer(state.user.popServer);
    state.Pop.Hostname = server.host;
    state.Pop.Port = server.port;
    state.Pop.UserName = state.user.userId;
    state.Pop.Password = state.user.password;
    state.Pop.Login();
    if (!state.Pop.Connected()) {
        state.Pop.Logout();  // no session: only closes whatever the attempt left open
        state.statusbar1 = "Not Connected";
        state.connected = false;
        return;
    }
    try {
        state.Pop.GetHeaders();
    } catch (...) {
        // Nothing was deleted; end the session so its mailbox lock goes too.
        state.Pop.Abandon();
        throw;
    }
    state.lbx_messages = state.Pop.Lines();
    state.pendingDeletes = 0;
    state.statusbar1 = "Connected";
    state.connected = true;
}

void CloseStep(AppState& state) {
    if (!state.connected) {
        state.statusbar1 = "Not Connected";
        return;
    }
    state.Pop.Logout();
    state.connected = false;
    const std::size_t message_count = state.lbx_messages.size();
    state.lbx_messages.clear();
    state.statusbar1 = state.autoFilter.enabled ? "Finished Filtering... Waiting..." : "Disconnected";
    if (state.pendingDeletes > 0 && !state.Pop.LastReplyPositive()) {
        TakeBackPendingDeletes(state);
        ShowCounts(state, message_count);
        throw ETcpIpError("The mail server did not confirm the deletions; no message was deleted");
    }
    state.pendingDeletes = 0;
}

void ManualFilter(AppState& state) {
    ConnectStep(state);
    if (state.connected) {
        state.statusbar1 = "Filtering...";
        // Only Normal mode deletes; any other value is shown as Read-only.
        const bool read_only = state.user.operationMode != 0;
        if (read_only) state.MailHeadersList.clear();
        const std::size_t count = state.lbx_messages.size();
        for (std::size_t i = 0; i < count; ++i) {
            const HeaderFields fields = SplitHeaderLine(state.lbx_messages[i]);
            const bool accepted = IsAccepted(fields, state.stampList, state.senderlist, state.mailinglist);
            if (read_only) {
                state.MailHeadersList.add(VerdictLine(accepted, fields));
            } else if (!accepted) {
                DeleteRejected(state, static_cast<std::int32_t>(i + 1));
                state.MailHeadersList.add(VerdictLine(false, fields));
            }
        }
        PurgeOldStamps(state);
        ShowCounts(state, count);
        state.lastfilteredtime = "Last Filtered at " + state.clock->TimeOfDayText();
    }
    CloseStep(state);
}

TimerDecision StartAutoFilter(AppState& state) {
    const int interval = IntervalMs(state.user.timerSetting);
    TimerDecision decision;
    decision.enable = true;
    decision.intervalMs = interval;
    decision.restartCountdown = !state.autoFilter.enabled || interval != state.autoFilter.intervalMs;
    state.autoFilter = AutoFilter{true, interval};
    state.statusbar1 = "Auto-Filter Started...";
    return decision;
}

TimerDecision StopAutoFilter(AppState& state) {
    state.autoFilter.enabled = false;
    state.statusbar1 = "Auto-Filter Stopped...";
    return TimerDecision{false, state.autoFilter.intervalMs, false};
}

}  // namespace kestrova
