#include "app/state/run_once.h"

#include <ostream>

#include "app/state/app_state.h"
#include "app/state/command_line.h"
#include "app/state/filter_commands.h"
#include "app/state/instance_lock.h"
#include "core/text.h"

namespace kestrova {

namespace {

void Fail(std::ostream& err, const std::string& text) { err << "kestrova: " << ValidUtf8(text) << '\n'; }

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
        const RunResult result = RunFilter(TakeSnapshot(state), control);
        if (result.unencrypted) Fail(err, kUnencryptedWarning);
        if (result.reach == RunResult::Reach::NotConnected) {
            Fail(err, result.loginReply.empty() ? "Not Connected" : "Not Connected: " + result.loginReply);
            return kExitFailed;
        }
        // A session that did not reach its end was dropped without QUIT, so
        // the server deleted nothing: its lines are not printed.
        if (result.reach == RunResult::Reach::Filtered) {
            for (const RunMessage& message : result.shown) out << ValidUtf8(message.line) << '\n';
            out.flush();
            // The deletions stand either way; only their listing was lost.
            if (!out) Fail(err, "the verdict lines could not be written");
        }
        // Not a failure, but the reason nothing was deleted.
        if (result.noListsGuard) Fail(err, kNoListsReason);
        int code = kExitDone;
        try {
            ApplyRunResult(state, result);  // the stamp purge, and the run's error
        } catch (const std::exception& error) {
            Fail(err, error.what());
            code = kExitFailed;
        }
        if (result.notJudged > 0) {
            Fail(err, std::to_string(result.notJudged) + " message(s) could not be judged and were left on the server");
            code = kExitFailed;
        }
        return code;
    } catch (const std::exception& error) {
        Fail(err, error.what());
        return kExitFailed;
    }
}

}  // namespace kestrova
