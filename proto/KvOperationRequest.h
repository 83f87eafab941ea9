#pragma once
// One printer operation as one value: what to do, on which port, with which
// protocol settings and which operation's own parameters. A network
// printer's record may carry its name as typed; the worker looks it up.

#include "KvOperationOutcome.h"
#include "KvRecords.h"

#include <QList>
#include <QMetaType>

struct KvOperationRequest {
    KvOperation operation = KvOperation::Test;
    KvIOPortConfiguration port;
    KvProtoParameters proto;
    KvReadFlashParameters read = {0x2C, 0, 0};
    KvUpdateProgramParameters update;
    QList<KvDownloadFontParameters> fonts;
    // Asks the printer its identification once the port is open, before the
    // operation, in the same session: nobody else can reach the printer
    // between the two.
    bool identifyFirst = false;

    KvOperationRequest();
};
Q_DECLARE_METATYPE(KvOperationRequest)
