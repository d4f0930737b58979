// SPDX-License-Identifier: GPL-3.0-or-later
// Certificates for TLS tests, made when a test sets up: a test CA and
// server certificates with chosen names, addresses and dates, written as PEM
// files into a folder of the test's own. Nothing with a date is kept in the
// repository, so nothing there can expire.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::test {

// A certificate and its key on disk, and the certificate's SHA-256
// fingerprint (64 lower-case hex digits).
struct TlsIdentity {
    std::string certFile;
    std::string keyFile;
    std::string fingerprint;
};

struct CertificateTraits {
    std::vector<std::string> names{"localhost"};         // DNS names
    std::vector<std::string> addresses{"127.0.0.1", "::1"};  // IP addresses
    // Validity, relative to now.
    std::chrono::seconds validFrom{-std::chrono::hours(1)};
    std::chrono::seconds validUntil{std::chrono::hours(24 * 30)};
};

// A fresh temporary folder, removed with everything in it at destruction.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    [[nodiscard]] const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// A certificate authority of its own, its certificate in <folder>/<stem>-ca.pem.
class TestCa {
public:
    TestCa(const std::string& folder, const std::string& stem);
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // The CA's certificate, for SSL_CERT_FILE.
    [[nodiscard]] const std::string& CertFile() const { return certFile_; }
    // A server certificate signed by this CA.
    [[nodiscard]] TlsIdentity Issue(const std::string& stem, const CertificateTraits& traits) const;

private:
    std::string folder_;
    std::string certFile_;
    void* key_ = nullptr;   // EVP_PKEY
    void* cert_ = nullptr;  // X509
};

// While it lives, TLS clients trust the certificates in caFile and nothing
// else (SSL_CERT_FILE and SSL_CERT_DIR); the old values come back after.
class TrustOnly {
public:
    explicit TrustOnly(const std::string& caFile);
    ~TrustOnly();
    TrustOnly(const TrustOnly&) = delete;
    TrustOnly& operator=(const TrustOnly&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A server certificate that signs itself.
TlsIdentity SelfSigned(const std::string& folder, const std::string& stem, const CertificateTraits& traits);

}  // namespace kestrova::test
