// SPDX-License-Identifier: GPL-3.0-or-later
#include "filter/filter_run.h"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <set>

#include "core/entry_list.h"
#include "filter/acceptance.h"
#include "filter/header_cache.h"
#include "filter/header_reading.h"
#include "filter/quarantine.h"
#include "net/tcpip.h"

namespace kestrova {

namespace {

EntryList SortedList(const std::vector<std::string>& entries) {
    EntryList list{EntryList::Order::Sorted};
    list.assign(entries);
    return list;
}

}  // namespace

std::chrono::milliseconds RunTimeGrowth(const NetLimits& limits, std::size_t messages) {
    const auto per = limits.runTimePerMessage.count();
    if (per <= 0) return std::chrono::milliseconds(0);
    // Compared before multiplying: a count the server chose cannot overflow it.
    if (messages >= static_cast<std::size_t>(limits.runTimeGrowthCap.count() / per)) return limits.runTimeGrowthCap;
    return limits.runTimePerMessage * static_cast<long>(messages);
}

namespace {

// A digest of a header section as TOP gives it (lines without their line
// ends, joined by LF), fed one line at a time from a whole message: the
// header a message was judged by need not be held until it is deleted.
class HeaderDigest {
public:
    HeaderDigest() : checksum_(g_checksum_new(G_CHECKSUM_SHA256)) {}
    HeaderDigest(const HeaderDigest&) = delete;
    HeaderDigest& operator=(const HeaderDigest&) = delete;
    ~HeaderDigest() { g_checksum_free(checksum_); }

    static std::string Of(std::string_view header) {
        HeaderDigest digest;
        digest.Update(header);
        return digest.Value();
    }
    // One line of a whole message; the header section ends at the first empty one.
    void Add(std::string_view line) {
        if (!inHeader_) return;
        if (line.empty()) {
            inHeader_ = false;
            return;
        }
        if (!first_) Update("\n");
        first_ = false;
        Update(line);
    }
    std::string Value() const { return g_checksum_get_string(checksum_); }

private:
    void Update(std::string_view bytes) {
        g_checksum_update(checksum_, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
    }
    GChecksum* checksum_;
    bool inHeader_ = true;
    bool first_ = true;
};

// What the run knows of one listed message before it judges it.
struct Reading {
    HeaderFields described;
    SoundFields sound;
    std::string notJudged;
    std::string headerDigest;  // of the header judged; empty when cached
    bool cached = false;
};

// The processed-mail list shows what the message says: the second
// reading's sender and subject, the header line's where it has none.
HeaderFields ShownFields(const Reading& reading) {
    HeaderFields shown = reading.described;
    if (!reading.sound.senders.empty()) shown.senders = reading.sound.senders;
    if (!reading.sound.subject.empty()) shown.subject = reading.sound.subject;
    return shown;
}

std::string NotJudgedLine(const HeaderFields& fields) {
    return "*Not judged* [" + fields.senders + "] [" + fields.subject + "]";
}

// A rejected message that is still on the server.
std::string KeptLine(const HeaderFields& fields) {
    return "*Kept* [" + fields.senders + "] [" + fields.subject + "]";
}

// One session with the server, from the login to the QUIT. Every way out
// of it that is not a confirmed QUIT drops the connection without QUIT, so
// the server deletes nothing of it; the copies such a session made are
// removed again, as their messages are still on the server.
class FilterSession {
public:
    FilterSession(const RunSnapshot& snapshot, RunControl& control, RunResult& result)
        : snapshot_(snapshot),
          control_(control),
          result_(result),
          stamps_(SortedList(snapshot.stamps)),
          senders_(SortedList(snapshot.senders)),
          mailingLists_(SortedList(snapshot.mailingLists)),
          cache_(CacheOwnerOf(snapshot.user)) {}

    void Run() {
        if (!Connect()) return;
        try {
            ReadHeaders();
            status("Connected");
            status("Filtering...");
            Judge();
            if (!result_.readOnly) DeleteRejected();
        } catch (...) {
            Drop();
            throw;
        }
        result_.reach = RunResult::Reach::Filtered;
        if (!doubt_.empty()) {
            Drop();
            notes_.push_back(doubt_);
            return;
        }
        Close();
    }

    // Problems that did not end the session: a copy that could not be
    // kept (its message stays on the server), the cache, the purge.
    [[nodiscard]] const std::vector<std::string>& Notes() const { return notes_; }

private:
    void status(const std::string& text) {
        if (control_.onStatus) control_.onStatus(text);
    }

    void progress(const std::string& what, std::size_t done, std::size_t total) {
        if (!control_.onProgress) return;
        control_.onProgress(what + " " + std::to_string(done) + " of " + std::to_string(total), done, total);
    }

    bool Connect() {
        // A pin that is no fingerprint must not fall back on the system's
        // trust: nothing goes out until it is mended.
        if (!NormaliseFingerprint(snapshot_.user.pinnedFingerprint)) {
            throw ETcpIpError("The certificate fingerprint in User Information is not 64 hexadecimal digits (\"" +
                              snapshot_.user.pinnedFingerprint +
                              "\"), so no connection was made. Correct it or clear it there.");
        }
        const ServerAddress server = ParseServer(snapshot_.user.popServer, snapshot_.user.security);
        pop_.Hostname = server.host;
        pop_.Port = server.port;
        pop_.Security = SecurityOf(snapshot_.user.security);
        pop_.PinnedFingerprint = snapshot_.user.pinnedFingerprint;
        pop_.UserName = snapshot_.user.userId;
        pop_.Password = snapshot_.user.password;
        pop_.Timeout = snapshot_.limits.timeout;
        pop_.AnswerTimeLimit = snapshot_.limits.answerTimeLimit;
        pop_.Stop = control_.stop;
        pop_.UsePipelining = snapshot_.usePipelining;
        const auto start = std::chrono::steady_clock::now();
        pop_.RunDeadline = start + snapshot_.limits.runTimeLimit;
        pop_.Login();
        if (!pop_.Connected()) {
            // The server's words for a refused login, else the system's
            // for a server that could not be reached.
            result_.loginReply = pop_.LastReplyText().empty() ? pop_.ConnectFailure() : pop_.LastReplyText();
            pop_.Logout();  // no session: only closes whatever the attempt left open
            result_.reach = RunResult::Reach::NotConnected;
            return false;
        }
        // A server that answers just inside each limit cannot hold the run
        // for ever: the whole run has a bound that grows with the mailbox.
        pop_.RunDeadline =
            start + snapshot_.limits.runTimeLimit + RunTimeGrowth(snapshot_.limits, pop_.Messages().size());
        return true;
    }

    void ReadHeaders() {
        pop_.Capa();
        const bool useCache = pop_.HasCapability("UIDL") && !snapshot_.headerCache.empty();
        if (useCache) {
            pop_.ListUidls();
            LoadCache();
        }
        pop_.OnProgress = [this](std::size_t done, std::size_t total) { progress("Reading headers", done, total); };
        pop_.GetHeaders([this](const t_reply& reply) { return Cached(reply) == nullptr; });
        pop_.OnProgress = nullptr;

        const std::vector<t_reply>& messages = pop_.Messages();
        result_.messageCount = messages.size();
        readings_.resize(messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const t_reply& reply = messages[i];
            Reading& reading = readings_[i];
            if (const CachedHeader* cached = Cached(reply)) {
                reading.described = SplitHeaderLine(cached->headerLine);
                reading.sound = cached->sound;
                reading.cached = true;
                continue;
            }
            ++result_.headersFetched;
            TakeFetched(reply, pop_.Lines()[i], reading);
            pop_.ReleaseHeader(i);  // the reading holds what the run needs of it
        }
    }

    void TakeFetched(const t_reply& reply, const std::string& line, Reading& reading) {
        reading = Reading{};
        reading.described = SplitHeaderLine(line);
        reading.notJudged = reply.top().notJudged;
        if (!reading.notJudged.empty()) return;
        reading.sound = ReadHeader(reply.top().header);
        reading.headerDigest = HeaderDigest::Of(reply.top().header);
        if (cacheLoaded_) cache_.Put(CachedHeader{reply.uidl, reply.size, line, reading.sound});
    }

    [[nodiscard]] const CachedHeader* Cached(const t_reply& reply) const {
        if (!cacheLoaded_ || reply.uidl.empty()) return nullptr;
        return cache_.Find(reply.uidl, reply.size);
    }

    void LoadCache() {
        try {
            cache_.Load(snapshot_.headerCache);
            cacheLoaded_ = true;
        } catch (const std::exception& e) {
            notes_.push_back(e.what());
        }
    }

    // Before the session ends: the listing goes with it.
    // Taken while the listing is still there; written once the session has
    // ended, so a stop never waits on the disk between the DELEs and QUIT.
    void RetainCache() {
        if (!cacheLoaded_) return;
        std::vector<std::string> kept;
        for (const t_reply& reply : pop_.Messages()) {
            if (!deleted_.contains(reply.number)) kept.push_back(reply.uidl);
        }
        cache_.Retain(kept);
    }

    void SaveCache() {
        if (!cacheLoaded_) return;
        cacheLoaded_ = false;
        // An unchanged mailbox costs no synced rewrite of the same bytes.
        if (!cache_.Changed()) return;
        try {
            cache_.Save(snapshot_.headerCache);
        } catch (const std::exception& e) {
            notes_.push_back(e.what());
            result_.failed = true;
        }
    }

    void Judge() {
        for (std::size_t i = 0; i < readings_.size(); ++i) {
            RunMessage message = JudgeOne(static_cast<std::int32_t>(i + 1), readings_[i]);
            if (message.verdict == RunVerdict::NotJudged) ++result_.notJudged;
            if (result_.readOnly || message.verdict != RunVerdict::Accepted) {
                result_.shown.push_back(std::move(message));
            }
        }
    }

    RunMessage JudgeOne(std::int32_t number, const Reading& reading) const {
        RunMessage message;
        message.number = number;
        const HeaderFields shown = ShownFields(reading);
        if (!reading.notJudged.empty()) {
            message.verdict = RunVerdict::NotJudged;
            message.reason = "not judged: " + reading.notJudged;
            message.line = NotJudgedLine(shown);
            return message;
        }
        const Verdict verdict = kestrova::Judge(reading.described, reading.sound, stamps_, senders_, mailingLists_,
                                                snapshot_.trust);
        message.verdict = verdict.accepted ? RunVerdict::Accepted : RunVerdict::Rejected;
        message.reason = verdict.reason;
        message.line = VerdictLine(verdict.accepted, shown);
        return message;
    }

    std::vector<RunMessage*> Rejected() {
        std::vector<RunMessage*> rejected;
        for (RunMessage& message : result_.shown) {
            if (message.verdict == RunVerdict::Rejected) rejected.push_back(&message);
        }
        return rejected;
    }

    // A rejection resting on a cached header is read afresh before its
    // DELE: a server that reuses a UIDL must not have a new message deleted
    // for an old one's header.
    void RecheckCachedRejections() {
        std::set<std::int32_t> recheck;
        for (RunMessage* message : Rejected()) {
            if (ReadingOf(*message).cached) recheck.insert(message->number);
        }
        if (recheck.empty()) return;
        pop_.GetHeaders([&](const t_reply& reply) { return recheck.contains(reply.number); });
        for (RunMessage& message : result_.shown) {
            if (!recheck.contains(message.number)) continue;
            const auto index = static_cast<std::size_t>(message.number - 1);
            ++result_.headersFetched;
            TakeFetched(pop_.Messages()[index], pop_.Lines()[index], readings_[index]);
            message = JudgeOne(message.number, readings_[index]);
            if (message.verdict == RunVerdict::NotJudged) ++result_.notJudged;
        }
        // Normal mode lists no accepted message, also one the fresh header let through.
        std::erase_if(result_.shown,
                      [](const RunMessage& message) { return message.verdict == RunVerdict::Accepted; });
    }

    const Reading& ReadingOf(const RunMessage& message) const {
        return readings_[static_cast<std::size_t>(message.number - 1)];
    }

    // The message stays on the server, and its line says so and why.
    void Keep(RunMessage& message, const std::string& why) {
        message.verdict = RunVerdict::Kept;
        message.reason = "kept: " + why;
        message.line = KeptLine(ShownFields(ReadingOf(message)));
        ++result_.kept;
    }

    void DeleteRejected() {
        RecheckCachedRejections();
        std::vector<RunMessage*> rejected = ReadWhole(Rejected());
        if (!doubt_.empty()) {
            for (RunMessage* message : Rejected()) Keep(*message, "the session with the mail server was in doubt");
            return;
        }
        if (rejected.empty()) return;

        std::vector<std::int32_t> numbers;
        for (const RunMessage* message : rejected) numbers.push_back(message->number);
        pop_.OnProgress = [this](std::size_t done, std::size_t total) { progress("Deleting", done, total); };
        const std::size_t confirmed = pop_.DeleteMessages(numbers);
        pop_.OnProgress = nullptr;
        if (confirmed < numbers.size() || pop_.InDoubt()) {
            const bool refused = pop_.LastReplyText().starts_with("-ERR");
            AbandonDeletions(numbers[std::min(confirmed, numbers.size() - 1)], refused);
        }
        for (const RunMessage* message : rejected) deleted_.insert(message->number);
        result_.deleted = static_cast<std::int32_t>(numbers.size());
        result_.copies = copies_.size();
    }

    // Each rejected message is read whole before any DELE: what the server
    // sends must open with the header that was judged, or the message stays
    // and nothing is deleted in this session. With copies on, the copies are
    // written one by one and made safe together; no copy, no DELE. Returns
    // the messages that may be deleted.
    std::vector<RunMessage*> ReadWhole(const std::vector<RunMessage*>& rejected) {
        const bool copying = snapshot_.user.keepCopies;
        std::optional<Quarantine> quarantine;
        if (copying) quarantine.emplace(QuarantineFolder(snapshot_.dataDir));
        std::vector<Quarantine::Delivery> deliveries;
        deliveries.reserve(rejected.size());
        std::vector<RunMessage*> checked;
        std::size_t done = 0;
        for (RunMessage* message : rejected) {
            progress(copying ? "Keeping a copy of" : "Checking", ++done, rejected.size());
            const auto index = static_cast<std::size_t>(message->number - 1);
            const t_reply& reply = pop_.Messages()[index];
            const Reading& reading = ReadingOf(*message);
            const std::string number = std::to_string(message->number);
            const auto keep = [&](const std::string& why) {
                notes_.push_back("Message " + number + " was not deleted: " + why);
                Keep(*message, why);
            };
            std::optional<Quarantine::Delivery> delivery;
            try {
                if (copying) delivery.emplace(quarantine->Begin(message->reason));
            } catch (const std::exception& e) {
                keep(e.what());
                continue;
            }
            HeaderDigest header;
            const RetrieveResult got = pop_.RetrieveTo(reply.number, reply.size, [&](std::string_view line) {
                header.Add(line);
                return !delivery || delivery->Add(line);
            });
            switch (got) {
            case RetrieveResult::Stored:
                if (header.Value() != reading.headerDigest) {
                    message->verdict = RunVerdict::NotJudged;
                    message->reason = "not judged: the mail server sent it with another header than the one judged";
                    message->line = NotJudgedLine(ShownFields(reading));
                    ++result_.notJudged;
                    doubt_ = "The mail server sent message " + number +
                             " with another header than the one judged; no message was deleted";
                    return {};
                }
                try {
                    if (delivery) {
                        delivery->Finish();
                        deliveries.push_back(std::move(*delivery));
                    }
                    checked.push_back(message);
                } catch (const std::exception& e) {
                    keep(e.what());
                }
                break;
            case RetrieveResult::Refused:
                keep("the mail server refused to send it (" + pop_.LastReplyText() + ")");
                break;
            case RetrieveResult::SinkFailed:
                keep("its copy could not be written to " + quarantine->folder());
                break;
            case RetrieveResult::TooLarge:
                keep("it is larger than listed or holds a line longer than " +
                     std::to_string(kMaxRetrieveLine / (1024 * 1024)) + " MiB, so it could not be read whole");
                break;
            case RetrieveResult::Lost:
                throw ETcpIpError("Couldn't read message " + number + ": " + pop_.DoubtReason() +
                                  "; no message was deleted");
            }
        }
        if (!copying) return checked;
        std::vector<Quarantine::Delivery*> batch;
        for (Quarantine::Delivery& delivery : deliveries) batch.push_back(&delivery);
        try {
            std::vector<std::string> names = quarantine->CommitAll(batch);
            copies_.insert(copies_.end(), names.begin(), names.end());
        } catch (const std::exception& e) {
            const std::string why = "the copies could not be kept (" + std::string(e.what()) + ")";
            notes_.push_back("No message was deleted: " + why);
            for (RunMessage* message : checked) Keep(*message, why);
            return {};
        }
        return checked;
    }

    [[noreturn]] void AbandonDeletions(std::int32_t number, bool refused) {
        const std::string message = "message " + std::to_string(number);
        // Lost, timed out or an answer too many: the reason says which.
        throw ETcpIpError(refused ? "The mail server refused to delete " + message + "; no message was deleted"
                                  : "The session with the mail server was ended while deleting " + message + " (" +
                                        pop_.DoubtReason() + "); no message was deleted");
    }

    // Ends the session without QUIT: nothing of it is deleted, and the
    // copies made for it go again. It comes before DeleteRejected has
    // counted anything, so the counts stay at nought.
    void Drop() {
        deleted_.clear();  // nothing of this session is deleted
        RetainCache();
        pop_.Abandon();
        result_.closed = true;
        RemoveCopies();
        SaveCache();
        RecordPipelining();
    }

    // Every later run, headless ones included, then goes one command at a time.
    void RecordPipelining() {
        result_.pipelineFailed = pop_.LastRunPipelinedFailed();
        if (!result_.pipelineFailed || snapshot_.serverState.empty()) return;
        try {
            RememberPipeliningFailed(snapshot_.serverState, CacheOwnerOf(snapshot_.user));
        } catch (const std::exception& e) {
            notes_.push_back(e.what());
        }
    }

    void RemoveCopies() {
        if (copies_.empty()) return;
        try {
            Quarantine quarantine(QuarantineFolder(snapshot_.dataDir));
            for (const std::string& copy : copies_) quarantine.Remove(copy);
        } catch (const std::exception& e) {
            notes_.push_back(e.what());
            result_.failed = true;
        }
        copies_.clear();
    }

    void Close() {
        RetainCache();
        try {
            pop_.Logout();
        } catch (...) {
            SaveCache();
            throw;
        }
        result_.closed = true;
        RecordPipelining();
        SaveCache();
        // Copies after an unconfirmed QUIT stay: the deletions may have happened.
        if (result_.deleted > 0 && !pop_.LastReplyPositive()) {
            result_.quitUnconfirmed = true;
            throw ETcpIpError("The mail server did not confirm the deletions; some or all of the " +
                              std::to_string(result_.deleted) + " messages may have been deleted");
        }
    }

    const RunSnapshot& snapshot_;
    RunControl& control_;
    RunResult& result_;
    EntryList stamps_;
    EntryList senders_;
    EntryList mailingLists_;
    T_Pop3 pop_;
    HeaderCache cache_;
    bool cacheLoaded_ = false;
    std::vector<Reading> readings_;
    std::vector<std::string> copies_;  // kept in this session
    std::set<std::int32_t> deleted_;
    std::vector<std::string> notes_;
    std::string doubt_;  // why nothing of this session may be deleted
};

// Copies older than the user keeps them go at the end of a run that connected.
void PurgeCopies(const RunSnapshot& snapshot, RunResult& result, std::vector<std::string>& notes) {
    if (snapshot.dataDir.empty()) return;
    try {
        Quarantine(QuarantineFolder(snapshot.dataDir)).Purge(snapshot.user.keepDays, std::chrono::system_clock::now());
    } catch (const std::exception& e) {
        notes.push_back(e.what());
        result.failed = true;
    }
}

}  // namespace

RunResult RunFilter(const RunSnapshot& snapshot, RunControl& control) {
    RunResult result;
    // Only Normal mode deletes; any other value is shown as Read-only. With
    // all three lists empty nothing is authorised, so Normal mode would
    // delete the whole mailbox: such a run only shows its verdicts.
    result.readOnly = snapshot.user.operationMode != kOperationNormal;
    result.noListsGuard = !result.readOnly && snapshot.stamps.empty() && snapshot.senders.empty() &&
                          snapshot.mailingLists.empty();
    if (result.noListsGuard) result.readOnly = true;
    result.unencrypted = SecurityOf(snapshot.user.security) == ConnectionSecurity::None;
    std::vector<std::string> errors;
    try {
        FilterSession session(snapshot, control, result);
        try {
            session.Run();
        } catch (const std::exception& e) {
            errors.emplace_back(e.what());
            result.failed = true;
        }
        errors.insert(errors.end(), session.Notes().begin(), session.Notes().end());
    } catch (const std::exception& e) {
        errors.emplace_back(e.what());
        result.failed = true;
    }
    if (result.closed) PurgeCopies(snapshot, result, errors);
    result.stopped = control.stop && control.stop->Triggered();
    for (const std::string& error : errors) {
        if (!result.error.empty()) result.error += "\n";
        result.error += error;
    }
    return result;
}

}  // namespace kestrova
