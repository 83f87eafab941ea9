#pragma once
// Serial-port transport of the simulator on a POSIX pseudo-terminal. The
// master side is the printer's UART; Corvane opens the slave through a
// symbolic link. The port behaves as a real one would: the printer has a
// rate of its own, bytes sent while Corvane's terminal is set to another
// rate arrive as garbage on either side, 0x2B switches the printer's rate
// once its answer is out, a restart brings back the power-on rate, and with
// pacing every byte takes ten bit times.

#include "KvSimSerial.h"
#include "KvSimTransport.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>

class KvSimLog;

class KvSimPtyTransport_posix : public KvSimTransport {
public:
    explicit KvSimPtyTransport_posix(KvSimLog& log);
    ~KvSimPtyTransport_posix() override;
    KvSimPtyTransport_posix(const KvSimPtyTransport_posix&) = delete;
    KvSimPtyTransport_posix& operator=(const KvSimPtyTransport_posix&) = delete;

    bool open(const KvSimSerialOptions& options, QString* error);

    QString address() const override;
    Wait wait(Clock::time_point deadline) override;
    int receive(uint8_t* buffer, int capacity, KvSimPeer* from) override;
    bool send(const QByteArray& bytes, const KvSimPeer& to) override;
    void switchBaudRate(uint32_t rate) override;
    void restartAfterOutput() override;
    void powerCycle() override;

private:
    using Clock = std::chrono::steady_clock;

    // One direction of the wire: the bytes on their way, in order, and when
    // the last of them is through. Byte i of n is through at
    // lastThrough - (n - 1 - i) byte times.
    struct WireQueue {
        QByteArray bytes;
        Clock::time_point lastThrough;

        void append(const QByteArray& more, Clock::time_point now, Clock::duration byteTime);
        int throughCount(Clock::time_point now, Clock::duration byteTime) const;
        // When the next batch of at most `batch` bytes is through.
        Clock::time_point nextBatchThrough(Clock::duration byteTime, int batch) const;
    };

    bool createPty(QString* error);
    bool configureSlave(QString* error);
    bool publishLink(QString* error);
    void removeLink();

    Clock::duration byteTime() const;
    uint32_t programRate() const;
    void garbleIfRatesDiffer(QByteArray& bytes, const char* direction);
    bool readTerminal(Clock::time_point now);
    bool writeDueOutput(Clock::time_point now);
    void applyPendingSwitch();

    KvSimLog& log;
    KvSimSerialOptions options;
    int master = -1;
    int slaveKeeper = -1;  // keeps the terminal up while Corvane has it closed
    QByteArray slavePath;
    bool linkPublished = false;
    uint32_t serialRate = 9600;
    uint32_t pendingRate = 0;  // takes effect once the output is through
    WireQueue input;
    WireQueue output;
    bool outputBlocked = false;
};
