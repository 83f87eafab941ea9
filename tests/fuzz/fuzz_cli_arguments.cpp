// corvane-cli's command line as a script may write it.
// Checks:
//  - any arguments are taken without harm, and the same arguments give the
//    same answer twice;
//  - a refused line says why in the command line's own words, never in
//    QCommandLineParser's ("Unknown option 'x'.");
//  - a line taken for one printer names its port; search and ports are
//    never line runs.
//
// Input: the arguments after the program's name, one per text row.
#include "KvCliOptions.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

KvCliParse parse(const QStringList& args, KvCliRequest* request, QString* error)
{
    return kvCliParseArguments(QStringList{QStringLiteral("corvane-cli")} + args, request, error);
}

bool isPrinterCommand(KvCliCommand command)
{
    return command != KvCliCommand::Search && command != KvCliCommand::Ports;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QStringList args = text.split(QLatin1Char('\n'));
    KvCliRequest request;
    QString error;
    const KvCliParse result = parse(args, &request, &error);
    KvCliRequest again;
    QString secondError;
    if (parse(args, &again, &secondError) != result || secondError != error)
        std::abort();
    if (result == KvCliParse::UsageError) {
        if (error.isEmpty() || error.startsWith(QLatin1String("Unknown option"))
            || error.startsWith(QLatin1String("Missing value")) || error.startsWith(QLatin1String("Unexpected value")))
            std::abort();
        return 0;
    }
    if (result != KvCliParse::Run)
        return 0;
    if (!isPrinterCommand(request.command) && request.lineMode)
        std::abort();
    if (isPrinterCommand(request.command) && !request.lineMode && request.targets.size() != 1)
        std::abort();
    return 0;
}
