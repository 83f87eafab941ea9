#pragma once
// The command line of corvane-cli,
//   corvane-cli PORT [PROTOCOL] COMMAND [ARGS]
//   corvane-cli search [--timeout MS]
//   corvane-cli ports
//   corvane-cli package make|check ...
// turned into the records a WorkObject operation takes, with the same
// defaults and clamping as the window's port and protocol panel.

#include "KvTarget.h"
#include "KvPackage.h"
#include "KvOperationOutcome.h"
#include "KvRecords.h"
#include "KvRequestDefaults.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

enum class KvCliCommand { Test, Boot, Read, Update, Fonts, Apply, Search, Ports, PackageMake, PackageCheck };

// The window's search time, also the command line's default.
constexpr uint32_t kCliSearchTimeoutMs = 3000;

struct KvCliRequest {
    KvCliCommand command = KvCliCommand::Test;
    KvProtoParameters proto;
    KvReadFlashParameters read = {0x2C, 0, 0};
    QString outputFile;          // read -o: raw bytes here instead of the dump
    bool outputToStandardOutput = false;  // read -o -: the raw bytes on standard output
    KvUpdateProgramParameters update;
    QList<KvDownloadFontParameters> fonts;
    // apply: the package, read and every file checked while the command
    // line was read; package make and package check: the manifest's path.
    QString manifest;
    std::shared_ptr<const KvPackage> package;
    KvApplySettings apply;
    KvPackageDraft packageDraft;  // package make
    uint32_t searchTimeoutMs = kCliSearchTimeoutMs;
    bool json = false;   // --json: JSON objects on standard output
    bool trace = false;  // --trace: the packet trace on standard error
    bool quiet = false;  // --quiet: only a failure's final message and the errors
    QString logFile;     // --log: the operation's record appended here

    // The printers: one without line mode; with it many at once, each with
    // its own result. Each printer's port and protocol record are made from
    // its target, startBaud and protocol when it runs.
    bool lineMode = false;
    QList<KvTarget> targets;  // named ones; --found adds what answers
    // --targets: read once the run can be cancelled (a FIFO may wait for
    // its writer), then added to targets by kvCliAddTargetsText().
    QString targetsFile;
    bool found = false;           // --found: the search's printers as well
    int jobs = 0;                 // --jobs; 0: the run's default
    int retryFailed = 0;
    bool identify = true;  // --no-identify clears it
    int32_t startBaud = 9600;
    KvProtocolChoices protocol;
};

// The word scripts see for a command ("read").
QString kvCliCommandName(KvCliCommand command);
// The engine operation a printer command runs (Test for search and ports,
// which run none).
KvOperation kvCliOperation(KvCliCommand command);

enum class KvCliParse { Run, Help, Version, UsageError };

// args: the whole command line, program name first. The options are read by
// QCommandLineParser from the same table that kvCliUsage() prints.
KvCliParse kvCliParseArguments(const QStringList& args, KvCliRequest* request, QString* error);
QString kvCliUsage();


// A line run's --targets file, its bytes read: its printers after the
// named ones, then the checks that need every printer (none at all, the
// same printer twice, packets too large for a network printer). False with
// the usage error.
bool kvCliAddTargetsText(KvCliRequest* request, const QByteArray& text, QString* error);

