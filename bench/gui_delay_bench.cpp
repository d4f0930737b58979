// SPDX-License-Identifier: GPL-3.0-or-later
// How long the window's event loop waits while a filter run goes on: a
// 2000-message Read-only run through a relay that adds a 20 ms round trip,
// with a 5 ms timer on the window's thread whose longest gap is the figure.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sys/resource.h>
#include <unistd.h>

#include "app/pop_main.h"
#include "bench/latency_relay.h"
#include "bench/sample_mailbox.h"
#include "tests/support/dovecot_server.h"

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    try {
        kestrova::test::DovecotServer server;
        kestrova::bench::FillMailbox(server, kestrova::bench::kMessages);
        kestrova::bench::LatencyRelay relay(server.port(), std::chrono::milliseconds(10));

        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("kestrova-gui-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // Read-only, so the mailbox stays as it is; no security (line 6: 2).
        std::ofstream(dir / "userinfo.cfg") << server.user() << "\r\n"
                                            << server.password() << "\r\n127.0.0.1:" << relay.Port()
                                            << "\r\n3\r\n1\r\n2\r\n";

        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        clock.start();
        ticker.start(5);
        kestrova::Tmainform form(kestrova::MainformOptions{dir.string() + "/", false, [] {}});
        last = clock.elapsed();  // the window's making is no wait of the run's
        while (form.filterRunning()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const qint64 total = clock.elapsed();
        std::printf("Window event loop during a %d-message Read-only run, 20 ms round trip:\n"
                    "  run %lld ms, longest wait between 5 ms ticks %lld ms (goal: at most 50 ms)\n"
                    "  status after the run: %s\n",
                    kestrova::bench::kMessages, static_cast<long long>(total), static_cast<long long>(longest),
                    form.state().statusbar2.c_str());
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        std::printf("  [window] peak memory (resident set): %.1f MiB\n\n", static_cast<double>(usage.ru_maxrss) / 1024);
        std::filesystem::remove_all(dir);
    } catch (const std::exception& e) {
        std::cerr << "kestrova_gui_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
