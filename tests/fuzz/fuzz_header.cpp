// SPDX-License-Identifier: GPL-3.0-or-later
// Header collection over the lines of a TOP answer, and the header line's
// split into its three fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "filter/acceptance.h"
#include "net/pop3_text.h"
#include "fuzz_check.h"

using kestrova::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    kestrova::HeaderCollector collector;
    kestrova::LineCutter cutter(64);
    std::size_t pos = 0;
    while (cutter.Take(bytes, pos)) {
        collector.Add(cutter.Line(), cutter.Overlong());
        if (cutter.Overlong()) Check(!collector.notJudged.empty());
        cutter.Clear();
    }
    // Nothing collected holds more than the bytes it came from.
    Check(collector.header.size() <= size);
    Check(collector.senders.size() <= 2 * size);
    Check(collector.recipients.size() <= 2 * size);
    Check(collector.subject.size() <= size);

    // The split takes the text between the first two BELs, trimmed.
    const kestrova::HeaderFields fields = kestrova::SplitHeaderLine(bytes);
    Check(fields.senders.size() + fields.recipients.size() + fields.subject.size() <= size);
    Check(fields.senders.find('\a') == std::string::npos);
    Check(fields.recipients.find('\a') == std::string::npos);
    return 0;
}
