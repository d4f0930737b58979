// SPDX-License-Identifier: GPL-3.0-or-later
// A local Dovecot POP3 server with a small sample mailbox for trying the
// program out. Prints "port=", "user=" and "password=" lines on stdout, then
// runs until stdin closes or SIGINT/SIGTERM arrives, and stops Dovecot.
// scripts/demo.sh writes the trusted lists and the stamp that match these
// messages; keep the two in step.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "tests/support/dovecot_server.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

std::string Mail(const std::string& from, const std::string& to, const std::string& subject,
                 const std::string& extra, const std::string& body) {
    return "From: " + from + "\nTo: " + to + "\n" + extra + "Subject: " + subject +
           "\nDate: Sat, 12 Dec 2026 09:30:00 +0000\n\n" + body + "\n";
}

void FillSampleMailbox(kestrova::test::DovecotServer& server) {
    const std::string me = "Demo User <demo@example.net>";
    // Trusted senders (sender.lst).
    server.addMessage(Mail("Alice Example <alice@friends.example>", me, "Lunch on Friday?", "",
                           "Shall we meet at noon?"));
    server.addMessage(Mail("Bob <bob@work.example>", me, "Minutes of the weekly meeting", "",
                           "The minutes are attached."));
    // Unknown senders.
    server.addMessage(Mail("Prize Office <winner@lottery.example>", me, "You have WON 1,000,000!", "",
                           "Send your bank details to claim it."));
    // Through a trusted mailing list (maillist.lst).
    server.addMessage(Mail("Carol <carol@elsewhere.example>", "hiking@lists.example.org", "Trail map for Sunday",
                           "Sender: hiking-owner@lists.example.org\n", "The map is on the list's web page."));
    // A stranger who carries a stamp (stamp.lst) in the subject.
    server.addMessage(Mail("Dave Newcomer <dave@newcomer.example>", me,
                           "Question about your article [Kq7wZp3x 12/31/2099]", "",
                           "Your signature said to quote this stamp."));
    server.addMessage(Mail("Pharmacy <sales@cheap-pills.example>", me, "Cheap pills, no prescription", "",
                           "Best prices."));
    // Replies go to a trusted sender.
    server.addMessage(Mail("Newsletter <no-reply@shop.example>", me, "Your order has shipped",
                           "Reply-To: alice@friends.example\n", "Tracking number 12345."));
    server.addMessage(Mail("\"Security Team\" <alert@phish.example>", me, "Urgent: verify your account", "",
                           "Click the link within 24 hours."));
}

// Waits for the end of stdin or a stop signal.
void WaitForStop() {
    char buffer[256];
    while (stopRequested == 0) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&in, 1, 200);
        if (ready < 0 && errno != EINTR) return;
        if (ready > 0) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0 && !(n < 0 && errno == EINTR)) return;
        }
    }
}

}  // namespace

int main() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    try {
        kestrova::test::DovecotServer server;
        FillSampleMailbox(server);
        std::cout << "port=" << server.port() << "\nuser=" << server.user() << "\npassword=" << server.password()
                  << std::endl;
        std::cerr << "Demo POP3 server on " << server.address() << " (user " << server.user()
                  << "); close stdin or press Ctrl-C to stop it." << std::endl;
        WaitForStop();
        std::cerr << "Stopping the demo POP3 server." << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "kestrova_demo_server: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
