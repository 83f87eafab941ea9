// corvane-cli: the printer operations without a window, for scripts and
// production lines.

#include "KvCliInterrupt.h"
#include "KvCliLineRunner.h"
#include "KvCliOptions.h"
#include "KvCliOutput.h"
#include "KvCliPackage.h"
#include "KvCliPorts.h"
#include "KvCliReport.h"
#include "KvCliRunner.h"
#include "KvCliSearch.h"
#include "KvDiagnostics.h"
#include "KvPacketTrace.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

QtMessageHandler qtMessageHandler = nullptr;

// Trace messages keep their category as a prefix, whatever QT_MESSAGE_PATTERN
// says, so scripts can tell them from the messages on standard error.
void writeTraceMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const char* traceCategory = kvPacketTrace().categoryName();
    if (context.category == nullptr || std::strcmp(context.category, traceCategory) != 0) {
        qtMessageHandler(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", traceCategory, kvCliEncode(message).constData());
}

// Standard output carries only the results (the dump, search replies,
// ports, JSON objects): the channels' own messages go to standard error.
void writeChannelDiagnostic(KvDiagnostic, const char* text)
{
    std::fputs(text, stderr);
}

void setUpDiagnostics(bool trace)
{
    // Standard error carries the operator's messages; the engine's per-packet
    // debug messages stay off unless QT_LOGGING_RULES asks for them.
    if (!trace) {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        return;
    }
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ncorvane.packets.debug=true"));
    qtMessageHandler = qInstallMessageHandler(writeTraceMessage);
}

std::unique_ptr<KvCliReport> makeReport(const KvCliRequest& request, KvCliMessageWriter& messages,
                                        std::FILE* results)
{
    if (request.json)
        return std::make_unique<KvCliJsonReport>(results);
    return std::make_unique<KvCliPlainReport>(messages, results, request.quiet);
}

std::unique_ptr<KvCliLineReport> makeLineReport(const KvCliRequest& request, std::FILE* results)
{
    if (request.json)
        return std::make_unique<KvCliLineJsonReport>(results, request.command);
    if (request.quiet)
        return std::make_unique<KvCliLineQuietReport>(stderr);
    // The table redraws itself; trace messages between its rows would tear it.
    if (kvCliIsTerminal(stderr) && !request.trace)
        return std::make_unique<KvCliLineTableReport>(stderr);
    return std::make_unique<KvCliLinePrefixedReport>(stderr);
}

int usageError(const QString& error)
{
    std::fprintf(stderr, "corvane-cli: %s\nTry corvane-cli --help.\n", kvCliEncode(error).constData());
    return KvCliRunner::UsageError;
}

int runLine(KvCliRequest& request, std::FILE* results)
{
    const std::unique_ptr<KvCliLineReport> report = makeLineReport(request, results);
    KvCliLineRunner runner(request, *report);
    KvCliInterrupt interrupt([&runner] { runner.interrupt(); });
    const int status = runner.run();
    // A --targets file is read only now, where Ctrl-C reaches its wait.
    if (status == KvCliRunner::UsageError && !runner.usageError().isEmpty())
        return usageError(runner.usageError());
    return status;
}

int runRequest(KvCliRequest& request, KvCliReport& report)
{
    if (request.command == KvCliCommand::Ports)
        return kvCliPrintPorts(report);
    if (request.command == KvCliCommand::Search) {
        KvCliSearch search(request.searchTimeoutMs, report);
        KvCliInterrupt interrupt([&search] { search.interrupt(); });
        return search.run();
    }
    KvCliRunner runner(request, report);
    KvCliInterrupt interrupt([&runner] { runner.interrupt(); });
    return runner.run();
}

}  // namespace

int main(int argc, char** argv)
{
    kvCliCatchInterrupts();
    kvCliSurviveClosedOutput();
    kvCliUseUtf8Console();
    kvSetDiagnosticsHandler(writeChannelDiagnostic);
    std::FILE* results = stdout;
    QCoreApplication app(argc, argv);

    KvCliRequest request;
    QString error;
    const QStringList args = app.arguments();
    const KvCliParse parse = kvCliIsPackageCommand(args) ? kvCliParsePackageArguments(args, &request, &error)
                                                         : kvCliParseArguments(args, &request, &error);
    switch (parse) {
    case KvCliParse::Help:
        std::fputs(kvCliEncode(kvCliUsage()).constData(), results);
        return std::fflush(results) == 0 ? KvCliRunner::Done : KvCliRunner::Failed;
    case KvCliParse::Version:
        std::fputs("corvane-cli " CORVANE_VERSION "\n", results);
        return std::fflush(results) == 0 ? KvCliRunner::Done : KvCliRunner::Failed;
    case KvCliParse::UsageError:
        return usageError(error);
    case KvCliParse::Run:
        break;
    }
    if (request.command == KvCliCommand::PackageMake || request.command == KvCliCommand::PackageCheck)
        return kvCliRunPackageCommand(request, results);
    setUpDiagnostics(request.trace);
    if (request.outputToStandardOutput && !kvCliMakeBinary(results)) {
        std::fprintf(stderr, "corvane-cli: standard output cannot take raw bytes\n");
        return KvCliRunner::Failed;
    }
    if (request.lineMode)
        return runLine(request, results);

    // On a terminal progress rewrites its row, unless trace messages come between.
    KvCliMessageWriter messages(stderr, kvCliIsTerminal(stderr) && !request.trace);
    const std::unique_ptr<KvCliReport> report = makeReport(request, messages, results);
    return runRequest(request, *report);
}
