// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/mail_news.h"

#include <chrono>
#include <ctime>

#include "net/ip_misc.h"

namespace kestrova {

namespace {

// Seconds from 1 January 1970 on the local clock, rounded half to even.
long long LocalEpochSeconds() {
    // The local offset is added to UTC milliseconds, so the count runs from 1970 on the local
    // clock rather than UTC.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() + local.tm_gmtoff * 1000LL;
    long long whole = ms / 1000;
    const long long rest = ms % 1000;
    // Half to even: 1500 ms gives 2, 2500 ms gives 2, and 2501 ms gives 3.
    if (rest > 500 || (rest == 500 && whole % 2 != 0)) ++whole;
    return whole;
}

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace

void T_MailNews::BuildMessage() {
    using Position = std::vector<std::string>::difference_type;
    const auto at = [this](Position index) { return MessageLines.begin() + index; };
    // Sender is appended to the end before the other lines go in at positions 1 to 3. The result
    // is From, Message-ID, Date, Subject, any lines already in MessageLines, then Sender,
    // References, Reply-To and the Header lines.
    MessageLines.insert(at(0), "From: " + From);
    if (!Sender.empty()) MessageLines.push_back("Sender: " + Sender);
    // The id joins the local epoch seconds and the host name, so two messages built within the
    // same second on one host share an id.
    MessageLines.insert(at(1), "Message-ID: <" + std::to_string(LocalEpochSeconds()) + "@" + LocalHostName() + ">");
    MessageLines.insert(at(2), "Date: " + DateText(LocalNow()));
    MessageLines.insert(at(3), "Subject: " + Subject);
    if (!References.empty()) MessageLines.push_back("References: " + References);
    if (!ReplyTo.empty()) MessageLines.push_back("Reply-To: " + ReplyTo);
    MessageLines.insert(MessageLines.end(), Header.begin(), Header.end());
    // The empty line separates the header from the body.
    MessageLines.emplace_back();
    MessageLines.insert(MessageLines.end(), Body.begin(), Body.end());
}

}  // namespace kestrova
