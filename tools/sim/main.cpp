// corvane-printer-sim: a printer of the Corvane packet protocol in a process,
// for tests, benchmarks and for trying Corvane without hardware; with
// --count, several independent printers in one process.

#include "KvSimSerial.h"
#include "KvSimLink.h"
#include "KvSimLog.h"
#include "KvSimOptions.h"
#include "KvSimPrinter.h"
#include "KvSimRunner.h"
#include "KvSimSystem.h"
#include "KvSimTransport.h"

#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

// One printer of the process and everything it owns. The log outlives the
// transport, which writes to it.
struct SimulatedPrinter {
    KvSimOptions options;
    KvSimLog log;
    std::unique_ptr<KvSimTransport> transport;
    std::unique_ptr<KvSimPrinter> printer;
    std::unique_ptr<KvSimLink> link;
};

// Opens the printer's log and its transport; the exit status on failure
// (2: the log cannot be written, 1: the transport cannot be opened), 0 when
// both are open.
int openPrinter(SimulatedPrinter& sim)
{
    const KvSimOptions& options = sim.options;
    if (!options.logPath.isEmpty() && !sim.log.open(options.logPath)) {
        std::fprintf(stderr, "corvane-printer-sim: cannot write the log %s\n", qPrintable(options.logPath));
        return 2;
    }
    QString error;
    sim.transport = options.serial.linkPath.isEmpty()
        ? kvSimOpenUdpTransport(options.udpIp, options.udpPort, &error)
        : kvSimOpenPtyTransport(options.serial, sim.log, &error);
    if (!sim.transport) {
        std::fprintf(stderr, "corvane-printer-sim: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

void powerOn(SimulatedPrinter& sim)
{
    sim.log.event("seed", QByteArray::number(sim.options.faults.seed));
    sim.printer = std::make_unique<KvSimPrinter>(sim.options.printer, sim.log, KvSimPrinter::Clock::now());
    sim.link = std::make_unique<KvSimLink>(sim.options.faults, sim.log);
}

// Search queries are answered on a thread of their own, beside the printer
// protocol, until the responder is destroyed: one reply per printer.
bool startDiscovery(const std::vector<std::unique_ptr<SimulatedPrinter>>& sims, KvSimDiscoveryResponder* responder)
{
    for (const auto& sim : sims)
        responder->printers.push_back({sim->options.discovery.name.toStdString(), sim->options.discovery.mac});
    if (!responder->open("0.0.0.0") || !responder->start()) {
        std::fprintf(stderr, "corvane-printer-sim: cannot listen on UDP port %u for search queries\n",
                     KvSimDiscoveryResponder::kPort);
        return false;
    }
    return true;
}

int serve(SimulatedPrinter& sim, int number)
{
    return KvSimRunner(*sim.printer, *sim.link, *sim.transport, number).run();
}

// Every printer on a thread of its own until the stop request; 1 when any
// of them failed. A single printer is served on the main thread.
int serveAll(std::vector<std::unique_ptr<SimulatedPrinter>>& sims)
{
    if (sims.size() == 1)
        return serve(*sims.front(), 0);
    std::vector<int> statuses(sims.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < sims.size(); ++i)
        threads.emplace_back([&sims, &statuses, i] { statuses[i] = serve(*sims[i], static_cast<int>(i)); });
    int status = 0;
    for (size_t i = 0; i < threads.size(); ++i) {
        threads[i].join();
        status = std::max(status, statuses[i]);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    const QStringList args = kvSimArguments(argc, argv);

    KvSimOptions options;
    QString error;
    if (!kvSimParseOptions(args, &options, &error)) {
        std::fprintf(stderr, "corvane-printer-sim: %s\nTry corvane-printer-sim --help.\n", qPrintable(error));
        return 2;
    }
    if (options.help) {
        std::fputs(qPrintable(kvSimUsage()), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("corvane-printer-sim " CORVANE_VERSION);
        return 0;
    }

    // Before the sockets exist, so a stop right after "listening" is not lost.
    kvSimInstallStopHandlers(options.count);
    std::vector<std::unique_ptr<SimulatedPrinter>> sims;
    for (int i = 0; i < options.count; ++i) {
        sims.push_back(std::make_unique<SimulatedPrinter>());
        sims.back()->options = kvSimPrinterOptions(options, i);
        if (const int status = openPrinter(*sims.back()))
            return status;
    }
    KvSimDiscoveryResponder discovery;
    if (options.discovery.enabled && !startDiscovery(sims, &discovery))
        return 1;
    for (auto& sim : sims)
        powerOn(*sim);

    // Only once every printer listens: a script that has read N lines may
    // talk to any of them.
    for (const auto& sim : sims)
        std::printf("listening %s\n", qPrintable(sim->transport->address()));
    std::fflush(stdout);
    return serveAll(sims);
}
