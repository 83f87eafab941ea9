#pragma once
// Where corvane-cli's output goes. Plain: the worker's messages on standard
// error (KvCliMessageWriter); the read dump, search replies and ports as
// text on the results stream. JSON (--json): one object per text row on the
// results stream for every message, progress step, printer and port, and a
// result object last; nothing on standard error but diagnostics. The field
// names are part of the command line's interface (README, "`--json`").
//
// The search reports printers from its receive threads, so every write
// holds the reporter's lock.

#include "KvCliOptions.h"
#include "KvCliOutput.h"
#include "KvOperationOutcome.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <mutex>

struct KvCliPrinterFound {
    QByteArray localAddress;
    QByteArray mac;
    QByteArray address;
    QByteArray name;  // the printer's own bytes, not checked
};

struct KvCliPortEntry {
    QString kind;  // "com" or "usb"
    QString name;
    QString manufacturer;
    QString product;
    QString serialNumber;
    QString description;  // the three joined, empty when none is known
};

struct KvCliOutcome {
    KvCliCommand command = KvCliCommand::Test;
    int exitStatus = 0;
    bool cancelled = false;
    int count = -1;  // search: printers found; ports: ports listed
    // Why a command without an engine operation failed (search: "no usable
    // network").
    QString reason;
    // How the engine's operation ended, for the commands that run one.
    bool hasOperation = false;
    KvOperationOutcome operation;
};

class KvCliReport {
public:
    virtual ~KvCliReport() = default;

    // A worker message, exactly as the window would show it.
    virtual void message(const QString& text) = 0;
    virtual void progress(quint32 done, quint32 total) = 0;
    // Stop at boot is sending and waits for the printer to be switched off
    // and on.
    virtual void waitingForPowerCycle() {}
    // The command line's own complaint ("cannot write FILE").
    virtual void complaint(const QString& text) = 0;
    // A finished read headed for standard output; false when it could not be
    // written there.
    virtual bool readData(uint32_t address, const QByteArray& bytes) = 0;
    // A finished read of -o -: its bytes as they are on standard output;
    // false when they could not be written there.
    virtual bool readRaw(const QByteArray& bytes) = 0;
    // A finished read saved by -o.
    virtual void readSaved(uint32_t address, int length, const QString& path) = 0;
    virtual bool printer(const KvCliPrinterFound& found) = 0;
    virtual bool port(const KvCliPortEntry& entry) = 0;
    // The end of the command; false when the results could not be written.
    virtual bool finish(const KvCliOutcome& outcome) = 0;
};

class KvCliPlainReport : public KvCliReport {
public:
    // quiet: only a failure's final message and the complaints on standard error.
    KvCliPlainReport(KvCliMessageWriter& messages, std::FILE* results, bool quiet = false);

    void message(const QString& text) override;
    void progress(quint32 done, quint32 total) override;
    void waitingForPowerCycle() override;
    void complaint(const QString& text) override;
    bool readData(uint32_t address, const QByteArray& bytes) override;
    bool readRaw(const QByteArray& bytes) override;
    void readSaved(uint32_t address, int length, const QString& path) override;
    bool printer(const KvCliPrinterFound& found) override;
    bool port(const KvCliPortEntry& entry) override;
    bool finish(const KvCliOutcome& outcome) override;

private:
    bool writeResults(const QByteArray& text);

    std::mutex lock;
    KvCliMessageWriter& messages;
    std::FILE* results;
    bool quiet;
};

class KvCliJsonReport : public KvCliReport {
public:
    explicit KvCliJsonReport(std::FILE* results);

    void message(const QString& text) override;
    void progress(quint32 done, quint32 total) override;
    void complaint(const QString& text) override;
    bool readData(uint32_t address, const QByteArray& bytes) override;
    // Never asked for: -o - and --json are refused together.
    bool readRaw(const QByteArray&) override { return false; }
    void readSaved(uint32_t address, int length, const QString& path) override;
    bool printer(const KvCliPrinterFound& found) override;
    bool port(const KvCliPortEntry& entry) override;
    bool finish(const KvCliOutcome& outcome) override;

    // The objects themselves, for tests.
    static QJsonObject progressObject(quint32 done, quint32 total);
    static QJsonObject resultObject(const KvCliOutcome& outcome, const QJsonObject& readFields);

private:
    bool writeObject(const QJsonObject& object);

    std::mutex lock;
    std::FILE* results;
    QJsonObject readFields;  // address and length, and output of a saved read
    bool readToResults = false;
    QByteArray readBytes;  // a read headed for the results stream
};

// Text for one row of output: every control character, tab and line feed and the C1
// ones that a terminal may take for escape sequences among them, becomes '?'.
QString kvCliTextSafe(const QString& text);
// The same for a printer's own bytes in a tab-separated row, read as UTF-8
// (a byte that is none becomes U+FFFD) and written as UTF-8.
QByteArray kvCliFieldSafe(const QByteArray& text);
