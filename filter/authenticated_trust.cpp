// SPDX-License-Identifier: GPL-3.0-or-later
#include "filter/authenticated_trust.h"

#include <idn2.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "core/text.h"
#include "filter/auth_results.h"
#include "filter/header_cache.h"

namespace kestrova {

namespace {

// Lets unique_ptr release the string that libidn2 allocated through idn2_free.
struct IdnFree {
    void operator()(char* text) const { idn2_free(text); }
};

// Only lower-case letters are allowed here, since NormaliseDomain lower-cases before testing.
bool IsHostnameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The part after the last @, normalised; empty when there is no @ or the domain does not
// normalise.
std::string DomainOf(std::string_view address) {
    const std::size_t at = address.rfind('@');
    return at == std::string_view::npos ? std::string() : NormaliseDomain(address.substr(at + 1));
}

// domain is parent itself or lies below it.
bool WithinDomain(std::string_view domain, std::string_view parent) {
    // A dot must come just before the suffix: "mail.example.com" lies within "example.com", but
    // "badexample.com" does not.
    if (parent.empty()) return false;
    return domain == parent ||
           (domain.size() > parent.size() && domain.ends_with(parent) && domain[domain.size() - parent.size() - 1] == '.');
}

// "@example.com" or "user@example.com" in header.i gives its domain.
std::string IdentityDomain(const AuthResult& result) {
    // header.d is preferred; header.i is used only when header.d is absent.
    if (const std::string* d = result.Property("header.d")) return NormaliseDomain(*d);
    if (const std::string* i = result.Property("header.i")) return DomainOf(*i);
    return {};
}

// Case-insensitive, and a written identity below the setting also counts: "mx.mail.example"
// matches a setting of "mail.example".
bool SameIdentity(std::string_view written, std::string_view setting) {
    return WithinDomain(LowerAscii(written), LowerAscii(setting));
}

// The whole labels at the end of both names ("mx1.mail.example" and
// "mx2.mail.example" share "mail.example").
std::string CommonParent(std::string_view a, std::string_view b) {
    // Labels are compared from the right until they differ, so "a.example.com" and "b.example.org"
    // share nothing and give "".
    std::string common;
    while (!a.empty() && !b.empty()) {
        const std::size_t a_dot = a.rfind('.');
        const std::size_t b_dot = b.rfind('.');
        const std::string_view a_label = a_dot == std::string_view::npos ? a : a.substr(a_dot + 1);
        const std::string_view b_label = b_dot == std::string_view::npos ? b : b.substr(b_dot + 1);
        if (a_label != b_label) break;
        common = common.empty() ? std::string(a_label) : std::string(a_label) + "." + common;
        a = a_dot == std::string_view::npos ? std::string_view() : a.substr(0, a_dot);
        b = b_dot == std::string_view::npos ? std::string_view() : b.substr(0, b_dot);
    }
    return common;
}

// "dmarc=fail", or "dmarc=pass for other.example" when it passed for
// another domain than the From domain.
std::string Outcome(const AuthResult& result, const std::string& domain) {
    std::string text = result.method + "=" + result.result;
    // Only a pass names its domain; any other result stays "method=result".
    if (result.result == "pass") text += domain.empty() ? " without a domain" : " for " + domain;
    return text;
}

}  // namespace

std::string NormaliseDomain(std::string_view domain) {
    std::string text = LowerAscii(Trim(domain));
    // One trailing dot is dropped, so "Example.COM." becomes "example.com" before conversion.
    if (text.ends_with('.')) text.pop_back();
    if (text.empty() || text.find('\0') != std::string::npos) return {};
    char* converted = nullptr;
    // Converts a possibly internationalised name to its ASCII form; any failure gives an empty
    // result.
    if (idn2_to_ascii_8z(text.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK) return {};
    const std::unique_ptr<char, IdnFree> owned(converted);
    std::string ascii = LowerAscii(converted);
    // Needs at least two labels and no empty one, so "localhost", ".com" and "a..b" all give "".
    const bool well_formed = std::all_of(ascii.begin(), ascii.end(), IsHostnameChar) &&
                             ascii.find('.') != std::string::npos && !ascii.starts_with('.') &&
                             !ascii.ends_with('.') && ascii.find("..") == std::string::npos;
    return well_formed ? ascii : std::string();
}

SenderEntry ReadSenderEntry(std::string_view entry) {
    SenderEntry read;
    const std::size_t at = entry.rfind('@');
    // No @, or a leading @, makes a domain entry: "example.com" and "@example.com" both give the
    // domain example.com.
    if (at == std::string_view::npos || at == 0) {
        read.domain = NormaliseDomain(at == 0 ? entry.substr(1) : entry);
        if (!read.domain.empty()) read.kind = SenderEntry::Kind::Domain;
        return read;
    }
    read.local = LowerAscii(entry.substr(0, at));
    read.domain = NormaliseDomain(entry.substr(at + 1));
    // An address entry needs a domain that normalises and a local part without blanks or angle
    // brackets; otherwise kind stays None.
    if (!read.domain.empty() && read.local.find_first_of(" \t<>") == std::string::npos) {
        read.kind = SenderEntry::Kind::Address;
    }
    return read;
}

bool EntryNamesSender(const SenderEntry& entry, std::string_view fromAddress) {
    const std::size_t at = fromAddress.rfind('@');
    // A From address without a local part or a domain names nobody.
    if (at == std::string_view::npos || at == 0) return false;
    const std::string domain = NormaliseDomain(fromAddress.substr(at + 1));
    if (domain.empty()) return false;
    switch (entry.kind) {
    case SenderEntry::Kind::Address:
        return domain == entry.domain && LowerAscii(fromAddress.substr(0, at)) == entry.local;
    case SenderEntry::Kind::Domain:
        return WithinDomain(domain, entry.domain);
    case SenderEntry::Kind::None:
        break;
    }
    return false;
}

Authentication Authenticate(std::string_view authservId, std::string_view topmostAuthResults,
                            std::string_view fromAddress) {
    // When authservId equals kNoIdentity, the topmost field must carry no identity at all.
    const bool no_identity = authservId == kNoIdentity;
    const std::string from_provider = no_identity ? "" : " from " + std::string(authservId);
    // Only the topmost field is examined; an empty value means there was none.
    if (topmostAuthResults.empty()) return {false, "no Authentication-Results" + from_provider};
    const std::optional<AuthResults> field = ParseAuthResults(topmostAuthResults);
    if (!field) return {false, "unreadable Authentication-Results"};
    // Anyone may write such a field into a message; only the provider's,
    // on top of every other, says what the provider found.
    if (no_identity ? !field->authservId.empty() : !SameIdentity(field->authservId, authservId)) {
        return {false, "no Authentication-Results" + from_provider + " (the topmost is from " +
                           (field->authservId.empty() ? std::string("an unnamed server") : field->authservId) + ")"};
    }
    const std::string from_domain = DomainOf(fromAddress);
    // DMARC speaks for the From domain itself, so it is named first when
    // both passed.
    bool dkim_passed = false;
    std::optional<std::string> dmarc;
    std::optional<std::string> dkim;
    for (const AuthResult& result : field->results) {
        if (result.method == "dmarc") {
            const std::string* header_from = result.Property("header.from");
            const std::string domain = header_from ? NormaliseDomain(*header_from) : std::string();
            // A DMARC pass counts only when its header.from normalises to the From domain, and it
            // decides at once.
            if (result.result == "pass" && !from_domain.empty() && domain == from_domain) return {true, "dmarc=pass"};
            // The first DMARC and the first DKIM outcome are kept for the failure text.
            if (!dmarc) dmarc = Outcome(result, domain);
        } else if (result.method == "dkim") {
            const std::string domain = IdentityDomain(result);
            // A signature of the From domain or of a domain above it.
            if (result.result == "pass" && WithinDomain(from_domain, domain)) dkim_passed = true;
            if (!dkim) dkim = Outcome(result, domain);
        }
    }
    // A DKIM pass is taken only after every result is read, so a DMARC pass anywhere in the field
    // is named instead.
    if (dkim_passed) return {true, "dkim=pass"};
    // Without a pass, the DMARC outcome is reported before DKIM's.
    if (dmarc) return {false, *dmarc};
    if (dkim) return {false, *dkim};
    return {false, "no DMARC or DKIM result"};
}

// Identical identities stay as they are; differing named ones shrink to the labels they share at
// the end.
std::string CommonIdentity(const std::vector<std::string>& topmostAuthResults) {
    std::optional<std::string> common;
    for (const std::string& value : topmostAuthResults) {
        const std::optional<AuthResults> field = ParseAuthResults(value);
        // One unreadable field, or a mix of named and unnamed fields, gives "".
        if (!field) return {};
        // Unnamed fields are counted under kNoIdentity, and named ones are lower-cased so that
        // case alone never makes them differ.
        const std::string id = field->authservId.empty() ? std::string(kNoIdentity) : LowerAscii(field->authservId);
        if (!common) {
            common = id;
        } else if (*common != id) {
            if (*common == kNoIdentity || id == kNoIdentity) return {};
            common = CommonParent(*common, id);
            // A bare top-level name is no provider's identity.
            if (common->find('.') == std::string::npos) return {};
        }
    }
    // An empty list gives "".
    return common.value_or("");
}

std::string DetectIdentity(const std::string& headerCache, const CacheOwner& owner) {
    HeaderCache cache(owner);
    // Anything but a loaded cache gives "".
    if (cache.Load(headerCache) != HeaderCache::LoadResult::Loaded) return {};
    std::vector<std::string> fields;
    // The cached Authentication-Results of every entry feed CommonIdentity.
    for (const auto& item : cache.entries()) fields.push_back(item.second.sound.authResults);
    return CommonIdentity(fields);
}

}  // namespace kestrova
