// SPDX-License-Identifier: GPL-3.0-or-later
// Prints timings of the POP3 client and of whole filter runs against a local
// Dovecot server, beside the same jobs done by Python on the same mailbox.
// Rounds alternate between the two sides so that both see the same machine
// load; on a busy machine the ratio is the figure to read, not the times.
// Each benchmark runs in a fresh process of its own, so the peak memory
// (resident set) printed after it is its own; the memory benchmarks run
// against generated mailboxes that would not fit a real one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/state/app_state.h"
#include "app/state/filter_commands.h"
#include "bench/generated_pop3.h"
#include "bench/latency_relay.h"
#include "bench/sample_mailbox.h"
#include "net/tcpip.h"
#include "tests/support/dovecot_server.h"

namespace {

using kestrova::test::DovecotServer;
using Clock = std::chrono::steady_clock;

using kestrova::bench::kMessages;
using kestrova::bench::kTrusted;
// Odd, so Median takes the true middle round: of 7 sorted values it returns index 3.
constexpr int kRounds = 7;
// poplib needs one round trip per message: about 20 s a round over the relay.
constexpr int kLatencyRounds = 3;
constexpr int kLatencyMessages = 1000;
// Each way; the round trip is twice this, 20 ms, as LatencyBench's report prints.
constexpr std::chrono::milliseconds kOneWay{10};
constexpr int kCacheRounds = 3;
constexpr int kCopyRounds = 5;

void Fill(DovecotServer& server, int count = kMessages) { kestrova::bench::FillMailbox(server, count); }

// Taken by value so the sort leaves the caller's round order alone, which Report needs to pair
// rounds. Of an even count it returns the upper of the two middle values: {1, 2, 3, 4} gives 3.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The figures of one side of a comparison, one per round.
struct Side {
    std::string name;
    std::vector<double> ms;
};

// Medians of both sides, their ratio, and the median of the ratios of the
// rounds (each round ran both sides under about the same load).
void Report(const std::string& title, const Side& a, const Side& b, const std::string& goal) {
    std::vector<double> ratios;
    // Round i of one side is paired with round i of the other, since both ran under the same load;
    // extra rounds of the longer side are left out.
    for (std::size_t i = 0; i < std::min(a.ms.size(), b.ms.size()); ++i) ratios.push_back(a.ms[i] / b.ms[i]);
    const double ma = Median(a.ms);
    const double mb = Median(b.ms);
    // The ratio is the first side over the second: 120 ms against 100 ms prints 1.20.
    std::printf("%s\n  %zu rounds each, alternating, medians:\n  %-16s %9.1f ms\n  %-16s %9.1f ms\n"
                "  %s / %s: %.2f (median of round ratios %.2f)%s\n\n",
                title.c_str(), a.ms.size(), a.name.c_str(), ma, b.name.c_str(), mb, a.name.c_str(), b.name.c_str(),
                ma / mb, Median(ratios), goal.empty() ? "" : ("; goal " + goal).c_str());
    std::fflush(stdout);
}

// Runs a Python script of this folder; its first output word is the seconds
// it took, its second a count that is checked against expected.
double RunScript(const std::string& script, const std::string& arguments, long expected) {
    // The script is found in the folder named by KESTROVA_BENCH_DIR and gets its arguments as one
    // space-separated string.
    const std::string command = "python3 " + std::string(KESTROVA_BENCH_DIR) + "/" + script + " " + arguments;
    // pclose as deleter closes the pipe and waits for Python on every way out, throws included.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    char buffer[256] = {};
    // Only the first line is read, at most 255 bytes of it.
    if (std::fgets(buffer, sizeof buffer, pipe.get()) == nullptr) throw std::runtime_error(script + " printed nothing");
    std::istringstream words(buffer);
    double seconds = 0;
    long count = -1;
    // A line that does not parse leaves count at -1, which fails the check below for any count
    // this file expects.
    words >> seconds >> count;
    if (count != expected)
        throw std::runtime_error(script + " counted " + std::to_string(count) + ", not " + std::to_string(expected));
    return seconds * 1000.0;
}

std::string Account(const std::string& host, std::uint16_t port, const DovecotServer& server) {
    return host + " " + std::to_string(port) + " " + server.user() + " " + server.password();
}

// Log in, (CAPA,) one TOP per message, QUIT; returns the milliseconds.
double KestrovaHeaderPass(const DovecotServer& server, std::uint16_t port, bool secure, bool pipelined,
                          int expected) {
    kestrova::T_Pop3 pop;
    pop.Hostname = secure ? "localhost" : "127.0.0.1";
    pop.Port = port;
    pop.Security = secure ? kestrova::ConnectionSecurity::Tls : kestrova::ConnectionSecurity::None;
    pop.UserName = server.user();
    pop.Password = server.password();
    // Timing starts before Login, so the login and QUIT are part of the figure.
    const auto start = Clock::now();
    pop.Login();
    if (pipelined) {
        pop.Capa();
        // A server without PIPELINING ends the benchmark rather than being timed as a pipelined
        // one.
        if (!pop.HasCapability("PIPELINING")) throw std::runtime_error("the server does not announce PIPELINING");
    }
    pop.GetHeaders();
    pop.Logout();
    const double ms = MillisecondsSince(start);
    // Checked after the clock stops: one line per message, and no pipelined run that failed.
    if (pop.Lines().size() != static_cast<std::size_t>(expected) || pop.LastRunPipelinedFailed())
        throw std::runtime_error("header pass got " + std::to_string(pop.Lines().size()) + " lines");
    return ms;
}

void HeaderBench(DovecotServer& server, bool secure) {
    Fill(server);
    Side ours{"kestrova", {}}, python{"poplib", {}};
    // Python gets --ssl and the POP3S port for the secure pass.
    const std::string account = secure ? "--ssl " + Account("localhost", server.pop3sPort(), server)
                                       : Account("127.0.0.1", server.port(), server);
    // Each round runs both clients back to back, so a change in machine load falls on both.
    for (int round = 0; round < kRounds; ++round) {
        ours.ms.push_back(
            KestrovaHeaderPass(server, secure ? server.pop3sPort() : server.port(), secure, false, kMessages));
        python.ms.push_back(RunScript("poplib_headers.py", account, kMessages));
    }
    Report(std::string(secure ? "POP3S header pass" : "Header pass") + " over " + std::to_string(kMessages) +
               " messages, one command at a time (Login, LIST, TOP n 1 each, QUIT)",
           ours, python, "");
}

void PipelinedBench(DovecotServer& server) {
    Fill(server);
    Side ours{"kestrova", {}}, raw{"raw_pipeline.py", {}};
    for (int round = 0; round < kRounds; ++round) {
        ours.ms.push_back(KestrovaHeaderPass(server, server.port(), false, true, kMessages));
        raw.ms.push_back(RunScript("raw_pipeline.py", Account("127.0.0.1", server.port(), server), kMessages));
    }
    // The goal reads kestrova's median at most 1.2 times the raw script's.
    Report("Pipelined header pass over " + std::to_string(kMessages) +
               " messages (Login, CAPA, every TOP n 1 pipelined, QUIT) vs one write of all TOPs",
           ours, raw, "at most 1.2");
}

void LatencyBench(DovecotServer& server) {
    Fill(server, kLatencyMessages);
    const kestrova::bench::LatencyRelay relay(server.port(), kOneWay);
    Side ours{"kestrova", {}}, python{"poplib", {}};
    for (int round = 0; round < kLatencyRounds; ++round) {
        ours.ms.push_back(KestrovaHeaderPass(server, relay.Port(), false, true, kLatencyMessages));
        python.ms.push_back(
            RunScript("poplib_headers.py", Account("127.0.0.1", relay.Port(), server), kLatencyMessages));
    }
    // Python is the first side here, so the ratio tells how many times slower poplib is: at one
    // round trip a message, 1000 messages take it about 20 000 ms, and a ratio of 20 puts kestrova
    // near 1000 ms.
    Report("Header pass over " + std::to_string(kLatencyMessages) + " messages with a " +
               std::to_string(2 * kOneWay.count()) + " ms round trip (kestrova pipelined; how many times faster)",
           python, ours, "at least 20");
}

// A data folder of its own for each use, gone afterwards.
class DataDir {
public:
    // The process id in the name keeps each benchmark process in its own folder; Reset clears
    // anything left under the same name.
    explicit DataDir(const std::string& name)
        : path_(std::filesystem::temp_directory_path() / ("kestrova-bench-" + name + "-" + std::to_string(::getpid()))) {
        Reset();
    }
    ~DataDir() {
        // The error_code form, so the destructor never throws.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    DataDir(const DataDir&) = delete;
    DataDir& operator=(const DataDir&) = delete;
    void Reset() {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    // With a trailing '/', as RunOnceOptions::dataDir also takes it.
    [[nodiscard]] std::string Folder() const { return path_.string() + "/"; }

private:
    std::filesystem::path path_;
};

// Settings of a run against the Dovecot server with no security and kTrusted added as a trusted
// sender; mode 0 runs as Normal and 1 as Read-only in the callers below.
kestrova::AppState RunState(const DovecotServer& server, const DataDir& dir, int mode, bool keepCopies) {
    kestrova::AppState state(kestrova::DataFiles::In(dir.Folder()));
    state.user.userId = server.user();
    state.user.password = server.password();
    state.user.popServer = server.address();
    state.user.operationMode = mode;
    state.user.keepCopies = keepCopies;
    state.user.security = kestrova::kSecurityNone;
    state.senderlist.add(kTrusted);
    return state;
}

// One filter run on the caller's thread; raises its error, if any.
kestrova::RunResult TimedRun(kestrova::AppState& state, double& ms) {
    kestrova::RunControl control;
    const auto start = Clock::now();
    // TakeSnapshot is inside the timing and ApplyRunResult outside, so saving the result is not
    // part of ms.
    kestrova::RunResult result = kestrova::RunFilter(kestrova::TakeSnapshot(state), control);
    ms = MillisecondsSince(start);
    kestrova::ApplyRunResult(state, result);
    return result;
}

void FilterBench(DovecotServer& server) {
    DataDir dir("filter");
    Side ours{"kestrova", {}}, python{"poplib", {}};
    for (int round = 0; round < kRounds; ++round) {
        // Refilled before each side, since both delete the rejected half.
        Fill(server);
        kestrova::AppState state = RunState(server, dir, 0, true);
        const auto start = Clock::now();
        kestrova::ManualFilter(state);
        ours.ms.push_back(MillisecondsSince(start));
        // Both the server's count and the app's deleted count must show half gone; the status line
        // in the message says why not.
        if (server.messageCount() != kMessages / 2 || state.deletedCount != kMessages / 2)
            throw std::runtime_error("filter run left " + std::to_string(server.messageCount()) + " messages, " +
                                     state.statusbar2);

        Fill(server);
        python.ms.push_back(
            RunScript("poplib_headers.py", Account("127.0.0.1", server.port(), server) + " " + kTrusted, kMessages / 2));
        if (server.messageCount() != kMessages / 2)
            throw std::runtime_error("poplib filter left " + std::to_string(server.messageCount()) + " messages");
    }
    Report("Filter run over " + std::to_string(kMessages) +
               " messages, Normal mode, half rejected and deleted (kestrova keeps a copy of each; poplib none)",
           ours, python, "");
}

// The header cache: a second Read-only run over the unchanged mailbox, with
// the data folder of the first, should send no TOP at all.
void CacheBench(DovecotServer& server) {
    // Filled once: Read-only runs leave the mailbox as it is, checked each round.
    Fill(server);
    DataDir dir("cache");
    Side second{"second run", {}}, first{"first run", {}};
    std::size_t firstTops = 0, secondTops = 0;
    for (int round = 0; round < kCacheRounds; ++round) {
        // A fresh folder each round, so the first run starts with no header cache and the second
        // finds the first's.
        dir.Reset();
        for (Side* side : {&first, &second}) {
            kestrova::AppState state = RunState(server, dir, 1, true);
            double ms = 0;
            const kestrova::RunResult result = TimedRun(state, ms);
            side->ms.push_back(ms);
            if (result.messageCount != static_cast<std::size_t>(kMessages) || result.deleted != 0)
                throw std::runtime_error("Read-only run listed " + std::to_string(result.messageCount) + " messages");
            std::size_t& tops = side == &first ? firstTops : secondTops;
            // Kept as the largest count over the rounds, so one round whose second run sends a TOP
            // shows up against the goal of 0.
            tops = std::max(tops, result.headersFetched);
        }
        // Read-only runs must leave every message on the server.
        if (server.messageCount() != kMessages) throw std::runtime_error("a Read-only run changed the mailbox");
    }
    std::printf("TOP commands of a Read-only run over %d unchanged messages (most in any round):\n"
                "  first run %zu, second run with the header cache %zu (goal 0)\n",
                kMessages, firstTops, secondTops);
    Report("Read-only run over the unchanged mailbox, second run vs first", second, first, "");
}

// What keeping a copy of each deleted message costs: Normal mode runs with
// copies on and off over the same mailbox, refilled before each run.
void CopiesBench(DovecotServer& server) {
    DataDir dir("copies");
    Side on{"copies on", {}}, off{"copies off", {}};
    for (int round = 0; round < kCopyRounds; ++round) {
        for (Side* side : {&on, &off}) {
            // Refilled and the folder emptied before every run, so both sides start from the same
            // mailbox and no header cache.
            Fill(server);
            dir.Reset();
            kestrova::AppState state = RunState(server, dir, 0, side == &on);
            double ms = 0;
            const kestrova::RunResult result = TimedRun(state, ms);
            side->ms.push_back(ms);
            // Copies only when on: one per deleted message, half the mailbox.
            const std::size_t copies = side == &on ? static_cast<std::size_t>(kMessages / 2) : 0;
            if (result.deleted != kMessages / 2 || result.copies != copies ||
                server.messageCount() != static_cast<std::size_t>(kMessages / 2))
                throw std::runtime_error("filter run deleted " + std::to_string(result.deleted) + " with " +
                                         std::to_string(result.copies) + " copies");
        }
    }
    Report("Filter run over " + std::to_string(kMessages) + " messages, Normal mode, " + std::to_string(kMessages / 2) +
               " deleted, copies kept before DELE or not",
           on, off, "");
    // Difference of medians over deleted messages: 900 ms on and 700 ms off with 1000 deleted
    // gives 0.200 ms.
    const double perMessage = (Median(on.ms) - Median(off.ms)) / (kMessages / 2);
    std::printf("  cost of a copy per deleted message: %.3f ms\n\n", perMessage);
    std::fflush(stdout);
}

// --- memory ---------------------------------------------------------------

kestrova::AppState GeneratedState(std::uint16_t port, const DataDir& dir) {
    kestrova::AppState state(kestrova::DataFiles::In(dir.Folder()));
    // The generated server takes any user and password.
    state.user.userId = "joe";
    state.user.password = "secret";
    state.user.popServer = "127.0.0.1:" + std::to_string(port);
    state.user.operationMode = 1;
    state.user.security = kestrova::kSecurityNone;
    return state;
}

// Read-only runs over a generated mailbox, the second from the first's
// header cache.
void GeneratedRuns(const kestrova::bench::GeneratedMailbox& mailbox, int runs, const std::string& title) {
    // One server and one folder for all runs, so run 2 reads the header cache run 1 wrote.
    const kestrova::bench::GeneratedPop3 server(mailbox);
    DataDir dir("memory");
    for (int run = 1; run <= runs; ++run) {
        kestrova::AppState state = GeneratedState(server.Port(), dir);
        double ms = 0;
        const kestrova::RunResult result = TimedRun(state, ms);
        // A short listing means the run failed; its error text goes into the message.
        if (result.messageCount != mailbox.messages) throw std::runtime_error(title + ": " + result.error);
        std::error_code ignored;
        std::printf("%s, run %d: %.0f ms, %zu headers read, %zu not judged, header cache %.1f MiB\n", title.c_str(),
                    run, ms, result.headersFetched, result.notJudged,
                    static_cast<double>(std::filesystem::file_size(state.files.headerCache, ignored)) / (1 << 20));
    }
}

void HugeHeadersBench() {
    // Just under 1 MiB, past 64 KiB, so each header is all To recipients folded over many lines.
    GeneratedRuns({200, 1024 * 1024 - 4096}, 2, "200 messages with headers just under 1 MiB");
}

// 20 000 messages of 1 KiB headers in one run: the cost lies in the count, not the size.
void LargeMailboxBench() { GeneratedRuns({20000, 1024}, 1, "A mailbox of 20 000 messages"); }

// LIST and UIDL alone, no filter run, over a million generated messages.
void LongListingBench() {
    const kestrova::bench::GeneratedPop3 server({1'000'000, 1024});
    kestrova::T_Pop3 pop;
    pop.Hostname = "127.0.0.1";
    pop.Port = server.Port();
    pop.UserName = "joe";
    pop.Password = "secret";
    const auto start = Clock::now();
    pop.Login();
    pop.Capa();
    pop.ListUidls();
    const std::size_t listed = pop.Messages().size();
    // The last message must carry a UIDL, else the listing counts as short.
    const bool uids = listed > 0 && !pop.Messages().back().uidl.empty();
    pop.Logout();
    if (listed != 1'000'000 || !uids) throw std::runtime_error("the listing came back short");
    std::printf("LIST and UIDL of 1 000 000 messages: %.0f ms\n", MillisecondsSince(start));
}

struct Bench {
    const char* name;
    std::function<void()> run;
    const char* memoryGoal;  // empty when the issue sets none
};

// With a Dovecot server of its own.
std::function<void()> WithDovecot(const std::function<void(DovecotServer&)>& bench) {
    // The server is made inside the returned function, so it starts and stops in the process that
    // runs the benchmark, not in the parent.
    return [bench] {
        DovecotServer server;
        bench(server);
    };
}

const std::vector<Bench>& Benches() {
    // Built on first use; its order is the order main runs them in, and --only looks names up
    // here.
    static const std::vector<Bench> benches = {
        {"header", WithDovecot([](DovecotServer& server) { HeaderBench(server, false); }), ""},
        {"pop3s", WithDovecot([](DovecotServer& server) {
             // Both clients trust the test server's CA, as a user's system trusts a provider's.
             const kestrova::test::TrustOnly trust(server.caFile());
             // trust lives until HeaderBench returns, so the whole pass runs under it.
             HeaderBench(server, true);
         }), ""},
        {"pipelined", WithDovecot(PipelinedBench), ""},
        {"latency", WithDovecot(LatencyBench), ""},
        {"filter", WithDovecot(FilterBench), ""},
        {"cache", WithDovecot(CacheBench), ""},
        {"copies", WithDovecot(CopiesBench), ""},
        {"huge-headers", HugeHeadersBench, "under 300 MiB"},
        {"large-mailbox", LargeMailboxBench, "under 150 MiB"},
        {"long-listing", LongListingBench, "under 100 MiB"},
    };
    return benches;
}

// Runs one benchmark in a fresh process; its peak resident set in MiB.
double RunAlone(const char* name) {
    // Flushed before fork so the parent's lines come out before the child's.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // Re-executes this program with --only, so the child starts from a fresh image and its
        // peak resident set is the benchmark's alone; 127 marks a failed exec.
        const char* argv[] = {"kestrova_bench", "--only", name, nullptr};
        ::execv("/proc/self/exe", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the child's own rusage; a signal or any nonzero exit, 127 included, fails the
    // whole run.
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(std::string("benchmark ") + name + " failed");
    // ru_maxrss 204800 KiB prints as 200.0 MiB.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // reported in KiB
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        // The child's mode: one benchmark by name in this process; an unknown name exits 1, which
        // the parent reports.
        if (argc == 3 && std::string(argv[1]) == "--only") {
            for (const Bench& bench : Benches()) {
                if (bench.name == std::string(argv[2])) {
                    // A throw out of run reaches the catch below and exits 1 instead.
                    bench.run();
                    return 0;
                }
            }
            throw std::runtime_error(std::string("no benchmark ") + argv[2]);
        }
        std::printf("Against local servers on 127.0.0.1; Python timings exclude interpreter start-up.\n\n");
        for (const Bench& bench : Benches()) {
            const double peak = RunAlone(bench.name);
            // The goal is added only when memoryGoal is not empty.
            std::printf("  [%s] peak memory (resident set): %.1f MiB%s%s\n\n", bench.name, peak,
                        bench.memoryGoal[0] != '\0' ? "; goal " : "", bench.memoryGoal);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::cerr << "kestrova_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
