#pragma once
// corvane-printer-sim as a child process of the test: started with the
// arguments the test gives, ready once its banner says where it listens,
// stopped with SIGTERM (it saves its dumps) or killed as on a power cut.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class KvSimChild {
public:
    KvSimChild() = default;
    // Starts at once; isListening() tells whether it came up.
    explicit KvSimChild(const QStringList& args);
    // stop(): a simulator still running gets SIGTERM, then kill.
    ~KvSimChild();
    KvSimChild(const KvSimChild&) = delete;
    KvSimChild& operator=(const KvSimChild&) = delete;

    // Kills a simulator this object still runs, starts a new one with args
    // and waits for its banner. True when it printed "listening ...".
    bool start(const QStringList& args, int timeoutMs = 10000);
    // The banner of the current start came.
    bool isListening() const { return !where.isEmpty(); }
    // What the banner named: "ADDR:PORT" on UDP, the link path on a
    // pseudo-terminal; empty when no banner came.
    QString address() const { return where; }
    // The port of a UDP banner; 0 otherwise.
    uint16_t udpPort() const;

    // SIGTERM and wait; kill when it has not ended within timeoutMs. True
    // when it exited by itself with status 0 (now or before).
    bool stop(int timeoutMs = 20000);
    void kill();
    bool isRunning() const;
    // The process id, for signals sent from another thread (the QProcess
    // belongs to the thread that started it); 0 when not running.
    qint64 pid() const;
    // Sends a signal (SIGSTOP, SIGCONT, SIGUSR1 ...) when running.
    void signal(int number);

private:
    std::unique_ptr<QProcess> process;
    QString where;
};

// The arguments for a simulator on 127.0.0.1: port 0 lets it pick a free one.
QStringList kvSimUdpArgs(uint16_t port = 0);
