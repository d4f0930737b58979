// SPDX-License-Identifier: GPL-3.0-or-later
// Records what a component traces, for tests that check the exact texts.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "net/tcpip.h"

namespace kestrova::test {

struct Traced {
    std::string text;
    TTraceLevel level;
    bool operator==(const Traced&) const = default;
};

class TraceRecorder {
public:
    [[nodiscard]] TTraceProc Proc() {
        return [this](const std::string& text, TTraceLevel level) { traces.push_back({text, level}); };
    }

    // Whether any trace text begins with prefix.
    [[nodiscard]] bool Has(const std::string& prefix) const {
        return std::any_of(traces.begin(), traces.end(),
                           [&](const Traced& trace) { return trace.text.starts_with(prefix); });
    }

    // The texts at one level that begin with prefix.
    [[nodiscard]] std::vector<std::string> Texts(TTraceLevel level, const std::string& prefix = "") const {
        std::vector<std::string> found;
        for (const Traced& trace : traces) {
            if (trace.level == level && trace.text.starts_with(prefix)) found.push_back(trace.text);
        }
        return found;
    }

    // Commands and status lines only: the conversation as the trace shows it.
    [[nodiscard]] std::vector<Traced> Conversation() const {
        std::vector<Traced> found;
        std::copy_if(traces.begin(), traces.end(), std::back_inserter(found),
                     [](const Traced& trace) { return trace.level != TTraceLevel::tlSocket; });
        return found;
    }

    std::vector<Traced> traces;
};

}  // namespace kestrova::test
