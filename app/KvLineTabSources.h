#pragma once
// What the Line tab asks the window's other parts for, each when a button
// needs it, so it is always the form as it stands: the port panel for the
// printers its search found, the Font tab for its list, the form for the rest
// of a job. All of them outlive the tab.

#include "KvLineRun.h"
#include "KvTarget.h"

#include <QList>
#include <QString>

class KvFoundPrinterSource {
public:
    // The printers the last search put in the address list, each once.
    virtual QList<KvTarget> foundPrinterTargets() const = 0;

protected:
    ~KvFoundPrinterSource() = default;
};

class KvFontSource {
public:
    // The fonts to send, with paths the worker can open; false with the
    // reason when a row is refused.
    virtual bool fontsToSend(QList<KvDownloadFontParameters>* list, QString* refusal) const = 0;

protected:
    ~KvFontSource() = default;
};

class KvLineForm {
public:
    // The form's protocol choices, serial start rate and operation log.
    virtual KvLineJob lineJobBase() const = 0;
    // The Program tab's image file, as a path the worker can open.
    virtual QString programFile() const = 0;

protected:
    ~KvLineForm() = default;
};
