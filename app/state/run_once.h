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
// and prints its verdict lines to out, errors to err. Returns kExitDone when
// the run completed, kExitFailed on an error or "Not Connected", kExitBusy
// when the folder is in use.
int RunOnce(const RunOnceOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kestrova
