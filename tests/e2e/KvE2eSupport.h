#pragma once
// Helpers of the end-to-end tests: the simulated printer on a free loopback
// port with its wire log read back as frames, and the command line run as a
// child process (KvCliRun.h).

#include "KvCliRun.h"
#include "KvSimChild.h"
#include "KvTestData.h"
#include "KvTestQt.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>

// One line of the simulator's wire log.
struct KvSimLogLine {
    QString kind;  // recv, send, recv-raw, send-raw or an event word
    uint16_t cmd = 0;
    uint32_t para = 0;
    QByteArray bytes;  // the whole frame, or the raw bytes shown
    int rawCount = 0;  // recv-raw / send-raw: how many bytes
    QByteArray data() const { return bytes.mid(12); }
};

class KvE2eSim {
public:
    // Starts corvane-printer-sim on 127.0.0.1 with a free port, its wire log
    // and its dump directory in a temporary directory, plus extraArgs.
    explicit KvE2eSim(const QStringList& extraArgs = {});
    // Kills a simulator still running: nothing more is saved.
    ~KvE2eSim() { sim.kill(); }

    bool isRunning() const { return port != 0; }
    // "127.0.0.1:PORT" for --net.
    QString address() const;
    uint16_t udpPort() const { return port; }
    QString directory() const { return dir.path(); }

    // SIGTERM and wait: the simulator writes its unsaved dumps and exits.
    // True when it exited cleanly with status 0.
    bool stop() { return sim.stop(); }
    // SIGSTOP makes the printer fall silent, SIGCONT brings it back.
    void signal(int number) { sim.signal(number); }
    // Waits until a SIGSTOP has taken hold (the kernel says "stopped"); false
    // when it has not within timeoutMs.
    bool waitUntilStopped(int timeoutMs = 10000) const;

    QList<KvSimLogLine> log() const;
    // Frames the printer received, from the mark-th log line on.
    QList<KvSimLogLine> framesReceived(int mark = 0) const;
    int logLineCount() const { return log().size(); }
    QByteArray dump(const QString& name) const;

private:
    QTemporaryDir dir;
    KvSimChild sim;
    uint16_t port = 0;
};
