#pragma once
// The simulated printer on a pseudo-terminal, in a temporary directory with
// its wire log and dump directory.

#include "KvSimChild.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>

class SerialSim {
public:
    // extra: further simulator options (--pace, --corrupt P, ...); memory:
    // the printer's memory, when the test needs to know it.
    explicit SerialSim(int baudRate, const QStringList& extra = {}, const QByteArray& memory = {});
    ~SerialSim() { stop(); }
    SerialSim(const SerialSim&) = delete;
    SerialSim& operator=(const SerialSim&) = delete;

    bool isReady() const { return ready; }
    QString linkPath() const { return dir.filePath("line"); }
    QString directory() const { return dir.path(); }
    QString filePath(const QString& name) const { return dir.filePath(name); }
    QString dumpDir() const { return dir.filePath("dumps"); }

    // The wire log so far, one entry per line.
    QStringList log() const;
    // Waits until the log has a line containing text.
    bool waitForLog(const QString& text, int timeoutMs = 20000) const;
    void kill() { sim.kill(); }
    // SIGTERM: the printer writes its memory dump and exits.
    void stop() { sim.stop(); }
    // SIGUSR1: the printer restarts in place, as after switching it off and on.
    void powerCycle() { sim.signal(SIGUSR1); }

private:
    QTemporaryDir dir;
    KvSimChild sim;
    bool ready = false;
};
