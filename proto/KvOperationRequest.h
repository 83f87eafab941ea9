#pragma once
// One printer operation as one value: what to do, on which port, with which
// protocol settings and which operation's own parameters. A network
// printer's record may carry its name as typed; the worker looks it up.

#include "KvOperationOutcome.h"
#include "KvRecords.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>

// What an apply does once its printer has said what it is.
struct KvApplyDecision {
    enum class Action { Write, Unchanged, Refuse };
    Action action = Action::Write;
    KvOutcomeStage stage = KvOutcomeStage::None;  // Refuse: model, requires or downgrade
    QString reason;  // Unchanged and Refuse: in the operator's words
};

// Whether the printer came back from the image's restart running it.
struct KvApplyConfirmation {
    bool confirmed = false;
    QString reason;  // why not
};

// An apply's own parameters: the image is the update's file, the fonts the
// font list. The engine knows nothing of packages: the two judgements are
// the caller's, made on the worker thread (so they only read what they
// captured).
struct KvApplyParameters {
    std::function<KvApplyDecision(const QString& identification)> decide;
    std::function<KvApplyConfirmation(const QString& before, const QString& after)> confirm;
    // The SHA-256 (lower-case hexadecimal) each file must still have when
    // it is read to be sent: the image first, then the fonts in order.
    QStringList expectedSha256;
    QString packageName;
    QString packageVersion;
    bool checkOnly = false;    // identify and decide, write nothing
    bool verifyFonts = false;  // read every font back and compare
    uint16_t readCmd = 0x2C;   // the read command of that read-back
    uint32_t restartTimeoutMs = 60000;
};

struct KvOperationRequest {
    KvOperation operation = KvOperation::Test;
    KvIOPortConfiguration port;
    KvProtoParameters proto;
    KvReadFlashParameters read = {0x2C, 0, 0};
    KvUpdateProgramParameters update;
    QList<KvDownloadFontParameters> fonts;
    KvApplyParameters apply;
    // Asks the printer its identification once the port is open, before the
    // operation, in the same session: nobody else can reach the printer
    // between the two.
    bool identifyFirst = false;

    KvOperationRequest();
};
Q_DECLARE_METATYPE(KvOperationRequest)
