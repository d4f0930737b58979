// SPDX-License-Identifier: GPL-3.0-or-later
// The Authentication-Results reader over any bytes, and the trust check
// that reads its answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "filter/auth_results.h"
#include "filter/authenticated_trust.h"
#include "fuzz_check.h"

using kestrova::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto field = kestrova::ParseAuthResults(bytes)) {
        // Nothing read holds more than the bytes it came from.
        Check(field->authservId.size() <= size);
        Check(field->results.size() <= size);
        for (const kestrova::AuthResult& result : field->results) {
            Check(!result.method.empty() && !result.result.empty());
            for (const auto& [name, value] : result.properties) Check(name.size() + value.size() <= size);
        }
    }
    const kestrova::Authentication check =
        kestrova::Authenticate("mx.example", bytes, "alice@example.com");
    // A pass always names what passed.
    if (check.passed) Check(check.what == "dmarc=pass" || check.what == "dkim=pass");
    return 0;
}
