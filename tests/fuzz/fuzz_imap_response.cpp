// SPDX-License-Identifier: GPL-3.0-or-later
// The IMAP response parser on any bytes: responses are read one after the
// other until the bytes end or break the grammar, within the caps. UID sets
// are read, and what is read is written and read back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/imap_text.h"
#include "fuzz_check.h"

namespace {

using kestrova::ImapResponse;
using kestrova::ImapValue;

using kestrova::fuzz::Check;

std::size_t Depth(const ImapValue& value) {
    std::size_t deepest = 0;
    for (const ImapValue& item : value.items) deepest = std::max(deepest, Depth(item));
    return value.kind == ImapValue::Kind::List ? deepest + 1 : deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t pos = 0;
    const kestrova::ImapSource source = kestrova::MemorySource(bytes, pos);
    for (;;) {
        const std::size_t before = pos;
        ImapResponse response;
        std::string error;
        const kestrova::ImapRead read = kestrova::ReadImapResponse(source, response, error);
        Check(pos <= bytes.size());
        if (read != kestrova::ImapRead::Response) {
            Check((read == kestrova::ImapRead::Malformed) == !error.empty());
            break;
        }
        // Every response takes at least its line.
        Check(pos > before);
        Check(pos - before <= kestrova::kMaxImapResponse + 2 * kestrova::kMaxImapLine);
        if (response.kind == ImapResponse::Kind::Tagged) Check(!response.tag.empty() && response.IsStatus());
        for (const ImapValue& value : response.values) Check(Depth(value) <= kestrova::kMaxImapDepth);
        (void)kestrova::FetchItem(response, "BODY[HEADER]");
    }

    std::vector<std::uint32_t> uids;
    if (kestrova::ParseUidSet(bytes, 1000, uids)) {
        Check(uids.size() <= 1000);
        std::sort(uids.begin(), uids.end());
        uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
        std::vector<std::uint32_t> again;
        Check(kestrova::ParseUidSet(kestrova::UidSetText(uids), 1000, again));
        Check(again == uids);
    }
    return 0;
}
