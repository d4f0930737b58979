// SPDX-License-Identifier: GPL-3.0-or-later
#include "filter/header_reading.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "filter/acceptance.h"

namespace kestrova {
namespace {

// Loads the given strings through EntryList::assign, so each list Judge receives has gone through
// whatever sorting or normalising assign applies.
EntryList Sorted(const std::vector<std::string>& entries) {
    EntryList list;
    list.assign(entries);
    return list;
}

// Judge's reason when nothing authorises a message; the loop below also treats a case whose reason
// equals this text as one that must be rejected, and every other reason as one that must be
// accepted.
constexpr const char* kNoMatch = "no stamp, sender or list matched";

// Each case gives the raw header the server sent and the header line the
// client builds from it (by the described rules, body line included).
TEST(Judge, EitherReadingAcceptsAndNamesTheEntry) {
    // The two code-and-date stamps match only when the date follows the code, as the undated
    // ABCDEFGH case shows; the euro stamp is stored as UTF-8, so it matches a subject only once
    // the Windows-1252 byte in the encoded word has become the same UTF-8 sequence.
    const EntryList stamps = Sorted({"ABCDEFGH 07/30/2026", "Own Stamp", "Preis 5\xE2\x82\xAC", "ZDE9GX 01/12/2027"});
    const EntryList senders = Sorted({"boss@corp.test"});
    const EntryList lists = Sorted({"team-news@lists.test"});
    struct Case {
        const char* name;
        std::string raw;
        // What SplitHeaderLine receives; its parts are separated by BEL characters, and it can
        // differ from raw, for example by dropping the address of a folded From or keeping only
        // the first line of a folded Subject.
        std::string line;
        std::string reason;
    };
    // Folded and encoded fields appear whole only in raw, while the header line holds a shortened
    // or undecoded form, so many rows match only through ReadHeader, e.g. the Q-word stamp whose
    // underscores become blanks only once decoded.
    const Case cases[] = {
        {"encoded name, address on a folded line",
         "From: =?UTF-8?B?Q2hlZiBNw7xsbGVy?=\n <boss@corp.test>\nSubject: hi",
         " =?UTF-8?B?Q2hlZiBNw7xsbGVy?=\a\ahi", "sender boss@corp.test"},
        {"field name in capitals", "FROM: Boss <boss@corp.test>\nSubject: hi", "\a\ahi", "sender boss@corp.test"},
        {"no blank after the colon", "From:boss@corp.test\nSubject: hi", " oss@corp.test\a\ahi",
         "sender boss@corp.test"},
        {"lower-case field names", "from: boss@corp.test\nsubject: hi", "\a\a<no subject>", "sender boss@corp.test"},
        {"stamp folded at its blank", "From: x@spam.test\nSubject: Re: report ABCDEFGH\n 07/30/2026",
         " x@spam.test\a\aRe: report ABCDEFGH", "stamp ABCDEFGH 07/30/2026"},
        {"stamp folded with a tab", "Subject: Re: report ABCDEFGH\n\t07/30/2026", "\a\aRe: report ABCDEFGH",
         "stamp ABCDEFGH 07/30/2026"},
        {"stamp in a Q word", "Subject: =?UTF-8?Q?Re:_Bericht_ABCDEFGH_07/30/2026?=",
         "\a\a=?UTF-8?Q?Re:_Bericht_ABCDEFGH_07/30/2026?=", "stamp ABCDEFGH 07/30/2026"},
        {"stamp in a B word", "Subject: =?utf-8?b?UmU6IEJlcmljaHQgQUJDREVGR0ggMDcvMzAvMjAyNg==?=",
         "\a\a=?utf-8?b?UmU6IEJlcmljaHQgQUJDREVGR0ggMDcvMzAvMjAyNg==?=", "stamp ABCDEFGH 07/30/2026"},
        {"stamp over adjacent words on two lines", "Subject: =?UTF-8?Q?Re:_ABCD?=\n =?UTF-8?Q?EFGH_07/30/2026?=",
         "\a\a=?UTF-8?Q?Re:_ABCD?=", "stamp ABCDEFGH 07/30/2026"},
        // A B word padded with "=" must not swallow the word after it.
        {"stamp over adjacent B words, the first padded",
         "Subject: =?UTF-8?B?UsOpdW5pb24gWkRFOUdYIDAxLzEyLw==?= =?UTF-8?B?MjAyNw==?=",
         "\a\a=?UTF-8?B?UsOpdW5pb24gWkRFOUdYIDAxLzEyLw==?= =?UTF-8?B?MjAyNw==?=", "stamp ZDE9GX 01/12/2027"},
        {"stamp folded with blanks on both sides of the break", "Subject: Re: report ABCDEFGH \r\n\t 07/30/2026",
         "\a\aRe: report ABCDEFGH", "stamp ABCDEFGH 07/30/2026"},
        {"own stamp with a Windows-1252 euro", "Subject: =?windows-1252?Q?Preis_5=80?=",
         "\a\a=?windows-1252?Q?Preis_5=80?=", "stamp Preis 5\xE2\x82\xAC"},
        {"trusted list only in a folded Cc", "From: x@spam.test\nCc: a@x.test,\n team-news@lists.test\nSubject: hi",
         " x@spam.test\a a@x.test,\ahi", "mailing list team-news@lists.test"},
        {"trusted list in a lower-case to", "to: Team <TEAM-NEWS@lists.test>\nSubject: hi", "\a\ahi",
         "mailing list team-news@lists.test"},
        // Both readings agree that nothing authorises these.
        {"untrusted sender, stamp without its date", "From: x@spam.test\nSubject: =?UTF-8?Q?ABCDEFGH?= buy",
         " x@spam.test\a\a=?UTF-8?Q?ABCDEFGH?= buy", kNoMatch},
        {"trusted address after the header's end", "From: x@spam.test\n\nfrom: boss@corp.test",
         " x@spam.test\a\a<no subject>", kNoMatch},
        // The header line keeps every answer it gave before.
        {"accepted only through the body line", "From: x@spam.test\nSubject: hi", " x@spam.test boss@corp.test\a\ahi",
         "sender boss@corp.test"},
        // Stamp before sender; the header line before the sound reading,
        // which takes the first Subject where the header line took the last.
        {"stamp wins over sender", "From: boss@corp.test\nSubject: =?UTF-8?Q?Own_Stamp?=",
         " boss@corp.test\a\a=?UTF-8?Q?Own_Stamp?=", "stamp Own Stamp"},
        {"header line's stamp first", "Subject: ABCDEFGH 07/30/2026\nSubject: Own Stamp",
         "\a\aOwn Stamp", "stamp Own Stamp"},
    };
    for (const Case& c : cases) {
        // Both readings are built for each case and given together, and either one matching is
        // enough: the body-line row passes only through SplitHeaderLine, while the folded Cc row
        // passes only through ReadHeader.
        const Verdict verdict = Judge(SplitHeaderLine(c.line), ReadHeader(c.raw), stamps, senders, lists);
        // The case name goes into each failure message so a failing row can be found in the table.
        EXPECT_EQ(verdict.reason, c.reason) << c.name;
        // Acceptance is derived from the reason, so a case cannot name a reason and still expect a
        // rejection.
        EXPECT_EQ(verdict.accepted, c.reason != kNoMatch) << c.name;
    }
}

TEST(ReadHeader, CollectsTheThreeFieldsOfTheHeaderSection) {
    // The raw header mixes what must be read with what must be passed over: a folded Received, a
    // blank before the first Subject's colon, a tab after REPLY-TO's colon, a Cc whose value is
    // only on its fold, a second subject, an X-From, a line without a colon, a continuation after
    // it, and a To after the blank line that ends the header.
    const std::string raw =
        "Received: from relay\r\n"
        " by mx; Mon, 1 Jan 2026\r\n"
        "From: =?ISO-8859-1?Q?Ren=E9?= <rene@x.test>\r\n"
        "Subject : first\r\n"
        "REPLY-TO:\treply@x.test\r\n"
        "To: a@x.test\r\n"
        "Sender: list@x.test\r\n"
        "Cc:\r\n"
        "\tb@x.test\r\n"
        "subject: second\r\n"
        "X-From: not@a.sender\r\n"
        "no colon here\r\n"
        " from: continuation of nothing\r\n"
        "\r\n"
        "To: body@x.test\r\n";
    const SoundFields fields = ReadHeader(raw);
    // From is decoded to UTF-8 and followed by the Reply-To address, the values joined by one
    // blank in header order; X-From and the stray continuation add nothing.
    EXPECT_EQ(fields.senders, "Ren\xC3\xA9 <rene@x.test> reply@x.test");
    // To, Sender and the folded Cc value all go to recipients, again in header order; the To in
    // the body does not.
    EXPECT_EQ(fields.recipients, "a@x.test list@x.test b@x.test");
    // The first Subject is kept despite the blank before its colon, and the later lower-case one
    // is ignored.
    EXPECT_EQ(fields.subject, "first");

    // An empty header yields three empty fields rather than an error.
    const SoundFields empty = ReadHeader("");
    EXPECT_EQ(empty.senders, "");
    EXPECT_EQ(empty.recipients, "");
    EXPECT_EQ(empty.subject, "");
}

TEST(DecodeHeaderText, DecodesEncodedWordsAndRawBytesToUtf8) {
    struct Case {
        const char* name;
        std::string raw;
        // The exact UTF-8 result: malformed, unclosed or unknown-encoding words stay as written,
        // control codes turn into blanks, NUL into the replacement character U+FFFD, and a fold
        // with its surrounding blanks into one blank, or into nothing between encoded words.
        std::string shown;
    };
    // Several rows fix the fallbacks: bytes the charset cannot hold, or an unknown or absent
    // charset, are read as Latin-1, unknown-8bit bytes as UTF-8 when they form it and otherwise as
    // Windows-1252, and raw bytes outside words are read the same way.
    const Case cases[] = {
        {"B, UTF-8", "=?UTF-8?B?R3LDvMOfZQ==?=", "Gr\xC3\xBC\xC3\x9F" "e"},
        {"Q, UTF-8", "=?utf-8?q?Gr=C3=BC=C3=9Fe?=", "Gr\xC3\xBC\xC3\x9F" "e"},
        {"Q, ISO-8859-1", "=?ISO-8859-1?Q?Caf=E9?=", "Caf\xC3\xA9"},
        {"B, ISO-8859-1", "=?iso-8859-1?B?Q2Fm6Q==?=", "Caf\xC3\xA9"},
        {"Q, Windows-1252", "=?windows-1252?Q?=80_5?=", "\xE2\x82\xAC 5"},
        {"B, Windows-1252", "=?Windows-1252?B?gCA1?=", "\xE2\x82\xAC 5"},
        {"language suffix", "=?ISO-8859-1*fr?Q?=E9t=E9?=", "\xC3\xA9t\xC3\xA9"},
        {"text around a word", "Re: =?UTF-8?Q?x?= y", "Re: x y"},
        {"blank between adjacent words dropped", "=?UTF-8?Q?a?= =?UTF-8?Q?b?=", "ab"},
        {"fold between adjacent words dropped", "=?UTF-8?Q?a?=\r\n\t=?UTF-8?Q?b?=", "ab"},
        {"word split by a fold", "=?UTF-8?Q?Re:_ABCDEFGH\n 07/30/2026?=", "Re: ABCDEFGH 07/30/2026"},
        {"unclosed word kept", "=?UTF-8?Q?abc", "=?UTF-8?Q?abc"},
        {"unknown encoding kept", "=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
        {"padded B word before another", "=?utf-8?b?QQ==?= =?utf-8?b?QUFB?=", "AAAA"},
        {"padded B words, stamp's year in the second",
         "=?UTF-8?B?UsOpdW5pb24gWkRFOUdYIDAxLzEyLw==?= =?UTF-8?B?MjAyNw==?=", "R\xC3\xA9union ZDE9GX 01/12/2027"},
        {"character split across two words", "=?UTF-8?Q?Caf=C3?= =?utf-8?B?qQ==?=", "Caf\xC3\xA9"},
        {"adjacent words of two charsets", "=?ISO-8859-1?Q?=E9?= =?UTF-8?Q?=C3=A9?=", "\xC3\xA9\xC3\xA9"},
        {"text between words kept", "=?UTF-8?Q?a?= - =?UTF-8?Q?b?=", "a - b"},
        {"Q word with a stray equals sign", "=?UTF-8?Q?a=3Db=ZZ=4?=", "a=b=ZZ=4"},
        {"unknown charset, Latin-1 bytes", "=?x-nonsense?Q?a=E9?=", "a\xC3\xA9"},
        {"unknown-8bit, UTF-8 bytes", "=?unknown-8bit?B?Q2Fmw6k=?=", "Caf\xC3\xA9"},
        {"unknown-8bit, Windows-1252 bytes", "=?UNKNOWN-8BIT?Q?=93q=94?=", "\xE2\x80\x9Cq\xE2\x80\x9D"},
        {"no charset", "=??Q?a=E9?=", "a\xC3\xA9"},
        {"unknown charset between known words", "=?UTF-8?Q?a?= =?x-nonsense?Q?b?= =?UTF-8?Q?c?=", "abc"},
        {"invalid bytes in a UTF-8 word", "=?UTF-8?Q?Caf=E9?=", "Caf\xC3\xA9"},
        {"blanks around a fold are one blank", "ABCDEFGH \r\n \t07/30/2026", "ABCDEFGH 07/30/2026"},
        {"raw UTF-8", "Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"raw Latin-1", "Caf\xE9 Ren\xE9", "Caf\xC3\xA9 Ren\xC3\xA9"},
        {"raw Windows-1252 quotes", "\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D"},
        {"NUL", std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
        {"control codes shown as blanks", "=?UTF-8?Q?a=0D=0Ab=07c?=\td\x7f", "a  b c d "},
        {"folded plain text", "  two\r\n lines", "two lines"},
        {"empty", "", ""},
    };
    // Each row compares the whole decoded string, so extra or missing blanks fail as much as wrong
    // characters.
    for (const Case& c : cases) EXPECT_EQ(DecodeHeaderText(c.raw), c.shown) << c.name;
}

// The run reads headers on a worker thread while the window may decode.
TEST(DecodeHeaderText, FirstUseFromSeveralThreads) {
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and the vector is sized before any thread starts, so
    // the threads share no output and the vector never grows under them.
    std::vector<std::string> results(4);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The ISO-8859-1 word needs a charset conversion, which is what the four threads race to
        // use first.
        threads.emplace_back([&results, i] { results[i] = DecodeHeaderText("=?ISO-8859-1?Q?Caf=E9?="); });
    }
    // All threads are joined before any check, so each slot is written before it is read.
    for (std::thread& thread : threads) thread.join();
    for (const std::string& result : results) EXPECT_EQ(result, "Caf\xC3\xA9");
}

}  // namespace
}  // namespace kestrova
