// SPDX-License-Identifier: GPL-3.0-or-later
// Certificate fingerprints and one client-side TLS session over a
// connected socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/connection_security.h"

namespace kestrova {

// The normalised SHA-256 fingerprint of a certificate's DER bytes.
[[nodiscard]] std::string CertificateFingerprint(std::string_view der);

// One TLS client session on a connected, non-blocking socket. It never
// waits: each step says what it needs (read or write readiness), and the
// caller does the waiting with its own time limits.
//
// The server's certificate must chain to the system's trust store (which
// SSL_CERT_FILE and SSL_CERT_DIR change) and match host as the user typed
// it: a name against the certificate's names, an address literal against its
// addresses. A pinned fingerprint replaces these checks: the certificate is
// accepted exactly when its fingerprint is the pinned one.
class TlsSession {
public:
    enum class Status { Done, WantRead, WantWrite, Closed, Failed };

    TlsSession(int socket, const std::string& host, const std::string& pinnedFingerprint);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // False when the session could not even be set up; Error() says why.
    [[nodiscard]] bool Usable() const;
    Status Handshake();
    // got is what arrived when Done.
    Status Read(char* buffer, std::size_t size, std::size_t& got);
    // Done once all of length went out; after a Want, call again with the
    // same bytes.
    Status Write(const char* bytes, std::size_t length);
    // Decrypted bytes held inside the session, not visible on the socket.
    [[nodiscard]] std::size_t Pending() const;
    // Says close to the peer when the session is still sound; never waits.
    void Shutdown();

    // Why the latest step failed or closed, for the user.
    [[nodiscard]] const std::string& Error() const { return error_; }
    // "TLSv1.3, TLS_AES_256_GCM_SHA384"
    [[nodiscard]] std::string Description() const;

private:
    struct State;
    Status Judge(int result, const char* step);

    std::unique_ptr<State> state_;
    std::string error_;
};

}  // namespace kestrova
