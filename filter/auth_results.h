// SPDX-License-Identifier: GPL-3.0-or-later
// The Authentication-Results field that a receiving mail server stamps on
// each message (RFC 8601), read by its grammar: comments and quoted strings
// are skipped as a whole, so text inside them never counts as a result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova {

struct AuthResult {
    std::string method;  // lower-case, e.g. "dkim", "dmarc", "spf"
    std::string result;  // lower-case, e.g. "pass", "fail", "none"
    std::string reason;  // the reason text as written, or empty
    // Properties by lower-case "ptype.property" name ("header.from"), with
    // their values as written (a quoted string without its quotes).
    std::vector<std::pair<std::string, std::string>> properties;

    // The value of the first property of that name; null when there is none.
    [[nodiscard]] const std::string* Property(std::string_view name) const;
};

struct AuthResults {
    // The identity of the server that wrote the field; empty when the field
    // starts with a result, as one large provider writes it.
    std::string authservId;
    std::vector<AuthResult> results;  // empty for "none"
};

// One field value, with or without its folds. Nothing when it does not
// follow the grammar; a field without an identity is read as well.
std::optional<AuthResults> ParseAuthResults(std::string_view value);

}  // namespace kestrova
