#pragma once
// The simulated printer on a pseudo-terminal, and corvane-cli run against
// it, both as real processes (the paths the build gave them).

#include "KvTestData.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

struct CliResult {
    int exitCode = -1;
    bool finished = false;
    QByteArray out;
    QByteArray err;
};

class SerialSim {
public:
    // extra: further simulator options (--pace, --corrupt P, ...); memory:
    // the printer's memory, when the test needs to know it.
    explicit SerialSim(int baudRate, const QStringList& extra = {}, const QByteArray& memory = {});
    ~SerialSim();
    SerialSim(const SerialSim&) = delete;
    SerialSim& operator=(const SerialSim&) = delete;

    bool isReady() const { return ready; }
    QString linkPath() const { return dir.filePath("line"); }
    QString filePath(const QString& name) const { return dir.filePath(name); }
    QString dumpDir() const { return dir.filePath("dumps"); }

    // The wire log so far, one entry per line.
    QStringList log() const;
    // Waits until the log has a line containing text.
    bool waitForLog(const QString& text, int timeoutMs = 20000) const;
    void kill();
    void stop();

    // Writes bytes to a file in the test's directory; its path.
    QString writeFile(const QString& name, const QByteArray& bytes) const;
    QByteArray readFile(const QString& path) const;

private:
    QTemporaryDir dir;
    QProcess process;
    bool ready = false;
};

CliResult runCli(const QStringList& args, int timeoutMs = 120000);
// Starts corvane-cli without waiting for it.
void startCli(QProcess& cli, const QStringList& args);
// Bytes that differ at every address, so a piece from the wrong place shows.
QByteArray testPattern(int size, uint32_t seed);
