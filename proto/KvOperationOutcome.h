#pragma once
// How one printer operation ended, reported once per operation beside the
// operation's messages. The fronts decide exit statuses, final lines and JSON
// results from this record alone, never from the message texts.

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <cstdint>

// Apply: a firmware package's image and fonts, written only where the
// printer's identification says they belong, and checked afterwards.
enum class KvOperation { Test, Boot, Read, Update, Fonts, Apply };

// NotRun: one of many operations that a cancel stopped before it began.
// Refused: a package that the printer is not for, or not ready for;
// nothing was written.
enum class KvOutcomeResult { Succeeded, Failed, Cancelled, NotRun, Refused };

// Where the operation was when it ended; None after a success.
enum class KvOutcomeStage {
    None,
    Request,     // the request itself was refused before anything was sent
    File,        // reading the image or font files
    Open,        // opening the port, resolving the printer's name
    Exchange,    // the identification or boot exchange of test and boot
    RateSwitch,  // switching the printer and the port up to the transfer rate
    Start,       // the update's start request
    Transfer,    // the windows of a read, an image or a font file
    Finish,      // the update's finish request
    Output,      // delivering a finished read: its file or standard output
    // An apply's own steps.
    Identify,   // the printer did not say what it is
    Model,      // it is no model the package is for
    Requires,   // it runs a version older than the package needs
    Downgrade,  // it runs a version newer than the package's
    Confirm,    // after the image's restart it did not come back running it
    Verify,     // a font read back differs from its file
};

// What an apply found and did, beside the outcome's result.
struct KvApplyResult {
    QString packageName;
    QString packageVersion;
    // A check that wrote nothing on purpose: "write", "unchanged" or
    // "refused", what the apply would do; empty for an apply itself.
    QString plan;
    // The identification after the image's restart; empty without one.
    QString printerAfter;
    // From the image's finish to the look at the printer that found it
    // back; -1 without such a wait.
    qint64 restartWaitMs = -1;
    bool changed = false;   // something was written to the printer
    bool verified = false;  // and everything written was checked to be there
    // Fonts written without a read-back: the operator hears so.
    bool fontsUnverified = false;
};

struct KvOperationOutcome {
    KvOperation operation = KvOperation::Test;
    KvOutcomeResult result = KvOutcomeResult::Failed;
    KvOutcomeStage stage = KvOutcomeStage::None;
    // Bytes of the transfer that ran last when it ended (done of total).
    quint32 done = 0;
    quint32 total = 0;
    // Why it failed, in plain words; empty after a success.
    QString reason;
    // The port as the request named it, for "Open Port Failed NAME: REASON".
    QString port;
    // What went wrong beside a success ("finish request not acknowledged").
    QStringList warnings;
    // The printer's identification text, when the operation asked for it.
    QString printer;
    // The image or font files the operation read to send, in order, with
    // the SHA-256 of each as read (hexadecimal).
    QStringList files;
    QStringList fileSha256;
    KvApplyResult apply;  // an apply's; empty for every other operation

    bool succeeded() const { return result == KvOutcomeResult::Succeeded; }
    bool hasTransferPosition() const { return stage == KvOutcomeStage::Transfer && total != 0; }
};
Q_DECLARE_METATYPE(KvOperationOutcome)

// Stable names for scripts: "test", "succeeded", "transfer", ...
QString kvOperationName(KvOperation operation);
QString kvOutcomeResultName(KvOutcomeResult result);
QString kvOutcomeStageName(KvOutcomeStage stage);

// How a record names an outcome in JSON. The fields are the same wherever
// an outcome is written; only what scripts already read differs.
struct KvOutcomeJsonStyle {
    const char* resultKey;  // corvane-cli's result says "outcome", the operation log "result"
    bool transferPosition;  // transfer_done and transfer_total, once a transfer had a size
};
constexpr KvOutcomeJsonStyle kvCliResultStyle{"outcome", true};
constexpr KvOutcomeJsonStyle kvOperationLogStyle{"result", false};

// Puts the outcome's result, stage and reason (each only when there is
// one), transfer position and warnings into object; for an apply also its
// package, the identification before and after, whether anything changed
// and whether it was verified (and a check's plan).
void kvInsertOutcomeFields(QJsonObject* object, const KvOperationOutcome& outcome, const KvOutcomeJsonStyle& style);

// "37.50%": the position of a transfer, as the percentage messages show it.
QString kvOutcomePercentText(const KvOperationOutcome& outcome);

// The line a front shows after an operation that did not succeed, or after a
// success with warnings: "Update Failed at 37.50%: no valid reply after 20
// attempts", "Read Cancelled at 12.50%", "Warning: finish request not
// acknowledged".
// Empty after a plain success, whose last specified message says it all;
// an apply's success says which of its kinds it was ("Package Verified: ...").
QStringList kvOutcomeLines(const KvOperationOutcome& outcome);

void kvRegisterOutcomeMetaType();
