// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings.h"

#include <algorithm>
#include <optional>

#include "core/data_paths.h"
#include "core/text.h"
#include "core/text_file.h"

namespace kestrova {

namespace {

// The line at index, or empty when the file ended before it.
std::string LineOrEmpty(const std::vector<std::string>& lines, std::size_t index) {
    return index < lines.size() ? Trim(lines[index]) : std::string();
}

std::string TextOr(std::string value, const std::string& fallback) { return value.empty() ? fallback : value; }

bool IsDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

int IndexText(std::string_view line, int fallback, int low, int high) {
    const std::string text = Trim(line);
    if (text.empty() || text.size() > 3 || !IsDigits(text)) return fallback;
    const int value = std::stoi(text);
    return value >= low && value <= high ? value : fallback;
}

int ValidIndex(int index, std::size_t table_size, int fallback) {
    return index >= 0 && static_cast<std::size_t>(index) < table_size ? index : fallback;
}

int IntervalMs(int timer_setting) {
    const int valid = ValidIndex(timer_setting, kTimerMinutes.size(), UserSettings{}.timerSetting);
    return kTimerMinutes[static_cast<std::size_t>(valid)] * 60000;
}

std::string TimerSettingText(int timer_setting) {
    return std::to_string(IntervalMs(timer_setting) / 60000) + " minute(s)";
}

std::string OperationText(int operation_mode) { return operation_mode == 0 ? "Normal" : "Read-only"; }

std::string SecurityText(int security) {
    switch (security) {
        case kSecurityTls:
            return "TLS";
        case kSecurityStartTls:
            return "STLS";
        default:
            return "None (unencrypted)";
    }
}

std::optional<std::string> NormaliseFingerprint(std::string_view text) {
    // Blank means no pin; anything else must be a whole SHA-256.
    if (text.find_first_not_of(": \t") == std::string_view::npos) return std::string();
    std::string normalised = NormalizeFingerprint(text);
    if (normalised.empty()) return std::nullopt;
    return normalised;
}

UserSettings LoadUserSettings(const std::string& path) {
    const std::vector<std::string> lines = ReadTextLines(path, FileAccess::OwnerOnly);
    const bool has_content =
        std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return !Trim(line).empty(); });
    if (!has_content) {
        // A new account: it starts where no run can delete anything, and the
        // file shows every setting there is to change.
        UserSettings fresh;
        fresh.operationMode = kOperationReadOnly;
        fresh.security = kSecurityTls;
        SaveUserSettings(path, fresh);
        return fresh;
    }
    const UserSettings defaults;
    UserSettings settings;
    settings.userId = TextOr(LineOrEmpty(lines, 0), defaults.userId);
    settings.password = TextOr(LineOrEmpty(lines, 1), defaults.password);
    settings.popServer = TextOr(LineOrEmpty(lines, 2), defaults.popServer);
    settings.timerSetting = IndexText(LineOrEmpty(lines, 3), defaults.timerSetting, 0, 6);

    // A file of five lines or fewer was written before the security line
    // existed and was used as it reads: Normal by default, no encryption.
    // A longer one was written by this program, so a damaged line there
    // must not turn into deleting mail or sending the password in clear.
    const bool predates_security = lines.size() <= 5;
    settings.operationMode =
        IndexText(LineOrEmpty(lines, 4), predates_security ? defaults.operationMode : kOperationReadOnly, 0, 1);
    settings.security = predates_security ? kSecurityNone
                                          : IndexText(LineOrEmpty(lines, 5), kSecurityTls, kSecurityTls, kSecurityNone);
    // A pin that is no fingerprint is kept as written: the connection
    // refuses it and the dialog shows it, rather than trusting the system
    // in its place.
    const std::string pin = LineOrEmpty(lines, 6);
    settings.pinnedFingerprint = NormaliseFingerprint(pin).value_or(pin);
    settings.keepCopies = IndexText(LineOrEmpty(lines, 7), defaults.keepCopies ? 1 : 0, 0, 1) == 1;
    settings.keepDays = IndexText(LineOrEmpty(lines, 8), defaults.keepDays, 1, 999);
    // An identity is one word; anything else leaves the mode off.
    const std::string identity = LineOrEmpty(lines, 15);
    if (identity.find_first_of(" \t") == std::string::npos) settings.authservId = identity;
    return settings;
}

void SaveUserSettings(const std::string& path, const UserSettings& settings) {
    RefuseFileBreaks(settings.userId, "The user id");
    RefuseFileBreaks(settings.password, "The password");
    RefuseFileBreaks(settings.popServer, "The POP server");
    RefuseFileBreaks(settings.pinnedFingerprint, "The certificate fingerprint");
    RefuseFileBreaks(settings.authservId, "The provider's authentication identity");
    // Lines 10 to 15 belong to settings this version does not have yet:
    // their defaults (enabled, POP3, INBOX, the server's junk folder,
    // password sign-in, no sign-in command).
    WriteTextLines(path,
                   {settings.userId, settings.password, settings.popServer, std::to_string(settings.timerSetting),
                    std::to_string(settings.operationMode), std::to_string(settings.security),
                    settings.pinnedFingerprint, settings.keepCopies ? "1" : "0", std::to_string(settings.keepDays),
                    "1", "0", "INBOX", "", "0", "", settings.authservId},
                   FileAccess::OwnerOnly);
}

StampSettings LoadStampSettings(const std::string& path, const std::string& default_signature,
                                const std::string& data_dir) {
    const std::vector<std::string> lines = ReadTextLines(path);
    const StampSettings defaults;
    StampSettings settings;
    settings.stampSizeIndex = IndexText(LineOrEmpty(lines, 0), defaults.stampSizeIndex, 0, 3);
    settings.expiryIndex = IndexText(LineOrEmpty(lines, 1), defaults.expiryIndex, 0, 5);
    const std::string signature = LineOrEmpty(lines, 2);
    settings.signaturePath = signature.empty() ? default_signature : ResolveDataFile(signature, data_dir);
    return settings;
}

void SaveStampSettings(const std::string& path, const StampSettings& settings) {
    RefuseFileBreaks(settings.signaturePath, "The signature file path");
    WriteTextLines(path, {std::to_string(settings.stampSizeIndex), std::to_string(settings.expiryIndex),
                          settings.signaturePath});
}

ConnectionSecurity SecurityOf(int security) {
    return security == kSecurityStartTls ? ConnectionSecurity::StartTls
           : security == kSecurityNone   ? ConnectionSecurity::None
                                         : ConnectionSecurity::Tls;
}

namespace {

// 1 to 65535 written plainly: nothing otherwise.
std::optional<std::uint16_t> PortNumber(std::string_view port) {
    if (port.empty() || port.size() > 5 || !IsDigits(port)) return std::nullopt;
    const int value = std::stoi(std::string(port));
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

ServerAddress ParseServer(std::string_view setting, int security) {
    ServerAddress address{std::string(setting), DefaultPort(SecurityOf(security))};
    // "[2001:db8::1]" or "[2001:db8::1]:995": the brackets set the address
    // apart from its port.
    if (setting.starts_with('[')) {
        const std::size_t close = setting.find(']');
        if (close == std::string_view::npos) return address;
        const std::string_view rest = setting.substr(close + 1);
        std::optional<std::uint16_t> port;
        if (!rest.empty() && (!rest.starts_with(':') || !(port = PortNumber(rest.substr(1))))) return address;
        address.host = std::string(setting.substr(1, close - 1));
        if (port) address.port = *port;
        return address;
    }
    const std::size_t colon = setting.rfind(':');
    // A bare IPv6 address ("::1") has no port: it needs the brackets for one.
    if (colon == std::string_view::npos || setting.find(':') != colon) return address;
    const std::optional<std::uint16_t> port = PortNumber(setting.substr(colon + 1));
    if (!port) return address;
    address.host = std::string(setting.substr(0, colon));
    address.port = *port;
    return address;
}

}  // namespace kestrova
