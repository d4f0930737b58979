// SPDX-License-Identifier: GPL-3.0-or-later
#include "filter/acceptance.h"

#include <gtest/gtest.h>

#include "filter/trusted_lists.h"

namespace kestrova {
namespace {

using Lines = std::vector<std::string>;

// Each case gives a line and the senders, recipients and subject it must yield. Only the first two
// BELs split the line, and each part loses blanks and control codes at both ends: "f BEL t BEL s
// BEL x" gives f, t and "s BEL x", and a line with no BEL is all subject.
TEST(SplitHeaderLine, SplitsAtTheFirstTwoBels) {
    struct Case {
        const char* name;
        std::string line;
        HeaderFields fields;
    };
    const Case cases[] = {
        {"three fields", " A <a@x> \a to@y \a  Hello  ", {"A <a@x>", "to@y", "Hello"}},
        {"no bel", "  just a subject ", {"", "", "just a subject"}},
        {"one bel", "from@x\a subject", {"from@x", "", "subject"}},
        {"bel first", "\ato@y\asubj", {"", "to@y", "subj"}},
        {"third bel stays in the subject", "f\at\as\ax", {"f", "t", "s\ax"}},
        {"empty", "", {"", "", ""}},
        {"control codes trimmed", "\x1b f \x01\a\tt\r\a\ns\x1f", {"f", "t", "s"}},
    };
    for (const Case& c : cases) {
        const HeaderFields got = SplitHeaderLine(c.line);
        EXPECT_EQ(got.senders, c.fields.senders) << c.name;
        EXPECT_EQ(got.recipients, c.fields.recipients) << c.name;
        EXPECT_EQ(got.subject, c.fields.subject) << c.name;
    }
}

// Builds an EntryList through assign, the same call the run state uses to fill its lists.
EntryList Sorted(const Lines& entries) {
    EntryList list;
    list.assign(entries);
    return list;
}

// Stamps are looked for only in the subject, as whole entries with their date and in their own
// case. Sender entries are looked for only in the senders field, with case ignored, and a domain
// entry also covers its subdomains. List entries are looked for in the recipients. Any one match
// accepts.
TEST(Judge, StampSenderAndMailingListRules) {
    const EntryList stamps = Sorted({"ABCDEFGH 07/30/2026", "Own Stamp"});
    const EntryList senders = Sorted({"example.org", "boss@corp.test"});
    const EntryList lists = Sorted({"team-news@lists.test"});
    struct Case {
        const char* name;
        HeaderFields fields;
        bool accepted;
    };
    const Case cases[] = {
        {"whole stamp entry in subject", {"x@spam.test", "", "Re: hi ABCDEFGH 07/30/2026!"}, true},
        {"stamp without its date", {"x@spam.test", "", "ABCDEFGH"}, false},
        {"stamp in other case", {"x@spam.test", "", "abcdefgh 07/30/2026"}, false},
        {"own stamp", {"", "", "see Own Stamp"}, true},
        {"own stamp lower-cased", {"", "", "see own stamp"}, false},
        {"domain matches subdomain", {"Ann <ann@mail.example.org>", "", "x"}, true},
        {"sender in capitals", {"BOSS@CORP.TEST", "", "x"}, true},
        {"trusted reply-to beside untrusted from", {"x@spam.test boss@corp.test", "", "x"}, true},
        {"mailing list in cc, capitals", {"x@spam.test", "me@home TEAM-NEWS@Lists.test", "x"}, true},
        {"sender entry not looked for in recipients", {"x@spam.test", "boss@corp.test", "x"}, false},
        {"stamp not looked for in senders", {"Own Stamp", "", "x"}, false},
        {"empty fields", {"", "", ""}, false},
    };
    for (const Case& c : cases) {
        // SoundFields{} gives the second reading nothing, so each verdict rests on the split
        // fields alone.
        EXPECT_EQ(Judge(c.fields, SoundFields{}, stamps, senders, lists).accepted, c.accepted) << c.name;
    }
}

TEST(FirstEntryIn, EmptyEntriesAndTextsNeverMatch) {
    // An empty entry would be part of every text, so it must never match. No entry may match an
    // empty text either, and an empty list gives nullptr.
    const EntryList with_empty = Sorted({""});
    EXPECT_EQ(FirstEntryIn(with_empty, "anything"), nullptr);
    EXPECT_EQ(FirstEntryIn(Sorted({"a"}), ""), nullptr);
    EXPECT_EQ(FirstEntryIn(EntryList{}, "a"), nullptr);
}

TEST(VerdictLine, ShowsSendersAndSubjectInTheirOwnCase) {
    const HeaderFields fields{"Ann <ANN@x>", "to@y", "Hello World"};
    // Recipients never appear in the line, and the two lines differ only in the verdict word.
    EXPECT_EQ(VerdictLine(false, fields), "*Reject* [Ann <ANN@x>] [Hello World]");
    EXPECT_EQ(VerdictLine(true, fields), "*Accept* [Ann <ANN@x>] [Hello World]");
}

TEST(TrustedLists, AddNormalisesAndDeleteRemovesTheSelected) {
    EntryList list;
    // Add trims blanks and control codes and lower-cases ASCII letters, leaving other bytes as
    // they are. A duplicate is kept, blank text is refused with false, and entries come out sorted
    // rather than in the order they were added.
    EXPECT_TRUE(AddTrustedEntry(list, "  Team-News  "));
    EXPECT_TRUE(AddTrustedEntry(list, "\t\xc9quipe@X.test\r\n"));
    EXPECT_TRUE(AddTrustedEntry(list, "alpha@x"));
    EXPECT_TRUE(AddTrustedEntry(list, "alpha@x"));
    EXPECT_FALSE(AddTrustedEntry(list, " \t "));
    EXPECT_FALSE(AddTrustedEntry(list, ""));
    EXPECT_EQ(list.entries(), (Lines{"alpha@x", "alpha@x", "team-news", "\xc9quipe@x.test"}));
    EXPECT_EQ(list.selected(), std::nullopt);

    EXPECT_FALSE(DeleteSelectedEntry(list));  // nothing selected
    EXPECT_EQ(list.size(), 4u);
    // Selecting index 1 picks the second of the two equal entries, so one alpha@x stays and the
    // selection is cleared.
    list.select(1);
    EXPECT_TRUE(DeleteSelectedEntry(list));
    EXPECT_EQ(list.entries(), (Lines{"alpha@x", "team-news", "\xc9quipe@x.test"}));
    EXPECT_EQ(list.selected(), std::nullopt);
}

// "a@x" LF "b" would load back as two entries, and "b" trusts far more.
TEST(TrustedLists, AddRefusesTextThatWouldSplitTheFile) {
    EntryList list;
    // The last literal is split after \x1a so the b is not taken into the hex escape. Text holding
    // a line break or that byte throws InputError instead of returning false, and nothing is
    // added.
    for (const char* bad : {"a@x\nb", "a@x\rb", "a@x\r\nb", "a@x\x1a" "b"}) {
        EXPECT_THROW(AddTrustedEntry(list, bad), InputError) << bad;
    }
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace kestrova
