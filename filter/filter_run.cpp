#include "filter/filter_run.h"

#include "filter/acceptance.h"
#include "stamps/stamp_list.h"

namespace kestrova {

namespace {

EntryList SortedList(const std::vector<std::string>& entries) {
    EntryList list{EntryList::Order::Sorted};
    list.assign(entries);
    return list;
}

// One session with the server, from the login to the QUIT. Every way out
// of it that is not a confirmed QUIT drops the connection without QUIT, so
// the server deletes nothing of it.
class FilterSession {
public:
    FilterSession(const RunSnapshot& snapshot, RunControl& control, RunResult& result)
        : snapshot_(snapshot),
          control_(control),
          result_(result),
          stamps_(SortedList(snapshot.stamps)),
          senders_(SortedList(snapshot.senders)),
          mailingLists_(SortedList(snapshot.mailingLists)) {}

    void Run() {
        if (!Connect()) return;
        status("Connected");
        status("Filtering...");
        Judge();
        if (!result_.readOnly) DeleteRejected();
        result_.reach = RunResult::Reach::Filtered;
        Close();
    }

    // Ends the session without QUIT: nothing of it is deleted.
    void Drop() {
        pop_.Abandon();
        result_.closed = true;
    }

private:
    void status(const std::string& text) {
        if (control_.onStatus) control_.onStatus(text);
    }

    bool Connect() {
        const ServerAddress server = ParseServer(snapshot_.user.popServer, snapshot_.user.security);
        pop_.Hostname = server.host;
        pop_.Port = server.port;
        pop_.Security = SecurityOf(snapshot_.user.security);
        pop_.PinnedFingerprint = snapshot_.user.pinnedFingerprint;
        pop_.UserName = snapshot_.user.userId;
        pop_.Password = snapshot_.user.password;
        pop_.Timeout = snapshot_.limits.timeout;
        pop_.AnswerTimeLimit = snapshot_.limits.answerTimeLimit;
        pop_.Login();
        if (!pop_.Connected()) {
            result_.loginReply = pop_.LastReplyText();
            pop_.Logout();  // no session: only closes whatever the attempt left open
            result_.reach = RunResult::Reach::NotConnected;
            return false;
        }
        try {
            pop_.GetHeaders();
        } catch (...) {
            Drop();
            throw;
        }
        return true;
    }

    void Judge() {
        const std::vector<std::string>& lines = pop_.Lines();
        result_.messageCount = lines.size();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const HeaderFields fields = SplitHeaderLine(lines[i]);
            const bool accepted = IsAccepted(fields, stamps_, senders_, mailingLists_);
            RunMessage message;
            message.number = static_cast<std::int32_t>(i + 1);
            message.verdict = accepted ? RunVerdict::Accepted : RunVerdict::Rejected;
            message.line = VerdictLine(accepted, fields);
            if (result_.readOnly || !accepted) result_.shown.push_back(std::move(message));
        }
    }

    void DeleteRejected() {
        for (RunMessage& message : result_.shown) {
            if (message.verdict != RunVerdict::Rejected) continue;
            pop_.DeleteMessage(message.number);
            if (!pop_.LastReplyPositive() || !pop_.Connected()) {
                const bool lost = pop_.EndReached() || pop_.Socket() == -1;
                AbandonDeletions(message.number, lost);
            }
            message.deleted = true;
            ++result_.deleted;
        }
    }

    [[noreturn]] void AbandonDeletions(std::int32_t number, bool connection_lost) {
        Drop();
        result_.deleted = 0;
        for (RunMessage& message : result_.shown) message.deleted = false;
        const std::string message = "message " + std::to_string(number);
        throw ETcpIpError(connection_lost ? "The connection to the mail server was lost while deleting " + message +
                                                "; no message was deleted"
                                          : "The mail server refused to delete " + message +
                                                "; no message was deleted");
    }

    void Close() {
        pop_.Logout();
        result_.closed = true;
        if (result_.deleted > 0 && !pop_.LastReplyPositive()) {
            throw ETcpIpError("The mail server did not confirm the deletions; some or all of the " +
                              std::to_string(result_.deleted) + " messages may have been deleted");
        }
    }

    const RunSnapshot& snapshot_;
    RunControl& control_;
    RunResult& result_;
    EntryList stamps_;
    EntryList senders_;
    EntryList mailingLists_;
    T_Pop3 pop_;
};

void ShowCounts(AppState& state, std::size_t message_count) {
    state.statusbar2 =
        std::to_string(message_count) + " email(s), " + std::to_string(state.deletedCount) + " deleted.";
}

}  // namespace

RunSnapshot TakeSnapshot(const AppState& state) {
    RunSnapshot snapshot;
    snapshot.user = state.user;
    snapshot.stamps = state.stampList.entries();
    snapshot.senders = state.senderlist.entries();
    snapshot.mailingLists = state.mailinglist.entries();
    snapshot.dataDir = state.files.dataDir;
    snapshot.limits = state.netLimits;
    snapshot.usePipelining = !state.pipelineFailed;
    return snapshot;
}

RunResult RunFilter(const RunSnapshot& snapshot, RunControl& control) {
    RunResult result;
    // Only Normal mode deletes; any other value is shown as Read-only.
    result.readOnly = snapshot.user.operationMode != 0;
    try {
        FilterSession session(snapshot, control, result);
        session.Run();
    } catch (const std::exception& e) {
        result.error = e.what();
    } catch (...) {
        result.error = "Unknown error";
    }
    result.stopped = control.stop && control.stop->Triggered();
    return result;
}

void ApplyRunResult(AppState& state, const RunResult& result) {
    if (result.pipelineFailed) state.pipelineFailed = true;
    switch (result.reach) {
    case RunResult::Reach::None:
        break;
    case RunResult::Reach::NotConnected:
        state.statusbar1 = "Not Connected";
        state.loginReply = result.loginReply;
        break;
    case RunResult::Reach::Filtered:
        state.loginReply.clear();
        if (result.readOnly) state.MailHeadersList.clear();
        for (const RunMessage& message : result.shown) state.MailHeadersList.add(message.line, message.reason);
        state.deletedCount += result.deleted;
        PurgeOldStamps(state);
        ShowCounts(state, result.messageCount);
        state.lastfilteredtime = "Last Filtered at " + state.clock->TimeOfDayText();
        if (result.closed) {
            state.statusbar1 = state.autoFilter.enabled ? "Finished Filtering... Waiting..." : "Disconnected";
        }
        break;
    }
    if (!result.error.empty()) throw ETcpIpError(result.error);
}

void ManualFilter(AppState& state) {
    RunControl control;
    control.onStatus = [&state](const std::string& status) { state.statusbar1 = status; };
    ApplyRunResult(state, RunFilter(TakeSnapshot(state), control));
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
