// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace kestrova::test {

namespace {

// One deleter for each OpenSSL type used here and for FILE, chosen by overload, so each unique_ptr
// alias below releases its object with the matching free call.
struct Deleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* cert) const { X509_free(cert); }
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
    void operator()(FILE* file) const { std::fclose(file); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter>;
using CertPtr = std::unique_ptr<X509, Deleter>;

// Turns a failed OpenSSL or file call into an exception, so a test set-up stops at the first
// failure; a failed signing reads "test certificates: signing failed".
void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what + " failed");
}

// Each identity and CA gets a fresh P-256 elliptic-curve key.
KeyPtr NewKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation");
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject go into the context so that "hash" and "keyid:always" can read the
    // subject's and issuer's public key identifiers.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Deleter> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    Check(extension != nullptr && X509_add_ext(cert, extension.get(), -1) == 1, "certificate extension");
}

// A certificate for key, signed by signer (itself when signer is null).
CertPtr MakeCertificate(EVP_PKEY* key, const std::string& commonName, const CertificateTraits& traits, bool authority,
                        X509* issuer, EVP_PKEY* signer) {
    static long serial = 1;
    CertPtr cert(X509_new());
    Check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    // A counter plus a random multiple of 1000 keeps serials apart within a run: with rand()
    // giving 7, the first certificate gets 2 + 7000 = 7002.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial + static_cast<long>(std::rand() % 100000) * 1000);
    // Validity is set as an offset in seconds from the current time, so the default validFrom of
    // minus one hour gives a certificate already valid one hour ago.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(traits.validFrom.count()));
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(traits.validUntil.count()));
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    // The subject name must be set before this line, since a self-signed certificate copies it as
    // its own issuer name.
    X509* signedBy = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signedBy));
    if (authority) {
        AddExtension(cert.get(), signedBy, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signedBy, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), signedBy, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signedBy, NID_ext_key_usage, "serverAuth");
        std::string alternatives;
        // Appended piece by piece: GCC 12 at -O3 sees a false overlap in a
        // chain of operator+ on temporaries.
        const auto add = [&alternatives](const char* kind, const std::string& value) {
            if (!alternatives.empty()) alternatives += ',';
            alternatives += kind;
            alternatives += value;
        };
        for (const std::string& dns : traits.names) add("DNS:", dns);
        for (const std::string& ip : traits.addresses) add("IP:", ip);
        if (!alternatives.empty()) AddExtension(cert.get(), signedBy, NID_subject_alt_name, alternatives);
    }
    // The subject key identifier is a hash of the public key set above, and is what a later
    // certificate's "keyid:always" takes from this one when it acts as issuer.
    AddExtension(cert.get(), signedBy, NID_subject_key_identifier, "hash");
    if (issuer != nullptr) AddExtension(cert.get(), signedBy, NID_authority_key_identifier, "keyid:always");
    // With no separate signer the certificate's own key signs it.
    Check(X509_sign(cert.get(), signer != nullptr ? signer : key, EVP_sha256()) > 0, "signing");
    return cert;
}

std::unique_ptr<FILE, Deleter> OpenForWriting(const std::string& path) {
    std::unique_ptr<FILE, Deleter> file(std::fopen(path.c_str(), "wb"));
    Check(file != nullptr, ("writing " + path).c_str());
    return file;
}

void WriteCertificate(const std::string& path, X509* cert) {
    // The FILE temporary lives only to the end of this statement, so the file is closed and
    // flushed before the function returns.
    Check(PEM_write_X509(OpenForWriting(path).get(), cert) == 1, "PEM certificate");
}

void WriteKey(const std::string& path, EVP_PKEY* key) {
    Check(PEM_write_PrivateKey(OpenForWriting(path).get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM key");
}

std::string Fingerprint(X509* cert) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    Check(X509_digest(cert, EVP_sha256(), digest.data(), &length) == 1, "fingerprint");
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    // Each digest byte becomes two hex digits, high nibble first: 0xA7 gives "a7", and SHA-256's
    // 32 bytes give 64 digits.
    for (unsigned int i = 0; i < length; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 15];
    }
    return text;
}

TlsIdentity Save(const std::string& folder, const std::string& stem, X509* cert, EVP_PKEY* key) {
    TlsIdentity identity{folder + "/" + stem + ".pem", folder + "/" + stem + ".key", Fingerprint(cert)};
    WriteCertificate(identity.certFile, cert);
    WriteKey(identity.keyFile, key);
    return identity;
}

}  // namespace

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-tls-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's path.
    Check(::mkdtemp(pattern.data()) != nullptr, "temporary folder");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

TrustOnly::TrustOnly(const std::string& caFile) {
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
        const char* value = std::getenv(name);
        // nullopt records a variable that was unset, so the destructor can unset it rather than
        // leave it set to an empty value.
        saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("SSL_CERT_FILE", caFile.c_str(), 1);
    // The directory variable is replaced too, so trust roots cannot come from any directory named
    // by the old value.
    setenv("SSL_CERT_DIR", "/nonexistent", 1);
}

TrustOnly::~TrustOnly() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

TestCa::TestCa(const std::string& folder, const std::string& stem) : folder_(folder) {
    KeyPtr key = NewKey();
    CertificateTraits traits;
    // The CA stays valid for a year from an hour ago, longer than the 30-day default for server
    // certificates.
    traits.validUntil = std::chrono::hours(24 * 365);
    CertPtr cert = MakeCertificate(key.get(), "Kestrova Test CA " + stem, traits, true, nullptr, nullptr);
    certFile_ = folder + "/" + stem + "-ca.pem";
    WriteCertificate(certFile_, cert.get());
    // Ownership moves to the raw members only after every step that can throw, because a
    // constructor that throws never runs the destructor.
    key_ = key.release();
    cert_ = cert.release();
}

TestCa::~TestCa() {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
    X509_free(static_cast<X509*>(cert_));
}

TlsIdentity TestCa::Issue(const std::string& stem, const CertificateTraits& traits) const {
    KeyPtr key = NewKey();
    // The common name is the first DNS name, or the stem when the traits list none.
    const std::string commonName = traits.names.empty() ? stem : traits.names.front();
    CertPtr cert = MakeCertificate(key.get(), commonName, traits, false, static_cast<X509*>(cert_),
                                   static_cast<EVP_PKEY*>(key_));
    return Save(folder_, stem, cert.get(), key.get());
}

TlsIdentity SelfSigned(const std::string& folder, const std::string& stem, const CertificateTraits& traits) {
    KeyPtr key = NewKey();
    const std::string commonName = traits.names.empty() ? stem : traits.names.front();
    CertPtr cert = MakeCertificate(key.get(), commonName, traits, false, nullptr, nullptr);
    return Save(folder, stem, cert.get(), key.get());
}

}  // namespace kestrova::test
