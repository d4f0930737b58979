// SPDX-License-Identifier: GPL-3.0-or-later
// Trusted senders that a forger cannot copy: when the user names the
// identity their provider writes in Authentication-Results, a trusted
// sender entry accepts a message only for the address in its one From
// mailbox, and only when the provider says that From domain passed DMARC or
// carries a passing DKIM signature of it or of a parent domain.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filter/header_reading.h"

namespace kestrova {

// The provider's identity of the account's settings: empty leaves the
// sender test as it always was; "-" is a provider that writes its results
// without an identity, so only its topmost field counts.
inline constexpr std::string_view kNoIdentity = "-";

struct SenderTrust {
    std::string authservId;
    // Trusted sender entries marked "trust without authentication": they
    // keep the plain test, for correspondents whose mail arrives forwarded.
    std::vector<std::string> withoutAuthentication;

    [[nodiscard]] bool On() const { return !authservId.empty(); }
};

// Lower-case ASCII with international labels in their A-label form, no
// closing dot; empty when it is not a domain name of at least two labels.
std::string NormaliseDomain(std::string_view domain);

// What a trusted sender entry names in this mode: an address (with "@"),
// a domain ("domain" or "@domain"), or nothing at all.
struct SenderEntry {
    enum class Kind { None, Address, Domain };
    Kind kind = Kind::None;
    std::string local;   // lower-case, for an address
    std::string domain;  // normalised
};
SenderEntry ReadSenderEntry(std::string_view entry);

// Whether the From address (as SoundFields::fromAddress holds it) is the
// entry's address, or lies in its domain or below.
bool EntryNamesSender(const SenderEntry& entry, std::string_view fromAddress);

// The provider's verdict on the From domain.
struct Authentication {
    bool passed = false;
    std::string what;  // "dmarc=pass", "dmarc=fail", "no Authentication-Results from mx.example", ...
};

// Reads the topmost Authentication-Results value against the identity.
Authentication Authenticate(std::string_view authservId, std::string_view topmostAuthResults,
                            std::string_view fromAddress);

// The identity that the topmost Authentication-Results of every header
// names, or the common parent of per-host identities ("mx1.mail.example"
// and "mx2.mail.example" give "mail.example"); kNoIdentity when every
// topmost field is written without one; empty when the headers disagree or
// one has no such field.
std::string CommonIdentity(const std::vector<std::string>& topmostAuthResults);

// CommonIdentity over the headers that the last runs read, as the header
// cache file keeps them for this owner; empty when there are none. Throws
// InOutError when the file cannot be read.
struct CacheOwner;
std::string DetectIdentity(const std::string& headerCache, const CacheOwner& owner);

}  // namespace kestrova
