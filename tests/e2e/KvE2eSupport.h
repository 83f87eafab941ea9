#pragma once
// Helpers of the end-to-end tests: the simulated printer as a child process
// on a free loopback port, its wire log read back as frames, and the
// command line run as a child process.

#include "KvTestData.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

// Tests use Qt's process and event machinery; one application object for
// the whole test binary.
void kvE2eEnsureApplication();




// Writes bytes to dir/name and returns the path.
QString kvE2eWriteFile(const QString& dir, const QString& name, const QByteArray& bytes);

// One line of the simulator's wire log.
struct KvSimLogLine {
    QString kind;  // recv, send, recv-raw, send-raw or an event word
    uint16_t cmd = 0;
    uint32_t para = 0;
    QByteArray bytes;  // the whole frame, or the raw bytes shown
    int rawCount = 0;  // recv-raw / send-raw: how many bytes
    QByteArray data() const { return bytes.mid(12); }
};

class KvSimProcess {
public:
    // Starts corvane-printer-sim on 127.0.0.1 with a free port, its wire log
    // and its dump directory in a temporary directory, plus extraArgs.
    explicit KvSimProcess(const QStringList& extraArgs = {});
    ~KvSimProcess();

    bool isRunning() const { return port != 0; }
    // "127.0.0.1:PORT" for --net.
    QString address() const;
    uint16_t udpPort() const { return port; }
    QString directory() const { return dir.path(); }

    // SIGTERM and wait: the simulator writes its unsaved dumps and exits.
    // True when it exited cleanly with status 0.
    bool stop();

    QList<KvSimLogLine> log() const;
    // Frames the printer received, from the mark-th log line on.
    QList<KvSimLogLine> framesReceived(int mark = 0) const;
    int logLineCount() const { return log().size(); }
    QByteArray dump(const QString& name) const;

private:
    QTemporaryDir dir;
    std::unique_ptr<QProcess> process;
    uint16_t port = 0;
};

struct KvCliResult {
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QStringList messages;  // standard error, one entry per line
};

// Runs corvane-cli with args to its end.
KvCliResult kvE2eRunCli(const QStringList& args, int timeoutMs = 60000);

// The command line in the background, for tests that interrupt it.
class KvCliProcess {
public:
    explicit KvCliProcess(const QStringList& args);
    ~KvCliProcess();
    // Waits until a message line satisfies the predicate; false on time-out or exit.
    template <typename Predicate>
    bool waitForMessage(Predicate matches, int timeoutMs = 30000);
    // Ctrl-C.
    void interrupt();
    KvCliResult finish(int timeoutMs = 30000);

private:
    bool readMore(int timeoutMs);
    QProcess process;
    QByteArray err;
    int scanned = 0;  // message lines already offered to a predicate
};

template <typename Predicate>
bool KvCliProcess::waitForMessage(Predicate matches, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs;) {
        const QList<QByteArray> lines = err.split('\n');
        for (; scanned < lines.size() - 1; ++scanned)
            if (matches(QString::fromLocal8Bit(lines.at(scanned))))
                return true;
        if (!readMore(100))
            return false;
        waited += 100;
    }
    return false;
}
