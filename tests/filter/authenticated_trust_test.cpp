// SPDX-License-Identifier: GPL-3.0-or-later
#include "filter/authenticated_trust.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/acceptance.h"
#include "net/pop3_text.h"
#include "tests/filter/provider_fixtures.h"

namespace kestrova {
namespace {

// Both readings of a message as a run makes them from the lines of its
// TOP answer.
Verdict Decide(const std::string& header, const std::vector<std::string>& senders,
               const std::vector<std::string>& lists, const SenderTrust& trust) {
    // Feeds the header line by line to HeaderCollector and builds both readings from it. The
    // senders, recipients and subject it gathered go to Judge as the header line, and its raw
    // header goes through ReadHeader as the second reading. The stamp list is empty, so only
    // sender entries, list entries and trust can accept.
    HeaderCollector collector;
    std::size_t start = 0;
    // Each piece up to a CR LF is added without it. kRest has no closing CR LF, so its Subject is
    // the piece the step after the loop adds.
    for (std::size_t end; (end = header.find("\r\n", start)) != std::string::npos; start = end + 2) {
        collector.Add(std::string_view(header).substr(start, end - start), false);
    }
    collector.Add(std::string_view(header).substr(start), false);
    // An empty line follows, as the blank line that ends a header would.
    collector.Add("", false);
    const HeaderFields described{collector.senders, collector.recipients, collector.subject};
    EntryList sender_entries;
    sender_entries.assign(senders);
    EntryList list_entries;
    list_entries.assign(lists);
    return Judge(described, ReadHeader(collector.header), EntryList{}, sender_entries, list_entries, trust);
}

// Has no CR LF at its end, so Decide's step after its loop picks up its last line.
constexpr const char* kRest = "To: me@home.example\r\nSubject: lunch";
// The reason given when no entry matched at all, as distinct from an entry that matched but failed
// authentication.
constexpr const char* kNoMatch = "no stamp, sender or list matched";

TEST(AuthenticatedTrust, EachProvidersOwnFieldVouchesForItsSender) {
    // Each fixture's own field and identity must accept Alice with a dmarc=pass reason. The second
    // check swaps the identity: a named provider gets "-", the value CommonIdentity proposes when
    // no field names a server, and a provider without one gets a named server, so the field no
    // longer counts.
    for (const test::ProviderField& provider : test::ProviderFields()) {
        const std::string message = provider.field + "\r\nFrom: Alice <alice@example.com>\r\n" + kRest;
        const SenderTrust trust{provider.identity, {}};
        const Verdict verdict = Decide(message, std::vector<std::string>({"alice@example.com"}), {}, trust);
        EXPECT_TRUE(verdict.accepted) << provider.name << ": " << verdict.reason;
        EXPECT_EQ(verdict.reason, "sender alice@example.com: dmarc=pass") << provider.name;
        // The same field set up for another provider proves nothing.
        const SenderTrust other{provider.identity == kNoIdentity ? "mx.other.example" : "-", {}};
        EXPECT_FALSE(Decide(message, std::vector<std::string>({"alice@example.com"}), {}, other).accepted) << provider.name;
    }
}

// What a forger can write into a message, against a provider whose
// identity is mx.bigmail.example. The provider's field is on top where it
// added one.
TEST(AuthenticatedTrust, ForgedHeadersDoNotPass) {
    // real_pass and forged_pass are the same text, and only their place decides: just the topmost
    // Authentication-Results field counts, so a pass below it is not read. The reasons show the
    // checks in turn: whose the topmost field is, including an unnamed server, whether it has a
    // DMARC or DKIM result, and for which domain.
    const std::string real_pass = "Authentication-Results: mx.bigmail.example; dmarc=pass header.from=example.com\r\n";
    const std::string real_fail =
        "Authentication-Results: mx.bigmail.example; dkim=none; dmarc=fail (p=NONE) header.from=example.com\r\n";
    const std::string forged_pass = "Authentication-Results: mx.bigmail.example; dmarc=pass header.from=example.com\r\n";
    const std::string from = "From: alice@example.com\r\n";
    // In the last cases the entry never matches, giving kNoMatch. The From field must hold exactly
    // one mailbox, and an address found only in a display name, a comment, an encoded word or
    // Reply-To is not looked at.
    const struct {
        const char* name;
        std::string header;
        const char* entry;
        const char* reason;  // empty: the sender's pass
    } cases[] = {
        {"genuine", real_pass + from, "alice@example.com", ""},
        {"forged pass below the provider's fail", real_fail + "Received: from evil\r\n" + forged_pass + from,
         "alice@example.com", "sender alice@example.com not authenticated: dmarc=fail"},
        {"forged field on top of a provider that added none",
         "Authentication-Results: mx.evil.example; dmarc=pass header.from=example.com\r\n" + from, "alice@example.com",
         "sender alice@example.com not authenticated: no Authentication-Results from mx.bigmail.example (the "
         "topmost is from mx.evil.example)"},
        {"forged field without identity on top",
         "Authentication-Results: dmarc=pass header.from=example.com\r\n" + from, "alice@example.com",
         "sender alice@example.com not authenticated: no Authentication-Results from mx.bigmail.example (the "
         "topmost is from an unnamed server)"},
        {"no field at all", from, "alice@example.com",
         "sender alice@example.com not authenticated: no Authentication-Results from mx.bigmail.example"},
        {"pass inside a comment",
         "Authentication-Results: mx.bigmail.example; dmarc=fail (dmarc=pass header.from=example.com) "
         "header.from=example.com\r\n" + from,
         "alice@example.com", "sender alice@example.com not authenticated: dmarc=fail"},
        {"pass inside a quoted local part",
         "Authentication-Results: mx.bigmail.example; spf=pass smtp.mailfrom=\"a; dmarc=pass "
         "header.from=example.com\"@evil.example\r\n" + from,
         "alice@example.com", "sender alice@example.com not authenticated: no DMARC or DKIM result"},
        {"look-alike field name", "ARC-Authentication-Results: i=1; mx.bigmail.example; dmarc=pass "
                                  "header.from=example.com\r\n" + real_fail + from,
         "alice@example.com", "sender alice@example.com not authenticated: dmarc=fail"},
        {"dmarc for another domain",
         "Authentication-Results: mx.bigmail.example; dmarc=pass header.from=evil.example\r\n" + from,
         "alice@example.com", "sender alice@example.com not authenticated: dmarc=pass for evil.example"},
        {"spf alone", "Authentication-Results: mx.bigmail.example; spf=pass smtp.mailfrom=alice@example.com\r\n" + from,
         "alice@example.com", "sender alice@example.com not authenticated: no DMARC or DKIM result"},
        {"dkim of a subdomain only",
         "Authentication-Results: mx.bigmail.example; dkim=pass header.d=news.example.com\r\n" + from,
         "alice@example.com", "sender alice@example.com not authenticated: dkim=pass for news.example.com"},
        {"two From fields", real_pass + from + "From: bob@example.com\r\n", "example.com", kNoMatch},
        {"two mailboxes", real_pass + "From: alice@example.com, spam@evil.example\r\n", "alice@example.com", kNoMatch},
        {"group", real_pass + "From: alice@example.com: spam@evil.example;\r\n", "alice@example.com", kNoMatch},
        {"trusted address as display name",
         "Authentication-Results: mx.bigmail.example; dmarc=pass header.from=evil.example\r\n"
         "From: \"alice@example.com\" <spam@evil.example>\r\n",
         "alice@example.com", kNoMatch},
        {"trusted address in a comment",
         "Authentication-Results: mx.bigmail.example; dmarc=pass header.from=evil.example\r\n"
         "From: spam@evil.example (alice@example.com)\r\n",
         "alice@example.com", kNoMatch},
        {"trusted address in an encoded word",
         "Authentication-Results: mx.bigmail.example; dmarc=pass header.from=evil.example\r\n"
         "From: =?utf-8?q?alice=40example=2Ecom?= <spam@evil.example>\r\n",
         "alice@example.com", kNoMatch},
        {"trusted address only in Reply-To",
         "Authentication-Results: mx.bigmail.example; dmarc=pass header.from=evil.example\r\n"
         "From: spam@evil.example\r\nReply-To: alice@example.com\r\n",
         "alice@example.com", kNoMatch},
    };
    // Every case trusts mx.bigmail.example and marks no entry, so a match that is not
    // authenticated rejects.
    for (const auto& c : cases) {
        const Verdict verdict = Decide(c.header + kRest, std::vector<std::string>({c.entry}), {}, {"mx.bigmail.example", {}});
        // An empty reason means the case must pass. A rejection must also give its reason word for
        // word.
        const bool pass = std::string(c.reason).empty();
        EXPECT_EQ(verdict.accepted, pass) << c.name << ": " << verdict.reason;
        if (!pass) {
            EXPECT_EQ(verdict.reason, c.reason) << c.name;
        }
    }
}

// Look-alikes pass their own domain's checks; none of them is the entry.
TEST(AuthenticatedTrust, EntriesMatchWholeAddressesAndDomains) {
    // An address entry must equal the whole From address, ignoring case. A domain entry, with or
    // without a leading @, must be that domain or end in it at a dot. A non-ASCII domain matches
    // its xn-- form in either direction, with its split literals keeping the next letter out of
    // the hex escape. An entry with neither @ nor dot never matches.
    const struct {
        const char* entry;
        const char* from;
        bool accepted;
    } cases[] = {
        {"alice@example.com", "alice@example.com", true},
        {"alice@example.com", "ALICE@Example.COM", true},
        {"alice@example.com", "malice@example.com", false},
        {"alice@example.com", "alice@example.community", false},
        {"alice@example.com", "alice@example.com.evil.net", false},
        {"alice@example.com", "bob@example.com", false},
        {"example.com", "bob@example.com", true},
        {"@example.com", "bob@lists.example.com", true},
        {"example.com", "bob@notexample.com", false},
        {"example.com", "bob@example.com.evil.net", false},
        {"b\xC3\xBC" "cher.example", "info@xn--bcher-kva.example", true},
        {"info@xn--bcher-kva.example", "info@B\xC3\x9C" "CHER.example", true},
        {"alice", "alice@example.com", false},       // neither address nor domain
        {"Alice Smith", "alice@example.com", false},
    };
    for (const auto& c : cases) {
        const std::string from = c.from;
        // The domain after the @ always gets dmarc=pass in the field, so authentication never
        // decides here and only the entry does.
        const std::string domain = from.substr(from.find('@') + 1);
        const std::string header = "Authentication-Results: mx.bigmail.example; dmarc=pass header.from=" + domain +
                                   "\r\nFrom: <" + from + ">\r\n" + kRest;
        EXPECT_EQ(Decide(header, std::vector<std::string>({c.entry}), {}, {"mx.bigmail.example", {}}).accepted, c.accepted)
            << c.entry << " / " << c.from;
    }
}

// DKIM counts when it passes for the From domain or a parent of it, given by header.d or by the
// domain of header.i. A child domain does not count, and neither does a failed signature or a name
// that only ends alike without a dot boundary, such as ample.com against example.com.
TEST(AuthenticatedTrust, DkimOfTheFromDomainOrAParentCounts) {
    const std::string from = "From: alice@mail.example.com\r\n";
    for (const auto& [result, accepted] : std::vector<std::pair<std::string, bool>>{
             {"dkim=pass header.d=mail.example.com", true},
             {"dkim=pass header.d=example.com", true},
             {"dkim=pass header.i=@example.com", true},
             {"dkim=pass header.d=sub.mail.example.com", false},
             {"dkim=fail header.d=example.com", false},
             {"dkim=pass header.d=ample.com", false},
         }) {
        const std::string header = "Authentication-Results: mx.bigmail.example; " + result + "\r\n" + from + kRest;
        EXPECT_EQ(Decide(header, std::vector<std::string>({"example.com"}), {}, {"mx.bigmail.example", {}}).accepted, accepted)
            << result;
    }
}

TEST(AuthenticatedTrust, OffKeepsThePlainTestAndAMarkedEntryKeepsItWhenOn) {
    // An empty SenderTrust turns the check off. The forwarded message with dmarc=fail is then
    // accepted, and so is the look-alike, whose address merely contains the entry. With trust on,
    // an entry listed in the second member is accepted without authentication and its reason says
    // so, while other entries still need a pass.
    const std::string forwarded =
        "Authentication-Results: mx.bigmail.example; dmarc=fail header.from=example.com\r\n"
        "From: Alice <alice@example.com>\r\n" + std::string(kRest);
    const std::string lookalike = "From: malice@example.com.evil.net\r\n" + std::string(kRest);
    const std::vector<std::string> senders = {"alice@example.com"};
    EXPECT_EQ(Decide(forwarded, senders, {}, {}).reason, "sender alice@example.com");
    EXPECT_EQ(Decide(lookalike, senders, {}, {}).reason, "sender alice@example.com");

    const SenderTrust marked{"mx.bigmail.example", {"alice@example.com"}};
    EXPECT_EQ(Decide(forwarded, senders, {}, marked).reason,
              "sender alice@example.com (trusted without authentication)");
    const SenderTrust unmarked{"mx.bigmail.example", {"bob@example.com"}};
    EXPECT_FALSE(Decide(forwarded, senders, {}, unmarked).accepted);
}

TEST(AuthenticatedTrust, ListsAndTheirIdentifiersAreNotAffected) {
    // List entries decide by list fields whatever the trust setting. The sender here is neither
    // authenticated nor trusted, yet the list accepts.
    const std::string header = "From: someone@elsewhere.example\r\nList-Id: Python Dev <python-dev.python.org>\r\n" +
                               std::string(kRest);
    const Verdict verdict =
        Decide(header, std::vector<std::string>({"alice@example.com"}), std::vector<std::string>({"python-dev@python.org"}), {"mx.bigmail.example", {}});
    EXPECT_EQ(verdict.reason, "mailing list python-dev@python.org");
}

TEST(MailingLists, ListIdAndListPostNameTheListWhole) {
    const struct {
        const char* name;
        std::string fields;
        const char* entry;
        bool accepted;
    } cases[] = {
        {"identifier", "List-Id: Python Dev <python-dev.python.org>", "python-dev.python.org", true},
        {"address names its identifier", "List-Id: <python-dev.python.org>", "python-dev@python.org", true},
        {"identifier in capitals, folded", "List-Id: \"Dev <team>\"\r\n <Python-Dev.Python.ORG>",
         "python-dev.python.org", true},
        {"List-Post mailto", "List-Post: <mailto:Team@Lists.Example?subject=x>", "team@lists.example", true},
        {"personally delivered", "To: me@home.example\r\nList-Id: <team.lists.example>", "team@lists.example", true},
        {"bcc", "To: undisclosed-recipients:;\r\nList-Id: <team.lists.example>", "team.lists.example", true},
        {"part of an identifier", "List-Id: <python-dev.python.org>", "python.org", false},
        {"longer identifier", "List-Id: <python-dev.python.org.evil>", "python-dev.python.org", false},
        {"identifier only in the phrase", "List-Id: python-dev.python.org <spam.evil.example>",
         "python-dev.python.org", false},
        {"posting refused", "List-Post: NO (posting not allowed)", "no", false},
        {"not mailto", "List-Post: <https://lists.example/post>", "lists.example/post", false},
    };
    for (const auto& c : cases) {
        const std::string header = "From: x@spam.example\r\n" + c.fields + "\r\nSubject: hi";
        // There are no sender entries and no trust, so only the list entry can accept.
        const Verdict verdict = Decide(header, {}, std::vector<std::string>({c.entry}), {});
        EXPECT_EQ(verdict.accepted, c.accepted) << c.name << ": " << verdict.reason;
    }
}

TEST(CommonIdentity, ProposesWhatEveryTopmostFieldNames) {
    // Builds one value: the identity, then "; " and spf=pass, or spf=pass alone when the identity
    // is empty. An empty string in a case stands for a header without such a field.
    const auto field = [](const std::string& id) { return id + (id.empty() ? "" : "; ") + "spf=pass"; };
    // Equal identities come back lower-cased, different hosts give their shared parent, and
    // all-unnamed fields give "-". A mix, a shared top-level name only, a header without the
    // field, or no headers at all give no proposal.
    const struct {
        const char* name;
        std::vector<std::string> fields;
        const char* identity;
    } cases[] = {
        {"one identity", {field("mx.bigmail.example"), field("MX.bigmail.example")}, "mx.bigmail.example"},
        {"per host", {field("mx1.mailhost.example"), field("mx22.mailhost.example")}, "mailhost.example"},
        {"none written", {field(""), field("")}, "-"},
        {"mixed", {field(""), field("mx.bigmail.example")}, ""},
        {"only a top-level name in common", {field("mx.a.example"), field("mx.b.test")}, ""},
        {"a header without such a field", {field("mx.bigmail.example"), ""}, ""},
        {"no headers", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CommonIdentity(c.fields), c.identity) << c.name;
}

}  // namespace
}  // namespace kestrova
