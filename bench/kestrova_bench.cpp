// Prints timings of the POP3 client and of a whole filter run against a local
// Dovecot server, beside the same jobs done by Python's poplib on the same
// mailbox. Rounds alternate between the two so that both see the same
// machine load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/app_state.h"
#include "filter/filter_run.h"
#include "net/tcpip.h"
#include "bench/sample_mailbox.h"
#include "tests/support/dovecot_server.h"

namespace {

using kestrova::test::DovecotServer;
using Clock = std::chrono::steady_clock;

using kestrova::bench::kMessages;
using kestrova::bench::kTrusted;
constexpr int kRounds = 7;

void Fill(DovecotServer& server) { kestrova::bench::FillMailbox(server, kMessages); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the poplib script, as a filter run when trusted texts are given, over
// POP3S when secure; its first output word is the seconds it took.
double RunPoplib(const DovecotServer& server, const std::string& trusted = "", bool secure = false) {
    const std::string command = "python3 " + std::string(KESTROVA_BENCH_DIR) + "/poplib_headers.py " +
                                (secure ? "--ssl localhost " + std::to_string(server.pop3sPort())
                                        : "127.0.0.1 " + std::to_string(server.port())) +
                                " " + server.user() + " " + server.password() + (trusted.empty() ? "" : " " + trusted);
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    char buffer[256] = {};
    if (std::fgets(buffer, sizeof buffer, pipe.get()) == nullptr) throw std::runtime_error("poplib_headers.py printed nothing");
    return std::strtod(buffer, nullptr) * 1000.0;
}

void Report(const std::string& title, const std::vector<double>& ours, const std::vector<double>& python) {
    const double a = Median(ours);
    const double b = Median(python);
    std::printf("%s\n  %d rounds each, medians:\n  kestrova  %9.1f ms\n  poplib    %9.1f ms\n"
                "  ratio kestrova / poplib: %.2f\n\n",
                title.c_str(), kRounds, a, b, a / b);
    std::fflush(stdout);
}

void HeaderBench(DovecotServer& server, bool secure) {
    Fill(server);
    std::vector<double> ours, python;
    for (int round = 0; round < kRounds; ++round) {
        kestrova::T_Pop3 pop;
        pop.Hostname = secure ? "localhost" : "127.0.0.1";
        pop.Port = secure ? server.pop3sPort() : server.port();
        pop.Security = secure ? kestrova::ConnectionSecurity::Tls : kestrova::ConnectionSecurity::None;
        pop.UserName = server.user();
        pop.Password = server.password();
        const auto start = Clock::now();
        pop.Login();
        pop.GetHeaders();
        pop.Logout();
        ours.push_back(MillisecondsSince(start));
        if (pop.Lines().size() != static_cast<std::size_t>(kMessages))
            throw std::runtime_error("header pass got " + std::to_string(pop.Lines().size()) + " lines");

        python.push_back(RunPoplib(server, "", secure));
    }
    Report(std::string(secure ? "POP3S header pass" : "Header pass") + " over " + std::to_string(kMessages) +
               " messages (Login, LIST, TOP n 1 each, QUIT)",
           ours, python);
}

void FilterBench(DovecotServer& server) {
    const std::filesystem::path dataDir =
        std::filesystem::temp_directory_path() / ("kestrova-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dataDir);

    std::vector<double> ours, python;
    for (int round = 0; round < kRounds; ++round) {
        Fill(server);
        kestrova::AppState state(kestrova::DataFiles::In(dataDir.string() + "/"));
        state.user.userId = server.user();
        state.user.password = server.password();
        state.user.popServer = server.address();
        state.user.operationMode = 0;
        state.user.security = kestrova::kSecurityNone;
        state.senderlist.add(kTrusted);
        const auto start = Clock::now();
        kestrova::ManualFilter(state);
        ours.push_back(MillisecondsSince(start));
        if (server.messageCount() != kMessages / 2 || state.deletedCount != kMessages / 2)
            throw std::runtime_error("filter run left " + std::to_string(server.messageCount()) + " messages, " +
                                     state.statusbar2);

        Fill(server);
        python.push_back(RunPoplib(server, kTrusted));
        if (server.messageCount() != kMessages / 2)
            throw std::runtime_error("poplib filter left " + std::to_string(server.messageCount()) + " messages");
    }
    std::filesystem::remove_all(dataDir);
    Report("Filter run over " + std::to_string(kMessages) + " messages, Normal mode, half rejected and deleted", ours,
           python);
}

}  // namespace

int main() {
    try {
        DovecotServer server;
        std::printf("Dovecot POP3 on 127.0.0.1:%u; Python timings exclude interpreter start-up.\n\n",
                    static_cast<unsigned>(server.port()));
        HeaderBench(server, false);
        {
            // Both clients trust the test server's CA, as a user's system trusts a provider's.
            const kestrova::test::TrustOnly trust(server.caFile());
            HeaderBench(server, true);
        }
        FilterBench(server);
    } catch (const std::exception& e) {
        std::cerr << "kestrova_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
