// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/state/run_once.h"

#include <array>
#include <atomic>
#include <csignal>
#include <ostream>

#include "app/state/app_state.h"
#include "app/state/command_line.h"
#include "app/state/filter_commands.h"
#include "app/state/instance_lock.h"
#include "core/text.h"

namespace kestrova {

namespace {

void Fail(std::ostream& err, const std::string& text) { err << "kestrova: " << ValidUtf8(text) << '\n'; }

std::atomic<StopSignal*> g_stop{nullptr};

extern "C" void StopOnSignal(int /*signal*/) {
    if (StopSignal* stop = g_stop.load()) stop->Trigger();
}

// While the run goes, SIGTERM, SIGINT and SIGHUP stop it as Stop Filtering
// does: the session is dropped without QUIT, so the server deletes nothing.
class StopOnSignals {
public:
    explicit StopOnSignals(StopSignal& stop) {
        g_stop.store(&stop);
        struct sigaction action {};
        action.sa_handler = StopOnSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &action, &previous_[i]);
    }
    ~StopOnSignals() {
        for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
        g_stop.store(nullptr);
    }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

private:
    static constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};
    std::array<struct sigaction, 3> previous_{};
};

// The last line of the run: what became of the messages, and why some stayed.
std::string Summary(const RunResult& result) {
    if (result.reach != RunResult::Reach::Filtered) {
        return result.stopped ? "Summary: filtering stopped; no deletion was confirmed"
                              : "Summary: the run did not complete; no deletion was confirmed";
    }
    std::string kept;
    std::size_t rejected = 0;
    for (const RunMessage& message : result.shown) {
        if (message.verdict == RunVerdict::Rejected) ++rejected;
        if (message.verdict != RunVerdict::Kept) continue;
        kept += (kept.empty() ? " (" : "; ") + std::string("message ") + std::to_string(message.number) + ": " +
                message.reason.substr(message.reason.starts_with("kept: ") ? 6 : 0);
    }
    if (!kept.empty()) kept += ')';
    const std::string notJudged = std::to_string(result.notJudged) + " not judged";
    if (result.readOnly) {
        return "Summary: Read-only, nothing deleted; " + std::to_string(rejected) + " would be deleted, " + notJudged;
    }
    const std::string deleted = std::to_string(result.deleted) +
                                (result.quitUnconfirmed ? " deleted, not confirmed by the server" : " deleted");
    return "Summary: " + deleted + ", " + std::to_string(result.kept) + " kept" + kept + ", " + notJudged;
}

int ExitCode(const RunResult& result) {
    if (result.failed || result.reach != RunResult::Reach::Filtered) return kExitFailed;
    if (result.notJudged > 0 || result.kept > 0) return kExitIncomplete;
    return kExitDone;
}

}  // namespace

int RunOnce(const RunOnceOptions& options, std::ostream& out, std::ostream& err) {
    try {
        const std::optional<InstanceLock> lock = InstanceLock::TryAcquire(options.dataDir);
        if (!lock) {
            Fail(err, "the data folder " + options.dataDir + " is in use by another Kestrova");
            return kExitBusy;
        }
        AppState state(DataFiles::In(options.dataDir));
        LoadDataFiles(state);
        if (options.readOnly) state.user.operationMode = 1;

        RunControl control;
        RunResult result;
        {
            const StopOnSignals signals(*control.stop);
            result = RunFilter(TakeSnapshot(state), control);
        }
        if (result.unencrypted) Fail(err, kUnencryptedWarning);
        if (result.reach == RunResult::Reach::NotConnected) {
            Fail(err, result.loginReply.empty() ? "Not Connected" : "Not Connected: " + result.loginReply);
        }
        // A session that did not reach its end was dropped without QUIT, so
        // the server deleted nothing: its lines are not printed.
        if (result.reach == RunResult::Reach::Filtered) {
            for (const RunMessage& message : result.shown) out << ValidUtf8(message.line) << '\n';
        }
        // The run's own notes go out before anything is saved, so a full
        // disk cannot take them along.
        if (result.stopped) {
            Fail(err, result.reach == RunResult::Reach::Filtered ? "Filtering stopped"
                                                                 : "Filtering stopped; nothing was deleted");
        }
        if (!result.error.empty()) Fail(err, result.error);
        // Not a failure, but the reason nothing was deleted.
        if (result.noListsGuard) Fail(err, kNoListsReason);
        if (result.notJudged > 0) {
            Fail(err, std::to_string(result.notJudged) + " message(s) could not be judged and were left on the server");
        }
        int code = ExitCode(result);
        try {
            RunResult applied = result;
            applied.error.clear();  // told above
            ApplyRunResult(state, applied);  // the stamp purge
        } catch (const std::exception& error) {
            Fail(err, error.what());
            code = kExitFailed;
        }
        out << Summary(result) << '\n';
        out.flush();
        // The deletions stand either way; only their listing was lost.
        if (!out) Fail(err, "the verdict lines could not be written");
        return code;
    } catch (const std::exception& error) {
        Fail(err, error.what());
        return kExitFailed;
    }
}

}  // namespace kestrova
