// SPDX-License-Identifier: GPL-3.0-or-later
// A real Dovecot POP3 server on a free loopback port, with its own
// configuration, user and maildir in a fresh temporary folder. Messages are
// written straight into the maildir and are listed in the order they were
// added. The destructor stops the server and removes the folder.
// Starting takes a few tens of milliseconds, stopping about a second (Dovecot
// pauses for its log process), so a test suite shares one server and calls
// clearMailbox() between cases.
// The server also speaks TLS, on its POP3S port from the first byte and on
// the plain port after STLS, with a certificate for localhost, 127.0.0.1
// and ::1 from a test CA made at set-up; a client trusts that CA through
// SSL_CERT_FILE=caFile().
// It serves the same mailbox over IMAP too (plain with STARTTLS, and TLS from
// the first byte), with a folder "Spam" marked \Junk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/test_certs.h"

namespace kestrova::test {

class DovecotServer {
public:
    // Starts the server and returns once its port accepts connections.
    // Throws std::runtime_error with Dovecot's own log text when it cannot.
    DovecotServer();
    // The same, announcing imapCapability after login in place of Dovecot's
    // own list ("IMAP4rev1 IDLE UIDPLUS"): the client then uses only those.
    explicit DovecotServer(const std::string& imapCapability);
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] std::uint16_t pop3sPort() const { return pop3sPort_; }
    [[nodiscard]] std::uint16_t imapPort() const { return imapPort_; }
    [[nodiscard]] std::uint16_t imapsPort() const { return imapsPort_; }
    [[nodiscard]] const std::string& caFile() const { return ca_->CertFile(); }
    [[nodiscard]] const std::string& certificateFingerprint() const { return identity_.fingerprint; }
    [[nodiscard]] const std::string& user() const { return user_; }
    [[nodiscard]] const std::string& password() const { return password_; }
    // "127.0.0.1:<port>", the form the program's server setting takes.
    [[nodiscard]] std::string address() const;

    // Delivers one message (header, blank line, body; LF or CR LF line
    // ends) behind those already there.
    void addMessage(const std::string& raw_rfc822);
    void addMessages(const std::vector<std::string>& raws);
    void clearMailbox();

    // The mailbox as it is now on disk, in mailbox order.
    [[nodiscard]] std::size_t messageCount() const;
    [[nodiscard]] std::vector<std::string> messageTexts() const;
    // The maildir flags of each message ("S" once it was read).
    [[nodiscard]] std::vector<std::string> messageFlags() const;
    // The value of each message's first "Subject: " line ("" when none).
    [[nodiscard]] std::vector<std::string> messageSubjects() const;

    // Dovecot's log so far; for failure messages.
    [[nodiscard]] std::string logText() const;

private:
    void writeConfig();
    void start();
    void stopProcess();  // SIGTERM, and wait until it is gone
    void stop();         // and remove the folder
    [[nodiscard]] std::vector<std::string> mailFileNames() const;

    std::string dir_;      // the temporary folder; empty once removed
    std::string maildir_;
    std::uint16_t port_ = 0;
    std::uint16_t pop3sPort_ = 0;
    std::uint16_t imapPort_ = 0;
    std::uint16_t imapsPort_ = 0;
    std::string imapCapability_;
    std::unique_ptr<TestCa> ca_;
    TlsIdentity identity_;
    std::string user_ = "kestrova";
    std::string password_ = "kestrova-pw";
    uid_t mailUid_ = 0;
    gid_t mailGid_ = 0;
    pid_t pid_ = -1;
    std::uint64_t nextSeq_ = 1;
};

}  // namespace kestrova::test
