// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/state/app_state.h"

#include <algorithm>
#include <cstdio>

#include "core/text.h"
#include "core/text_file.h"

namespace kestrova {

namespace {

// One entry per non-blank line, trimmed; trusted entries also lower-cased.
enum class ListKind { Stamps, Trusted };

// Lines keep the file's order here. A trusted line that NormaliseTrustedEntry turns down becomes
// an empty string and is skipped, just as a blank line is.
std::vector<std::string> ReadListFile(const std::string& path, ListKind kind) {
    std::vector<std::string> entries;
    for (const std::string& line : ReadTextLines(path)) {
        std::string entry = kind == ListKind::Trusted ? NormaliseTrustedEntry(line).value_or("") : Trim(line);
        if (!entry.empty()) entries.push_back(std::move(entry));
    }
    return entries;
}

// Only the lines handed to the file are lower-cased. The entries and the saved copy stay as held,
// so ListUnsaved keeps comparing like with like.
std::vector<std::string> LowerCased(const std::vector<std::string>& entries) {
    std::vector<std::string> lines;
    lines.reserve(entries.size());
    for (const std::string& entry : entries) lines.push_back(LowerAscii(entry));
    return lines;
}

}  // namespace

// The signature path is set from the data files before any load, so a state that was never loaded
// already has one. LoadDataFiles later replaces the whole stamp settings.
AppState::AppState(DataFiles data_files, std::shared_ptr<const Clock> the_clock)
    : files(std::move(data_files)), clock(std::move(the_clock)) {
    stamps.signaturePath = files.signature;
}

void LoadDataFiles(AppState& state) {
    state.stampList.assign(ReadListFile(state.files.stampList, ListKind::Stamps));
    state.senderlist.assign(ReadListFile(state.files.senderList, ListKind::Trusted));
    state.mailinglist.assign(ReadListFile(state.files.mailingList, ListKind::Trusted));
    // The marks stay a plain vector in the file's order. Only SetTrustWithoutAuthentication sorts
    // them, and only after an addition.
    state.sendersWithoutAuthentication = ReadListFile(state.files.sendersWithoutAuthentication, ListKind::Trusted);
    // The saved copies come from the lists' entries, not the raw lines. A freshly loaded list
    // therefore equals its saved copy and reads as unsaved only after an edit.
    state.saved = {state.stampList.entries(), state.senderlist.entries(), state.mailinglist.entries()};
    state.user = LoadUserSettings(state.files.userInfo);
    state.stamps = LoadStampSettings(state.files.stampInfo, state.files.signature, state.files.dataDir);
    // The box shows the entry that sorts last while nothing is selected.
    state.currentstamp = state.stampList.empty() ? std::string() : state.stampList.entries().back();
}

// The file is written before saved is updated. Should the write raise, saved keeps its old value
// and the list still reads as unsaved.
void SaveStampList(AppState& state) {
    WriteTextLines(state.files.stampList, state.stampList.entries());
    state.saved.stamps = state.stampList.entries();
}

// The file gets the lower-cased lines, while saved keeps the entries as the list holds them, which
// is what ListUnsaved compares against.
void SaveSendersList(AppState& state) {
    WriteTextLines(state.files.senderList, LowerCased(state.senderlist.entries()));
    state.saved.senders = state.senderlist.entries();
}

void SaveMailingList(AppState& state) {
    WriteTextLines(state.files.mailingList, LowerCased(state.mailinglist.entries()));
    state.saved.mailingLists = state.mailinglist.entries();
}

// MailingLists breaks out to the final return, so every path returns a caption, even for a value
// outside the three named ones.
const char* ListCaption(ListId list) {
    switch (list) {
        case ListId::Stamps:
            return "Authorized Stamps";
        case ListId::Senders:
            return "Trusted Senders";
        case ListId::MailingLists:
            break;
    }
    return "Trusted Mailing Lists";
}

// Any ListId other than Stamps or Senders, MailingLists included, falls through to the
// mailing-list comparison after the switch.
bool ListUnsaved(const AppState& state, ListId list) {
    switch (list) {
        case ListId::Stamps:
            return state.stampList.entries() != state.saved.stamps;
        case ListId::Senders:
            return state.senderlist.entries() != state.saved.senders;
        case ListId::MailingLists:
            break;
    }
    return state.mailinglist.entries() != state.saved.mailingLists;
}

// A value outside the three named ones saves nothing.
void SaveList(AppState& state, ListId list) {
    switch (list) {
        case ListId::Stamps:
            return SaveStampList(state);
        case ListId::Senders:
            return SaveSendersList(state);
        case ListId::MailingLists:
            return SaveMailingList(state);
    }
}

TrustOutcome TrustSenderNow(AppState& state, std::string_view address) {
    const std::optional<std::string> entry = NormaliseTrustedEntry(address);
    if (!entry) throw InputError("The message names no sender to trust");
    RefuseFileBreaks(*entry, "The sender");
    // Entries are held lower-cased, as the filter compares them.
    const std::vector<std::string>& present = state.senderlist.entries();
    // The check runs against the live list, which is the one TakeSnapshot hands to a filter run.
    if (std::find(present.begin(), present.end(), *entry) != present.end()) return TrustOutcome::AlreadyTrusted;
    // The file is built from the saved copy plus the new entry, not from the live list. Example:
    // saved {a}, live {a, b} with b unsaved; trusting c writes {a, c}, saved becomes {a, c} and
    // live becomes {a, b, c}. The list still reads as unsaved because of b.
    EntryList file{EntryList::Order::Sorted};
    file.assign(state.saved.senders);
    file.add(*entry);
    // The file first: should it fail, nothing has changed.
    WriteTextLines(state.files.senderList, LowerCased(file.entries()));
    state.saved.senders = file.entries();
    state.senderlist.add(*entry);
    return TrustOutcome::Added;
}

// The comparison is exact, so the entry must be spelled as the marks list holds it.
bool TrustedWithoutAuthentication(const AppState& state, std::string_view entry) {
    const std::vector<std::string>& marked = state.sendersWithoutAuthentication;
    return std::find(marked.begin(), marked.end(), entry) != marked.end();
}

// The function returns without writing when the mark already matches. The change is made on a copy
// that replaces the live vector only after the write succeeds.
void SetTrustWithoutAuthentication(AppState& state, std::string_view entry, bool marked) {
    if (TrustedWithoutAuthentication(state, entry) == marked) return;
    std::vector<std::string> next = state.sendersWithoutAuthentication;
    if (marked) {
        next.emplace_back(entry);
        // Sorting after each addition makes the file's order independent of the order in which
        // marks were set.
        std::sort(next.begin(), next.end());
    } else {
        next.erase(std::remove(next.begin(), next.end(), entry), next.end());
    }
    WriteTextLines(state.files.sendersWithoutAuthentication, LowerCased(next));
    state.sendersWithoutAuthentication = std::move(next);
}

void SaveUserInformation(AppState& state, UserSettings settings) {
    settings.userId = Trim(settings.userId);
    settings.password = Trim(settings.password);
    settings.popServer = Trim(settings.popServer);
    settings.authservId = Trim(settings.authservId);
    // Refused before anything changes, so the settings in use stay whole.
    RefuseFileBreaks(settings.userId, "The user id");
    RefuseFileBreaks(settings.password, "The password");
    RefuseFileBreaks(settings.popServer, "The POP server");
    // An empty identity passes. Any blank or tab inside it is refused.
    if (settings.authservId.find_first_of(" \t") != std::string::npos) {
        throw InputError("The provider's authentication identity is one word, or \"-\" for a provider that writes none");
    }
    // A rejected fingerprint raises here, before state.user changes. An accepted one replaces the
    // entered text with its normalised form.
    const std::optional<std::string> fingerprint = NormaliseFingerprint(Trim(settings.pinnedFingerprint));
    if (!fingerprint) {
        throw InputError(
            "The certificate fingerprint must be the 64 hexadecimal digits of a SHA-256 fingerprint "
            "(colons and blanks allowed), or empty for none");
    }
    settings.pinnedFingerprint = *fingerprint;
    settings.security = ValidIndex(settings.security, kSecurityItems.size(), UserSettings{}.security);
    // Values outside 1..999 fall back to the default. Example: 0 or 1000 becomes
    // UserSettings{}.keepDays, while 30 stays 30.
    if (settings.keepDays < 1 || settings.keepDays > 999) settings.keepDays = UserSettings{}.keepDays;
    // This must be computed before state.user is replaced on the next line, or the comparison
    // would see the new mode on both sides.
    const bool mode_changed = settings.operationMode != state.user.operationMode;
    // From here on the new settings are in memory even if the save below raises.
    state.user = std::move(settings);
    // Cleared before the write, so a failed save leaves list and mode in step.
    if (mode_changed) state.MailHeadersList.clear();
    SaveUserSettings(state.files.userInfo, state.user);
}

void SaveStampConfiguration(AppState& state, StampSettings settings) {
    settings.signaturePath = Trim(settings.signaturePath);
    RefuseFileBreaks(settings.signaturePath, "The signature file path");
    // Example: "sig.txt" entered is written to the stamp file as "sig.txt", while memory uses
    // ResolveDataFile("sig.txt", dataDir). A blank entry uses files.signature.
    const std::string resolved = settings.signaturePath.empty()
                                     ? state.files.signature
                                     : ResolveDataFile(settings.signaturePath, state.files.dataDir);
    // Printing there would replace a file the program needs.
    if (const std::optional<std::string> own = OwnedFileAt(state.files, resolved)) {
        throw InputError("The signature file cannot be the program's own " + *own + ": " + resolved);
    }
    // Memory takes the resolved path, but the unresolved settings are what get written, so the
    // next load resolves them the same way.
    state.stamps = settings;
    state.stamps.signaturePath = resolved;
    SaveStampSettings(state.files.stampInfo, settings);
}

// Example: with a last Read-only run that found rejected 3 and messages 10, the note ends "would
// have deleted 3 of 10 message(s)."
std::string NormalModeNote(const AppState& state) {
    if (!state.lastReadOnlyRun) {
        return "Normal mode deletes from the server every message your lists do not authorise. No Read-only "
               "run has been made since the start, so what it would delete is not known yet.";
    }
    const AppState::ReadOnlyFindings& found = *state.lastReadOnlyRun;
    return "Normal mode deletes from the server every message your lists do not authorise: the last Read-only "
           "run would have deleted " +
           std::to_string(found.rejected) + " of " + std::to_string(found.messages) + " message(s).";
}

void PrintCurrentTime(AppState& state) { state.currenttime = "Current Time is " + state.clock->TimeOfDayText(); }

}  // namespace kestrova
