// SPDX-License-Identifier: GPL-3.0-or-later
// The user and stamp settings, their defaults, ranges and display texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/connection_security.h"

namespace kestrova {

// Never resolves, so a first start shows at once that a server is needed.
inline constexpr const char* kDefaultPopServer = "pop.example.invalid";

// Connection security, line 6 of userinfo.cfg: the client's own numbers.
inline constexpr int kSecurityTls = static_cast<int>(ConnectionSecurity::Tls);
inline constexpr int kSecurityStartTls = static_cast<int>(ConnectionSecurity::StartTls);
inline constexpr int kSecurityNone = static_cast<int>(ConnectionSecurity::None);

// Operation mode, line 5 of userinfo.cfg.
inline constexpr int kOperationNormal = 0;
inline constexpr int kOperationReadOnly = 1;

struct UserSettings {
    std::string userId = "myuserid";
    std::string password = "pwwxbwdtea";
    std::string popServer = kDefaultPopServer;
    int timerSetting = 3;   // 0 to 6, see kTimerItems
    int operationMode = 0;  // 0 Normal, 1 Read-only
    int security = kSecurityTls;
    std::string pinnedFingerprint{};  // 64 lower-case hex digits, empty, or a bad pin as the file holds it
    bool keepCopies = true;         // keep a copy of each deleted message
    int keepDays = 30;              // 1 to 999
    // The identity the provider writes in its Authentication-Results:
    // empty leaves authenticated trust off, "-" names a provider that
    // writes none.
    std::string authservId{};
};

struct StampSettings {
    int stampSizeIndex = 3;  // length = index + 5
    int expiryIndex = 3;     // see kExpiryItems
    std::string signaturePath;
};

inline constexpr std::array<const char*, 7> kTimerItems{
    "1 Minute", "2 Minutes", "5 Minutes", "10 Minutes", "15 Minutes", "30 Minutes", "60 Minutes"};
inline constexpr std::array<int, 7> kTimerMinutes{1, 2, 5, 10, 15, 30, 60};
inline constexpr std::array<const char*, 2> kOperationItems{
    "Normal - Display only rejected headers, delete them from server",
    "Read-only - Display all headers, don't delete any email"};
inline constexpr std::array<const char*, 3> kSecurityItems{
    "TLS (POP3S, port 995)", "STLS (upgrade on port 110)", "None - password sent unencrypted"};
inline constexpr std::array<const char*, 4> kStampSizeItems{"5 characters", "6 characters", "7 characters",
                                                            "8 characters"};
inline constexpr std::array<const char*, 6> kExpiryItems{"Tomorrow",           "1 Week from Today",
                                                         "30 Days (1 Month)",  "90 Days (3 Months)",
                                                         "180 Days (6 Months)", "364 Days (1 Year)"};
inline constexpr std::array<int, 6> kExpiryDays{1, 7, 30, 90, 180, 364};

// A settings line gives a number only when its trimmed text is 1 to 3
// decimal digits and the value lies in [low, high]; else the default.
int IndexText(std::string_view line, int fallback, int low, int high);

// An index outside its table (a dialog group left without a choice) counts
// as the setting's default, as it would when the file is next loaded.
int ValidIndex(int index, std::size_t table_size, int fallback);

int IntervalMs(int timer_setting);
std::string TimerSettingText(int timer_setting);  // "10 minute(s)"
std::string OperationText(int operation_mode);    // "Normal" / "Read-only"
std::string SecurityText(int security);           // "TLS" / "STLS" / "None (unencrypted)"

// A SHA-256 fingerprint as 64 lower-case hex digits; colons, blanks and
// letter case do not matter. Empty stays empty (no pin); anything else that
// is not 64 hex digits gives nothing.
std::optional<std::string> NormaliseFingerprint(std::string_view text);

// Lines 1 to 5 as they always were; lines 6 to 9 hold the connection
// security, the pinned certificate fingerprint, whether deleted mail is
// kept and for how many days; line 16 the provider's authentication
// identity (lines 10 to 15 are written with their defaults). A missing or
// blank file is a new account: it is written at once, in Read-only mode on
// TLS. A file of at most five lines predates line 6 and keeps the plain
// connection it was used with; in a longer one a bad mode line means
// Read-only and a bad security line TLS. The file is made readable by its
// owner alone.
UserSettings LoadUserSettings(const std::string& path);
// Writes all sixteen lines; text that would break the file is refused first.
void SaveUserSettings(const std::string& path, const UserSettings& settings);

// A blank signature line gives default_signature; another is resolved
// against data_dir.
StampSettings LoadStampSettings(const std::string& path, const std::string& default_signature,
                                const std::string& data_dir);
void SaveStampSettings(const std::string& path, const StampSettings& settings);

// The connection security of a settings value; an unknown one is TLS.
ConnectionSecurity SecurityOf(int security);

// The mail server setting: "name" connects to the security's default port,
// "name:port" (1 to 65535) to that port; anything else after a colon stays
// part of the name. An IPv6 address is written bare ("::1", default port)
// or in brackets ("[::1]", "[::1]:995"); the host is then without them.
struct ServerAddress {
    std::string host;
    std::uint16_t port = DefaultPort(ConnectionSecurity::None);
};
ServerAddress ParseServer(std::string_view setting, int security = kSecurityNone);

}  // namespace kestrova
