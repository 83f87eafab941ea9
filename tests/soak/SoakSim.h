#pragma once
// corvane-printer-sim as a child process that a test can kill and start
// again in the same place: the same UDP port, or the same link path for a
// pseudo-terminal. Each start gets its own wire log and dump directory, so
// a restarted printer never overwrites what the previous one left.

#include "KvSimChild.h"
#include "KvTestData.h"
#include "KvTestQt.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdint>

class SoakSim {
public:
    enum class Link { Udp, Pty };

    // workDir must outlive the object. options: printer and fault options
    // added to every start (--memory, --drop, --seed ...).
    SoakSim(Link link, const QString& workDir, const QStringList& options);
    ~SoakSim();
    SoakSim(const SoakSim&) = delete;
    SoakSim& operator=(const SoakSim&) = delete;

    // Starts a fresh printer; the first UDP start picks a free port, later
    // ones listen on the same port again. False when no banner came.
    bool start();
    // The printer vanishes at once, as on a power cut: nothing is flushed.
    void kill() { sim.kill(); }
    // SIGTERM: the printer saves its memory and exits. True on exit status 0.
    bool stop() { return sim.stop(); }
    // SIGSTOP / SIGCONT: the printer stops answering, its port and line stay.
    void freeze() { sim.signal(SIGSTOP); }
    void thaw() { sim.signal(SIGCONT); }
    // SIGUSR1: the printer restarts in place, its port or line kept; it
    // forgets an update it was taking.
    void restart() { sim.signal(SIGUSR1); }
    bool isRunning() const { return sim.isRunning(); }
    // The process id, for signals sent from another thread (QProcess itself
    // belongs to the thread that started it); 0 when not running.
    qint64 pid() const { return sim.pid(); }

    uint16_t udpPort() const { return port; }
    QString linkPath() const;
    int generation() const { return started; }

    // The newest firmware-N.bin of the current start (empty when none) and N.
    QByteArray newestFirmware(int* number = nullptr) const;
    QByteArray memoryDump() const;
    QString logPath() const;
    // Lines of the current start's wire log that contain text.
    int countLogLines(const QByteArray& text) const;

private:
    QString generationDir() const;

    Link link;
    QString work;
    QStringList extra;
    KvSimChild sim;
    uint16_t port = 0;
    int started = 0;
};

