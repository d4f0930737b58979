// SPDX-License-Identifier: GPL-3.0-or-later
// The copies of deleted mail: before a rejected message is deleted on the
// server, it is kept whole in a Maildir folder `quarantine` in the data
// folder, so the user can still read it, save it or trust its sender.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The header line that carries why the message was deleted.
inline constexpr std::string_view kReasonField = "X-Kestrova-Reason";

// The quarantine folder of a data folder ("…/quarantine", no trailing '/').
std::string QuarantineFolder(const std::string& data_dir);

struct QuarantinedCopy {
    std::string path;  // the file, in new/ or cur/
    std::string name;  // its file name, as Remove takes it
    std::chrono::system_clock::time_point deleted;
    std::string from;     // header values unfolded, not decoded
    std::string subject;
    std::string reason;
    std::uintmax_t size = 0;
};

class Quarantine {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // folder: the Maildir itself; it and tmp/, new/, cur/ are made when
    // the first copy is kept. An empty folder or the root raises InOutError.
    explicit Quarantine(std::string folder);

    // One copy being written to tmp/. Lines go to disk through a buffer,
    // each ended with LF. Abandoned uncommitted, it leaves nothing behind.
    class Delivery {
    public:
        Delivery(Delivery&& other) noexcept;
        Delivery& operator=(Delivery&&) = delete;
        Delivery(const Delivery&) = delete;
        Delivery& operator=(const Delivery&) = delete;
        ~Delivery();

        // One line of the message, without its line end. False once any
        // write has failed; later lines are then dropped.
        bool Add(std::string_view line);
        // Writes what is buffered and closes the file, still in tmp/ and not
        // yet synced; raises InOutError and leaves nothing behind when a
        // write failed. CommitAll then stores a batch of such copies.
        void Finish();
        // Finish and CommitAll for this one copy: returns its file name.
        std::string Commit();
        [[nodiscard]] bool failed() const { return error_ != 0; }

    private:
        friend class Quarantine;
        Delivery(std::string folder, std::string name, int fd);
        bool flush();
        void abort() noexcept;

        std::string folder_;
        std::string name_;
        int fd_ = -1;
        int error_ = 0;  // errno of the first failure
        std::string buffer_;
    };

    // Starts a copy whose header line gives reason (line ends and other
    // control characters become blanks). Raises InOutError when the
    // folders cannot be made or the file cannot be created.
    Delivery Begin(std::string_view reason);

    // Makes finished copies safe on disk with one sync, moves each into
    // new/ and syncs new/: returns their file names in order. Raises
    // InOutError and leaves none of them behind when the batch is not
    // safely on disk.
    std::vector<std::string> CommitAll(const std::vector<Delivery*>& finished) const;

    // Removes a kept copy by the name Commit gave or List shows, also after
    // a mail program moved it to cur/ and marked it there. False when no
    // such copy is there; raises InOutError when it cannot be removed.
    bool Remove(const std::string& name) const;

    // The copies in new/ and cur/, newest first. Reads only each file's
    // header section, and at most 64 KiB of it.
    [[nodiscard]] std::vector<QuarantinedCopy> List() const;

    // Removes the copies deleted more than days ago (days is taken as at
    // least 1), and files left in tmp/ by an interrupted copy over 36 hours
    // ago. Returns how many copies went. Only regular files with the names
    // Begin gives (and in new/ and cur/ the reason line) go, found without
    // following a link; anything else there is left alone, unreported.
    std::size_t Purge(int days, TimePoint now) const;

    [[nodiscard]] const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};

// The address part of a From value, A to Z lower-cased: the text in the
// last angle brackets, else the first word holding '@'. Empty when none.
std::string SenderAddress(std::string_view from);

// Writes a kept copy to target as a message file with CR LF line ends.
void SaveCopyAs(const std::string& copy_path, const std::string& target);

}  // namespace kestrova
