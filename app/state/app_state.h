// SPDX-License-Identifier: GPL-3.0-or-later
// Everything the main window shows lives here, once: the three lists, the
// settings, the status texts and the counters. A filter run works on a
// snapshot of it and hands back its results. The window
// displays this state and routes commands to the core functions that change it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/data_paths.h"
#include "core/entry_list.h"
#include "core/settings.h"
#include "filter/run_snapshot.h"

namespace kestrova {

struct AutoFilter {
    bool enabled = false;  // Timer1 running
    int intervalMs = 0;    // Timer1's interval as last set
};

class AppState {
public:
    explicit AppState(DataFiles files, std::shared_ptr<const Clock> clock = std::make_shared<Clock>());

    DataFiles files;
    std::shared_ptr<const Clock> clock;

    EntryList stampList{EntryList::Order::Sorted};
    EntryList senderlist{EntryList::Order::Sorted};
    EntryList mailinglist{EntryList::Order::Sorted};
    EntryList MailHeadersList{EntryList::Order::Appended};  // processed mail
    // Trusted senders marked "trust without authentication".
    std::vector<std::string> sendersWithoutAuthentication;

    // The three lists as their files last held them, loaded or saved: a
    // list that differs has changes that would be lost at the end.
    struct SavedLists {
        std::vector<std::string> stamps;
        std::vector<std::string> senders;
        std::vector<std::string> mailingLists;
    } saved;

    UserSettings user;
    StampSettings stamps;
    std::string currentstamp;  // the Selected Stamp box

    std::string currenttime;
    std::string lastfilteredtime = "Last filtered time...";
    std::string statusbar1 = "Status...";
    std::string statusbar2 = "Emails filtered...";

    std::int32_t deletedCount = 0;
    AutoFilter autoFilter;
    // The longer words behind one status text (the server's reply to a
    // refused login, why a run deleted nothing): the status panel's hint
    // while that text shows.
    struct StatusDetail {
        std::string status;
        std::string text;
    } statusDetail;
    // What the last Read-only run found: the messages Normal mode would
    // have deleted, of how many. Nothing until such a run was made.
    struct ReadOnlyFindings {
        std::size_t rejected = 0;
        std::size_t messages = 0;
    };
    std::optional<ReadOnlyFindings> lastReadOnlyRun;
    NetLimits netLimits;
};

// Loads the three lists, then the user settings, then the stamp settings
// and the Selected Stamp box. A failure abandons the steps after it.
void LoadDataFiles(AppState& state);

void SaveStampList(AppState& state);
void SaveSendersList(AppState& state);
void SaveMailingList(AppState& state);

enum class ListId { Stamps, Senders, MailingLists };
inline constexpr ListId kAllLists[] = {ListId::Stamps, ListId::Senders, ListId::MailingLists};

// "Authorized Stamps", "Trusted Senders", "Trusted Mailing Lists".
const char* ListCaption(ListId list);
// The list differs from what its file last held.
bool ListUnsaved(const AppState& state, ListId list);
void SaveList(AppState& state, ListId list);

// Deleted Mail's Trust Sender: the address joins the trusted senders and
// the file at once, other unsaved changes to the list staying unsaved. An
// address already there, in any letter case, is not added twice.
enum class TrustOutcome { Added, AlreadyTrusted };
TrustOutcome TrustSenderNow(AppState& state, std::string_view address);

// A trusted sender whose mail arrives forwarded, so its provider's verdict
// cannot hold: marked, it is trusted without one. The marks are written to
// their own file at once, before memory changes, so sender.lst keeps its
// format and a failed write changes nothing.
bool TrustedWithoutAuthentication(const AppState& state, std::string_view entry);
void SetTrustWithoutAuthentication(AppState& state, std::string_view entry, bool marked);

// Confirmed dialog values: trimmed, stored in memory, then written. A
// changed operation mode empties the processed-mail list. The signature
// path is written as entered and used as the next start will read it:
// resolved against the data folder, blank meaning the default file. Text
// that would break its file, or a fingerprint that is not one, raises
// InputError before anything changes.
void SaveUserInformation(AppState& state, UserSettings settings);
void SaveStampConfiguration(AppState& state, StampSettings settings);

// What a switch from Read-only to Normal mode would delete, as far as the
// last Read-only run knows.
std::string NormalModeNote(const AppState& state);

// "Current Time is " and the time of day.
void PrintCurrentTime(AppState& state);

}  // namespace kestrova
