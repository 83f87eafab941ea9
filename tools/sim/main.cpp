// corvane-printer-sim: a printer of the Corvane packet protocol in a process,
// for tests, benchmarks and for trying Corvane without hardware.

#include "KvSimLine.h"
#include "KvSimLink.h"
#include "KvSimLog.h"
#include "KvSimOptions.h"
#include "KvSimPrinter.h"
#include "KvSimRunner.h"
#include "KvSimTransport.h"

#include <QStringList>

#include <cstdio>

namespace {

// Search queries are answered on a thread of their own, beside the printer
// protocol, until the responder is destroyed.
bool startDiscovery(const KvSimDiscoveryOptions& options, KvSimDiscoveryResponder* responder)
{
    responder->name = options.name.toStdString();
    responder->mac = options.mac;
    if (!responder->open("0.0.0.0") || !responder->start()) {
        std::fprintf(stderr, "corvane-printer-sim: cannot listen on UDP port %u for search queries\n",
                     KvSimDiscoveryResponder::kPort);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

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
    KvSimLog log;
    if (!options.logPath.isEmpty() && !log.open(options.logPath)) {
        std::fprintf(stderr, "corvane-printer-sim: cannot write the log %s\n", qPrintable(options.logPath));
        return 2;
    }

    // Before the socket exists, so a stop right after "listening" is not lost.
    kvSimInstallStopHandlers();
    std::unique_ptr<KvSimTransport> transport = options.line.linkPath.isEmpty()
        ? kvSimOpenUdpTransport(options.udpIp, options.udpPort, &error)
        : kvSimOpenPtyTransport(options.line, log, &error);
    if (!transport) {
        std::fprintf(stderr, "corvane-printer-sim: %s\n", qPrintable(error));
        return 1;
    }
    KvSimDiscoveryResponder discovery;
    if (options.discovery.enabled && !startDiscovery(options.discovery, &discovery))
        return 1;
    log.event("seed", QByteArray::number(options.faults.seed));
    KvSimPrinter printer(options.printer, log, KvSimPrinter::Clock::now());
    KvSimLink link(options.faults, log);

    std::printf("listening %s\n", qPrintable(transport->address()));
    std::fflush(stdout);
    return KvSimRunner(printer, link, *transport).run();
}
