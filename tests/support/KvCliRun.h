#pragma once
// corvane-cli as a child process (the path the build gave it): run to its
// end, or started in the background for tests that watch or interrupt it.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

struct KvCliResult {
    // False when the program could not be started at all; the test has then
    // failed already, and exitCode is -1, never a status the program could give.
    bool started = false;
    bool finished = false;  // ended by itself before the time-out
    bool crashed = false;
    int exitCode = -1;  // -1 when it could not start, crashed or was killed
    QByteArray out;
    QByteArray err;
    QStringList messages;  // standard error, one entry per line (either line end)
};

// Runs corvane-cli with args to its end; kills it after timeoutMs.
KvCliResult kvRunCli(const QStringList& args, int timeoutMs = 120000);
// The same for another program.
KvCliResult kvRunProgram(const QString& program, const QStringList& args, int timeoutMs = 120000);

// The command line in the background.
class KvCliProcess {
public:
    // A program that cannot be started fails the running test.
    explicit KvCliProcess(const QStringList& args);
    // Another program in its place, e.g. wine with the Windows build's path.
    KvCliProcess(const QString& program, const QStringList& args);
    ~KvCliProcess();
    KvCliProcess(const KvCliProcess&) = delete;
    KvCliProcess& operator=(const KvCliProcess&) = delete;

    bool isStarted() const { return started; }
    // Waits until a message line (without its line end) satisfies the
    // predicate; false on time-out or exit.
    template <typename Predicate>
    bool waitForMessage(Predicate matches, int timeoutMs = 30000);
    // Waits until standard output so far contains text; false on time-out or exit.
    bool waitForOutput(const QByteArray& text, int timeoutMs = 30000);
    // Ctrl-C.
    void interrupt();
    // For other signals, such as a kill that leaves no time to clean up.
    qint64 pid() const { return process.processId(); }
    // Waits for its end; kills it after timeoutMs.
    KvCliResult finish(int timeoutMs = 30000);

private:
    bool readMore(int timeoutMs);
    QProcess process;
    bool started = false;
    QByteArray out;
    QByteArray err;
    int scanned = 0;  // message lines already offered to a predicate
};

template <typename Predicate>
bool KvCliProcess::waitForMessage(Predicate matches, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs;) {
        const QList<QByteArray> lines = err.split('\n');
        for (; scanned < lines.size() - 1; ++scanned) {
            QByteArray line = lines.at(scanned);
            if (line.endsWith('\r'))
                line.chop(1);
            if (matches(QString::fromLocal8Bit(line)))
                return true;
        }
        if (!readMore(100))
            return false;
        waited += 100;
    }
    return false;
}
