// corvane-cli: the printer operations without a window, for scripts and
// production lines.

#include "KvCliInterrupt.h"
#include "KvCliOptions.h"
#include "KvCliOutput.h"
#include "KvCliPorts.h"
#include "KvCliRunner.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Standard error carries the operator's messages; the engine's per-packet
    // traces stay off unless QT_LOGGING_RULES asks for them.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    KvCliRequest request;
    QString error;
    switch (kvCliParseArguments(app.arguments(), &request, &error)) {
    case KvCliParse::Help:
        std::fputs(qPrintable(kvCliUsage()), stdout);
        return KvCliRunner::Done;
    case KvCliParse::UsageError:
        std::fprintf(stderr, "corvane-cli: %s\nTry corvane-cli --help.\n", qPrintable(error));
        return KvCliRunner::UsageError;
    case KvCliParse::ListPorts:
        return kvCliPrintPorts(stdout) ? KvCliRunner::Done : KvCliRunner::Failed;
    case KvCliParse::Run:
        break;
    }
    if (!kvCliResolveAddress(&request, &error)) {
        std::fprintf(stderr, "corvane-cli: %s\n", qPrintable(error));
        return KvCliRunner::Failed;
    }

    KvCliMessageWriter messages(stderr, kvCliIsTerminal(stderr));
    KvCliRunner runner(request, messages, stdout);
    KvCliInterrupt interrupt([&runner] { runner.interrupt(); });
    return runner.run();
}
