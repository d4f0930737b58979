// SPDX-License-Identifier: GPL-3.0-or-later
// One filter run without a window: for timers, cron and scripts.
#pragma once

#include <iosfwd>
#include <string>

#include "core/text.h"  // ValidUtf8

namespace kestrova {

struct RunOnceOptions {
    std::string dataDir;    // with its trailing '/'
    bool readOnly = false;  // this run only; the stored mode is left alone
};

// Takes the data folder's lock, loads the settings and lists, makes one run
// and prints its verdict lines and a summary line to out, errors to err.
// Returns kExitDone when every message was judged and every rejected one
// deleted, kExitIncomplete when some were kept or not judged, kExitFailed on
// an error, a stop or "Not Connected", kExitBusy when the folder is in use.
// SIGTERM, SIGINT and SIGHUP stop the run while it goes.
int RunOnce(const RunOnceOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kestrova
