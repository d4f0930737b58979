// SPDX-License-Identifier: GPL-3.0-or-later
// What a filter run is given: copies of the lists and settings, and the
// waits of its mail session.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/settings.h"
#include "filter/authenticated_trust.h"

namespace kestrova {

// The waits of a mail session; tests shorten them.
struct NetLimits {
    std::chrono::milliseconds timeout{30000};
    std::chrono::milliseconds answerTimeLimit{std::chrono::minutes(5)};
    // A whole run: this, and a little more for each listed message, but
    // never more than runTimeGrowthCap in all: the server chooses the count.
    std::chrono::milliseconds runTimeLimit{std::chrono::minutes(10)};
    std::chrono::milliseconds runTimePerMessage{50};
    std::chrono::milliseconds runTimeGrowthCap{std::chrono::minutes(50)};
};

// What a run works on: copies, never the window's live state.
struct RunSnapshot {
    UserSettings user;
    std::vector<std::string> stamps;
    std::vector<std::string> senders;
    std::vector<std::string> mailingLists;
    SenderTrust trust;
    std::string dataDir;      // the copies of deleted mail go below it
    std::string headerCache;  // the header cache file
    std::string serverState;  // the server's state file beside it
    NetLimits limits;
    bool usePipelining = true;
};

}  // namespace kestrova
