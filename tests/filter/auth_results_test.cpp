// SPDX-License-Identifier: GPL-3.0-or-later
#include "filter/auth_results.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/text.h"
#include "tests/support/fixtures.h"
#include "tests/filter/provider_fixtures.h"

namespace kestrova {
namespace {

// "identity|method=result header.from=... header.d=... header.i=...|...",
// the shape the cross-check script prints.
std::string Summary(const std::optional<AuthResults>& field) {
    // Without a parsed field this gives "refused". Otherwise it gives the lower-cased identity,
    // then "|method=result" for each result with only header.from, header.d and header.i appended,
    // their values lower-cased. Method and result are not lowered here, so "DMARC=Pass" summing to
    // "dmarc=pass" shows that the parser lowers them. Reason and other properties drop out, which
    // is why the quoted identity case sums to "mx.example|spf=pass".
    if (!field) return "refused";
    std::string text = LowerAscii(field->authservId);
    for (const AuthResult& result : field->results) {
        text += "|" + result.method + "=" + result.result;
        for (const auto& [name, value] : result.properties) {
            if (name == "header.from" || name == "header.d" || name == "header.i") {
                text += " " + name + "=" + LowerAscii(value);
            }
        }
    }
    return text;
}

// Comments, nested ones included, and CR LF folds are skipped between tokens. A version after the
// identity or after a method's slash is dropped. A quoted string or comment stays one token
// however many semicolons or "dmarc=pass" it holds. A field the grammar does not fit gives no
// results at all, not the ones read before the fault.
TEST(ParseAuthResults, ReadsByTheGrammar) {
    const struct {
        const char* name;
        const char* value;
        const char* summary;
    } cases[] = {
        {"one result", "mx.example; dmarc=pass header.from=example.com", "mx.example|dmarc=pass header.from=example.com"},
        {"names in any case", "MX.Example; DMARC=Pass Header.From=Example.COM",
         "mx.example|dmarc=pass header.from=example.com"},
        {"version after the identity", "mx.example 1; dkim=pass header.d=example.com",
         "mx.example|dkim=pass header.d=example.com"},
        {"quoted identity", "\"mx.example\"; spf=pass smtp.mailfrom=a@example.com", "mx.example|spf=pass"},
        {"none", "mx.example; none", "mx.example"},
        {"none with comments", "mx.example (checked) ; (nothing) none (at all)", "mx.example"},
        {"several results, method version",
         "mx.example; dkim/1=fail header.d=a.example; dkim=pass header.d=b.example; spf=softfail",
         "mx.example|dkim=fail header.d=a.example|dkim=pass header.d=b.example|spf=softfail"},
        {"folded with comments everywhere",
         "mx.example (my server)\r\n\t1 ;\r\n dmarc (m) = (r) pass (p=none)\r\n header (t) . (p) from = example.com",
         "mx.example|dmarc=pass header.from=example.com"},
        {"nested comment", "mx.example; dmarc=pass (a (b) c) header.from=example.com",
         "mx.example|dmarc=pass header.from=example.com"},
        {"reason, quoted", "mx.example; dkim=fail reason=\"bad; signature\" header.d=example.com",
         "mx.example|dkim=fail header.d=example.com"},
        {"closing semicolon", "mx.example; spf=pass smtp.mailfrom=example.com;", "mx.example|spf=pass"},
        {"no identity", "spf=pass smtp.mailfrom=example.com; dmarc=pass header.from=example.com",
         "|spf=pass|dmarc=pass header.from=example.com"},
        // What hides in a comment or a quoted string is no result.
        {"pass in a comment", "mx.example; dmarc=fail (dmarc=pass header.from=example.com) header.from=example.com",
         "mx.example|dmarc=fail header.from=example.com"},
        {"pass in a quoted local part",
         "mx.example; spf=pass smtp.mailfrom=\"x; dmarc=pass header.from=example.com\"@evil.example",
         "mx.example|spf=pass"},
        {"identity in a comment", "(mx.example) evil.example; dmarc=pass header.from=example.com",
         "evil.example|dmarc=pass header.from=example.com"},
        // Broken fields are refused whole.
        {"empty", "", "refused"},
        {"identity alone", "mx.example", "refused"},
        {"no separator", "mx.example dmarc=pass", "refused"},
        {"open comment", "mx.example; dmarc=pass (header.from=example.com", "refused"},
        {"open quote", "mx.example; dkim=pass reason=\"x", "refused"},
        {"result missing", "mx.example; dmarc=", "refused"},
        {"property without value", "mx.example; dmarc=pass header.from=", "refused"},
        {"none followed by more", "mx.example; none; spf=pass", "refused"},
    };
    for (const auto& c : cases) EXPECT_EQ(Summary(ParseAuthResults(c.value)), c.summary) << c.name;
}

TEST(ParseAuthResults, KeepsReasonAndPropertiesAsWritten) {
    // Properties keep the case they were written in, quoted values lose only their quotes, and
    // reason goes to its own member. Property gives nullptr for a name that is absent.
    const auto field = ParseAuthResults("mx.example; dkim=pass reason=\"good key\" header.d=Example.com "
                                        "header.b=\"a/b+c=\"; dmarc=pass action=none");
    ASSERT_TRUE(field);
    ASSERT_EQ(field->results.size(), 2u);
    EXPECT_EQ(field->results[0].reason, "good key");
    EXPECT_EQ(*field->results[0].Property("header.d"), "Example.com");
    EXPECT_EQ(*field->results[0].Property("header.b"), "a/b+c=");
    EXPECT_EQ(field->results[0].Property("header.from"), nullptr);
    EXPECT_EQ(*field->results[1].Property("action"), "none");
}

using test::TempDir;
using test::WriteBytes;

// Each Authentication-Results value of a fixture, folds kept.
std::vector<std::string> FieldValues(const std::string& fields) {
    // start points at a field name. Its value runs up to the next CR LF followed by the same name,
    // so folds inside it stay, and the last value runs to the end of the text. next + 2 steps over
    // that CR LF onto the next name, which the loop then skips.
    const std::string name = "Authentication-Results: ";
    std::vector<std::string> values;
    for (std::size_t start = fields.find(name); start != std::string::npos;) {
        start += name.size();
        const std::size_t next = fields.find("\r\n" + name, start);
        values.push_back(fields.substr(start, next == std::string::npos ? std::string::npos : next - start));
        start = next == std::string::npos ? next : next + 2;
    }
    return values;
}

// Debian's own reader of these fields agrees on every field that follows
// the RFC; it refuses fields without an identity, so those are left out.
TEST(ParseAuthResults, AgreesWithDebiansAuthresModule) {
    // The fixed values cover a version number, a pass inside a comment, none, and names in
    // capitals. The value of each fixture that follows the RFC is added after them.
    std::vector<std::string> values = {
        "mx.example 1; dkim=pass header.d=example.com; dmarc=fail header.from=example.com",
        "mx.example; dmarc=fail (dmarc=pass header.from=example.com) header.from=example.com",
        "mx.example; none",
        "MX.Example; DKIM=Pass Header.I=@Example.COM",
    };
    for (const test::ProviderField& provider : test::ProviderFields()) {
        if (!provider.followsRfc) continue;
        for (std::string& value : FieldValues(provider.field)) values.push_back(std::move(value));
    }
    TempDir tmp;
    const std::string input = tmp.file("fields");
    std::string bytes;
    // A NUL ends each value, so CR LF folds kept inside a value do not split it in the file the
    // script reads.
    for (const std::string& value : values) bytes += value + '\0';
    WriteBytes(input, bytes);
    // KESTROVA_AUTHRES_SCRIPT is joined by literal concatenation, so it must expand to a string
    // literal. The input path sits inside single quotes for the shell.
    const std::string command = "/usr/bin/python3 " KESTROVA_AUTHRES_SCRIPT " < '" + input + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    // fread returns 0 at the end of output or on error, which ends the loop. pclose then gives the
    // script's exit status, and only 0 lets the comparison go on.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    const int status = ::pclose(pipe);
    ASSERT_EQ(status, 0) << "python3-authres must be installed (scripts/install-deps.sh)";

    // The script must print one summary line per value, in the same order. A missing line stops
    // the test at the value that lacks it, and each line is compared with this parser's own
    // Summary.
    std::size_t line_start = 0;
    for (const std::string& value : values) {
        const std::size_t line_end = output.find('\n', line_start);
        ASSERT_NE(line_end, std::string::npos) << value;
        EXPECT_EQ(Summary(ParseAuthResults(value)), output.substr(line_start, line_end - line_start)) << value;
        line_start = line_end + 1;
    }
}

}  // namespace
}  // namespace kestrova
