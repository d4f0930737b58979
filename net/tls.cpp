// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "net/ip_misc.h"

namespace kestrova {

namespace {

// Each byte becomes two lowercase hex digits, high nibble first. For example, 0xA7 gives "a7", so
// a 32-byte SHA-256 digest gives 64 characters.
std::string Hex(const unsigned char* bytes, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// Hashes the certificate's DER encoding with SHA-256 and returns it in Hex's format. A null
// certificate or a failed digest gives an empty string, which can never equal a non-empty pin.
std::string Fingerprint(const X509* certificate) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), digest.data(), &length) != 1) return {};
    return Hex(digest.data(), length);
}

// The library's reason for the latest failure, in its own words.
std::string LibraryReason() {
    // ERR_peek_last_error reads the newest queued error without removing it. Callers clear the
    // queue before each step, so the code belongs to that step; 0 means nothing was queued.
    const unsigned long code = ERR_peek_last_error();
    if (code == 0) return {};
    // A few SSL-library reasons get a plain-language text. Every other code falls through to the
    // library's own string.
    if (ERR_GET_LIB(code) == ERR_LIB_SSL) {
        switch (ERR_GET_REASON(code)) {
            case SSL_R_UNEXPECTED_EOF_WHILE_READING:
                return "the server closed the connection";
            case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
            case SSL_R_UNSUPPORTED_PROTOCOL:
            case SSL_R_NO_PROTOCOLS_AVAILABLE:
                return "the server offers no TLS version from 1.2 on";
            default:
                break;
        }
    }
    // When the code has no reason string, ERR_error_string_n writes a generic description into the
    // 256-byte buffer, truncated to fit and NUL-terminated.
    const char* reason = ERR_reason_error_string(code);
    if (reason != nullptr) return reason;
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return text.data();
}

// The library's own socket layer writes with write(), and a peer that has
// gone away would then kill the process with SIGPIPE. This one sends with
// MSG_NOSIGNAL instead; the socket is the caller's and stays open.
int SocketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

// These errno values mean the non-blocking socket had nothing ready, or a signal interrupted the
// call. The BIO then marks a retry rather than a hard failure.
bool TryAgain(int number) { return number == EAGAIN || number == EWOULDBLOCK || number == EINTR; }

// A function-local static builds the method once, on first use. If BIO_meth_new fails, the null is
// kept and returned on every call, and the constructor turns it into an error.
BIO_METHOD* SocketMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kestrova socket");
        if (m == nullptr) return m;
        BIO_meth_set_write_ex(m, [](BIO* bio, const char* data, std::size_t length, std::size_t* written) -> int {
            // Stale retry flags are cleared first. With a retry flag set, SSL_get_error reports
            // SSL_ERROR_WANT_WRITE; without one, the failure surfaces as SSL_ERROR_SYSCALL with
            // errno left for Judge to read.
            BIO_clear_retry_flags(bio);
            const ssize_t done = send(SocketOf(bio), data, length, MSG_NOSIGNAL);
            if (done < 0) {
                if (TryAgain(errno)) BIO_set_retry_write(bio);
                return 0;
            }
            *written = static_cast<std::size_t>(done);
            // send may take fewer bytes than length; the count goes back through written, and the
            // library sends the remainder on a later call.
            return 1;
        });
        // Returns 1 only when bytes arrived; every other outcome returns 0, told apart by the
        // flags set below.
        BIO_meth_set_read_ex(m, [](BIO* bio, char* data, std::size_t length, std::size_t* read) -> int {
            BIO_clear_retry_flags(bio);
            const ssize_t got = recv(SocketOf(bio), data, length, 0);
            if (got > 0) {
                *read = static_cast<std::size_t>(got);
                return 1;
            }
            // A recv of 0 is the peer's orderly close. The EOF flag lets BIO_CTRL_EOF report it,
            // and no retry flag is set, so the library sees end of file rather than want-read.
            if (got == 0) {
                BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
            } else if (TryAgain(errno)) {
                BIO_set_retry_read(bio);
            }
            return 0;
        });
        // Only flush and EOF are answered. send keeps no buffer here, so flush simply succeeds;
        // every other command returns 0.
        BIO_meth_set_ctrl(m, [](BIO* bio, int command, long, void*) -> long {
            if (command == BIO_CTRL_FLUSH) return 1;
            if (command == BIO_CTRL_EOF) return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
            return 0;
        });
        // Marking the BIO initialised at creation makes it usable as soon as BIO_set_data stores
        // the socket number.
        BIO_meth_set_create(m, [](BIO* bio) -> int {
            BIO_set_init(bio, 1);
            return 1;
        });
        return m;
    }();
    return method;
}

}  // namespace

// Digests the raw DER bytes directly, in the same format as Fingerprint, so stored DER and a live
// certificate with the same bytes give equal text.
std::string CertificateFingerprint(std::string_view der) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(der.data(), der.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
    return Hex(digest.data(), length);
}

// SSL_free and SSL_CTX_free accept null. A State left half-built by an early return in the
// constructor is therefore released correctly; SSL_free also frees the BIO attached by
// SSL_set_bio.
struct TlsSession::State {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    std::string host;
    // The normalised pin; empty means no pin, so the trust store and the host check decide.
    std::string pin;
    // Why the certificate was refused; empty while nothing was refused.
    std::string refusal;
    // Set only after Handshake passes both certificate checks. Read, Write, Pending, Description
    // and Shutdown do nothing useful before it is set.
    bool established = false;
    // False after a fatal error: the session must then not say close.
    bool sound = true;

    ~State() {
        SSL_free(ssl);
        SSL_CTX_free(context);
    }
};

// Any setup failure writes error_ and, in most cases, returns early, so Usable() reports false.
// The socket is only borrowed and is never closed here.
TlsSession::TlsSession(int socket, const std::string& host, const std::string& pinnedFingerprint)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.host = WithoutBrackets(host);
    // "mail.example.org." names the same host; certificates carry no final dot.
    if (!IsAddressLiteral(s.host) && s.host.size() > 1 && s.host.back() == '.') s.host.pop_back();
    s.pin = NormalizeFingerprint(pinnedFingerprint);
    // A damaged pin never means "no pin": that would trust the system instead.
    if (s.pin.empty() && pinnedFingerprint.find_first_not_of(": \t") != std::string::npos) {
        error_ = "The pinned certificate fingerprint is not 64 hexadecimal digits";
        return;
    }

    // Clears the queue so LibraryReason reports this setup's failure, not a leftover one.
    ERR_clear_error();
    s.context = SSL_CTX_new(TLS_client_method());
    if (s.context == nullptr) {
        error_ = "TLS is not available: " + LibraryReason();
        return;
    }
    // The floor is the program's own, whatever the system's configuration says.
    SSL_CTX_set_min_proto_version(s.context, TLS1_2_VERSION);
    // Without a trust store every certificate fails the chain check, which
    // is the safe way to fail; only a pin can then be accepted.
    SSL_CTX_set_default_verify_paths(s.context);
    // With SSL_VERIFY_PEER, a 0 from the verify callback below aborts the handshake.
    SSL_CTX_set_verify(s.context, SSL_VERIFY_PEER, nullptr);
    // The callback replaces the library's whole chain verification. Its arg is this State, which
    // outlives the context because State owns it.
    SSL_CTX_set_cert_verify_callback(
        s.context,
        [](X509_STORE_CTX* store, void* arg) -> int {
            State& state = *static_cast<State*>(arg);
            const std::string fingerprint = Fingerprint(X509_STORE_CTX_get0_cert(store));
            // With a pin, X509_verify_cert is not called at all, so the chain, the validity dates
            // and the host set below go unchecked.
            if (!state.pin.empty()) {
                // The pin stands in for the chain, date and name checks.
                if (!fingerprint.empty() && fingerprint == state.pin) return 1;
                // Recording an error in the store makes SSL_get_verify_result report failure too.
                X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
                state.refusal = "The server's certificate does not match the pinned fingerprint; its SHA-256 "
                                "fingerprint is " +
                                FingerprintText(fingerprint);
                return 0;
            }
            // Without a pin, the store verifies the chain, the dates and the name or address set
            // on the SSL's parameters further down.
            if (X509_verify_cert(store) == 1) return 1;
            const int code = X509_STORE_CTX_get_error(store);
            const std::string reason = X509_verify_cert_error_string(code);
            if (code == X509_V_ERR_HOSTNAME_MISMATCH || code == X509_V_ERR_IP_ADDRESS_MISMATCH) {
                state.refusal = "The server's certificate is not for " + state.host + " (" + reason +
                                "); its SHA-256 fingerprint is " + FingerprintText(fingerprint);
            } else {
                state.refusal = "The server's certificate is not trusted (" + reason +
                                "); its SHA-256 fingerprint is " + FingerprintText(fingerprint);
            }
            return 0;
        },
        &s);

    // SSL_new takes its settings from the context, so everything above must come before it.
    s.ssl = SSL_new(s.context);
    BIO* bio = SocketMethod() != nullptr ? BIO_new(SocketMethod()) : nullptr;
    // BIO_free accepts null, so this covers either allocation failing. Once SSL_set_bio succeeds,
    // the SSL owns the single BIO used for both directions.
    if (s.ssl == nullptr || bio == nullptr) {
        BIO_free(bio);
        error_ = "TLS is not available: " + LibraryReason();
        return;
    }
    // The socket number travels in the data pointer through intptr_t; SocketOf reverses the cast.
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket)));
    SSL_set_bio(s.ssl, bio, bio);
    if (IsAddressLiteral(s.host)) {
        // An address is matched only against the certificate's addresses,
        // and no name is sent for it.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s.ssl), s.host.c_str()) != 1)
            error_ = "Cannot check the certificate against the address " + s.host;
    } else {
        // No partial wildcards: a pattern such as "w*.example.org" is refused, and only a
        // whole-label wildcard can match. The SSL_ctrl call sends the name as SNI, and
        // SSL_set1_host sets the name the chain check compares.
        SSL_set_hostflags(s.ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_ctrl(s.ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(s.host.c_str())) != 1 || SSL_set1_host(s.ssl, s.host.c_str()) != 1)
            error_ = "Cannot check the certificate against the name " + s.host;
    }
}

// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
TlsSession::~TlsSession() = default;

// error_ is also written by later failing steps, so Usable turns false after a failure, and
// Handshake then refuses to run.
bool TlsSession::Usable() const { return state_->ssl != nullptr && error_.empty(); }

// Judge must run straight after the SSL call, with the error queue and errno cleared beforehand,
// because SSL_get_error consults the queue and errno is read here. A clean close (zero return)
// leaves sound set, so Shutdown can still answer it.
TlsSession::Status TlsSession::Judge(int result, const char* step) {
    State& s = *state_;
    const int code = SSL_get_error(s.ssl, result);
    switch (code) {
        case SSL_ERROR_NONE:
            return Status::Done;
        case SSL_ERROR_WANT_READ:
            return Status::WantRead;
        case SSL_ERROR_WANT_WRITE:
            return Status::WantWrite;
        case SSL_ERROR_ZERO_RETURN:
            error_ = "the server closed the TLS session";
            return Status::Closed;
        case SSL_ERROR_SYSCALL: {
            s.sound = false;
            const int number = errno;
            const std::string reason = LibraryReason();
            // For SSL_ERROR_SYSCALL, the library's reason comes first, then errno. An empty queue
            // with errno 0 means the peer dropped the connection without a close alert.
            error_ = !reason.empty() ? reason
                     : number != 0   ? std::string(std::strerror(number))
                                     : std::string("the server closed the connection");
            return Status::Failed;
        }
        default:
            s.sound = false;
            error_ = LibraryReason();
            if (error_.empty()) error_ = std::string(step) + " failed";
            return Status::Failed;
    }
}

// The caller calls Handshake repeatedly while it returns WantRead or WantWrite, waiting on the
// socket in between.
TlsSession::Status TlsSession::Handshake() {
    State& s = *state_;
    if (!Usable()) return Status::Failed;
    ERR_clear_error();
    errno = 0;
    const Status status = Judge(SSL_connect(s.ssl), "handshake");
    if (status == Status::Done) {
        // A second line of defence: nothing unchecked gets through.
        if (s.pin.empty() ? SSL_get_verify_result(s.ssl) != X509_V_OK
                          : Fingerprint(SSL_get0_peer_certificate(s.ssl)) != s.pin) {
            s.sound = false;
            error_ = s.refusal.empty() ? "The server's certificate was not checked" : s.refusal;
            return Status::Failed;
        }
        s.established = true;
        return status;
    }
    if (status == Status::Failed || status == Status::Closed) {
        // The callback's refusal wins over the library's generic verification message.
        error_ = !s.refusal.empty() ? s.refusal : "The TLS handshake with " + s.host + " failed: " + error_;
        return Status::Failed;
    }
    return status;
}

// got is reset on every path that is not Done, so a stale count is never used. Before the
// handshake, the call fails without touching error_.
TlsSession::Status TlsSession::Read(char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    if (!state_->established) return Status::Failed;
    ERR_clear_error();
    errno = 0;
    const Status status = Judge(SSL_read_ex(state_->ssl, buffer, size, &got), "receive");
    if (status != Status::Done) got = 0;
    return status;
}

// A zero length returns Done without calling SSL_write_ex. Without partial-write mode,
// SSL_write_ex succeeds only once all bytes are written, so written is not needed.
TlsSession::Status TlsSession::Write(const char* bytes, std::size_t length) {
    if (!state_->established) return Status::Failed;
    if (length == 0) return Status::Done;
    ERR_clear_error();
    errno = 0;
    std::size_t written = 0;
    return Judge(SSL_write_ex(state_->ssl, bytes, length, &written), "send");
}

// Bytes buffered here do not make the socket readable, so a caller should drain them before
// waiting. A non-positive count becomes 0.
std::size_t TlsSession::Pending() const {
    if (!state_->established) return 0;
    const int pending = SSL_pending(state_->ssl);
    return pending > 0 ? static_cast<std::size_t>(pending) : 0;
}

// The close alert is sent at most once, because sound is cleared afterwards. The result is
// ignored, and the queue is cleared so it cannot colour a later LibraryReason.
void TlsSession::Shutdown() {
    State& s = *state_;
    if (!s.established || !s.sound) return;
    ERR_clear_error();
    SSL_shutdown(s.ssl);
    s.sound = false;
    ERR_clear_error();
}

std::string TlsSession::Description() const {
    if (!state_->established) return {};
    return std::string(SSL_get_version(state_->ssl)) + ", " + SSL_get_cipher_name(state_->ssl);
}

}  // namespace kestrova
