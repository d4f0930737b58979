// SPDX-License-Identifier: GPL-3.0-or-later
// One pass over the mailbox.
//
// A run works on a snapshot of the lists and settings taken when it starts,
// so it can go on off the window's thread; what it found comes back as a
// RunResult for the caller to apply.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filter/run_snapshot.h"
#include "net/stop_signal.h"

namespace kestrova {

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
    // Why it is "Not Connected": the server's own words when it refused the
    // login, else the address tried and the system's words.
    std::string loginReply;
    std::size_t messageCount = 0;
    std::vector<RunMessage> shown;  // the lines the processed-mail list gains, in mailbox order
    std::int32_t deleted = 0;      // confirmed by their DELE replies
    bool quitUnconfirmed = false;  // ... but the QUIT that commits them was not
    std::size_t copies = 0;        // of the deleted, kept in the Deleted Mail folder
    bool closed = false;           // the close step ran (QUIT sent or session dropped)
    std::size_t notJudged = 0;
    std::size_t kept = 0;  // rejected in Normal mode, yet still on the server
    std::size_t headersFetched = 0;  // TOP answers read; the rest came from the cache
    bool pipelineFailed = false;   // a pipelined session ended badly: go sequential next time
    bool stopped = false;
    // The session ended on an error, or a file of the run could not be
    // written: what it deleted is not all confirmed, or its state is stale.
    bool failed = false;
    std::string error;  // the one error report of the run; empty when none
};

// How much longer than limits.runTimeLimit a run over this many messages
// may take: runTimePerMessage each, up to runTimeGrowthCap.
std::chrono::milliseconds RunTimeGrowth(const NetLimits& limits, std::size_t messages);

// The whole session: connect, headers, judging, copies, deletions, QUIT.
// Never raises: errors end up in RunResult::error.
RunResult RunFilter(const RunSnapshot& snapshot, RunControl& control);

}  // namespace kestrova
