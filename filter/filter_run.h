// One pass over the mailbox, and the auto-filter's start and stop.
//
// A run works on a snapshot of the lists and settings taken when it starts,
// so it can go on off the window's thread; what it found comes back as a
// RunResult that the window's thread applies to the live state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "net/stop_signal.h"

namespace kestrova {

// What a run works on: copies, never the window's live state.
struct RunSnapshot {
    UserSettings user;
    std::vector<std::string> stamps;
    std::vector<std::string> senders;
    std::vector<std::string> mailingLists;
    std::string dataDir;      // the copies of deleted mail go below it
    std::string headerCache;  // the header cache file
    NetLimits limits;
    bool usePipelining = true;
};

RunSnapshot TakeSnapshot(const AppState& state);

// What a run tells while it goes: status texts in their fixed order
// ("Connected", "Filtering...") and progress. Called on the run's thread.
struct RunControl {
    std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
    std::function<void(const std::string& status)> onStatus;
    std::function<void(const std::string& text, std::size_t done, std::size_t total)> onProgress;
};

// Kept: rejected, but still on the server (its copy or its deletion failed).
enum class RunVerdict { Accepted, Rejected, NotJudged, Kept };

struct RunMessage {
    std::int32_t number = 0;
    RunVerdict verdict = RunVerdict::Rejected;
    std::string line;    // the verdict line as the processed-mail list shows it
    std::string reason;  // which test decided and which entry matched, or why not judged
};

// A run in Normal mode with all three lists empty: its status and why.
inline constexpr const char* kNoListsStatus = "Read-only: all lists empty";
inline constexpr const char* kNoListsReason =
    "Normal mode is set, but with no stamps, trusted senders or mailing lists every message would be "
    "deleted: the run was made in Read-only mode and deleted nothing. Add what you trust, then run again.";

// Told at every run without encryption, on stderr and in the status hint.
inline constexpr const char* kUnencryptedWarning =
    "Warning: the connection is not encrypted, so the password and the mail headers crossed the network "
    "in clear. Choose TLS or STLS under Tools, User Information.";

struct RunResult {
    // How far the run came. A run that raised in its connect step leaves
    // the status as it was; one that could not log in shows "Not Connected".
    enum class Reach { None, NotConnected, Filtered };
    Reach reach = Reach::None;
    bool readOnly = false;
    // Normal mode with all three lists empty: run as Read-only instead.
    bool noListsGuard = false;
    bool unencrypted = false;  // the connection security is None
    std::string loginReply;  // the server's own words when it refused the login
    std::size_t messageCount = 0;
    std::vector<RunMessage> shown;  // the lines the processed-mail list gains, in mailbox order
    std::int32_t deleted = 0;      // confirmed by their DELE replies
    std::size_t copies = 0;        // of the deleted, kept in the Deleted Mail folder
    bool closed = false;           // the close step ran (QUIT sent or session dropped)
    std::size_t notJudged = 0;
    std::size_t kept = 0;  // rejected in Normal mode, yet still on the server
    std::size_t headersFetched = 0;  // TOP answers read; the rest came from the cache
    bool pipelineFailed = false;   // a pipelined session ended badly: go sequential next time
    bool stopped = false;
    std::string error;  // the one error report of the run; empty when none
};

// The whole session: connect, headers, judging, copies, deletions, QUIT.
// Never raises: errors end up in RunResult::error.
// How much longer than limits.runTimeLimit a run over this many messages
// may take: runTimePerMessage each, up to runTimeGrowthCap.
std::chrono::milliseconds RunTimeGrowth(const NetLimits& limits, std::size_t messages);

RunResult RunFilter(const RunSnapshot& snapshot, RunControl& control);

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
