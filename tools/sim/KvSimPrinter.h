#pragma once
// The simulated printer: what it answers to each request of the packet
// protocol, its memory, the firmware image it receives and the dumps it
// writes. It knows nothing about the link; it takes received bytes and hands
// back the replies, which the link layer then delivers (or damages).

#include "KvSimFrameReader.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <vector>

class KvSimLog;

struct KvSimPrinterConfig {
    QByteArray identification = "CorvaneSim";
    uint32_t packetSize = 0;  // 0: the identification carries no "PaketSize:"
    QByteArray memory;        // served to reads, written by memory writes
    QString dumpDir;          // empty: no dumps
    int bootWindowMs = 0;     // answers "a" bytes this long after power-on
    bool verifyChecks = false;
    // After a completed update the printer restarts once the finish's answer
    // is out: it answers nothing for restartMs, or never again with
    // neverReturn. With refuseImage it comes back with the identification it
    // had, whatever the image names (kImageIdMarker).
    int restartMs = 0;
    bool refuseImage = false;
    bool neverReturn = false;
    bool corruptWrites = false;  // each memory write's last byte is stored inverted
};

struct KvSimReply {
    QByteArray bytes;
    bool isFrame = true;     // false: raw bytes outside any frame ("a" answers)
    uint32_t baudAfter = 0;  // the serial port switches to this rate once the reply is out
    // The printer restarts once the reply is out (the finish of an update):
    // its serial port comes back at the power-on rate.
    bool restartAfter = false;
};

class KvSimPrinter {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr uint16_t kCmdIdentify = 0x20;
    static constexpr uint16_t kCmdBaudRate = 0x2B;
    static constexpr uint16_t kCmdUpdateData = 0x2E;
    static constexpr uint16_t kCmdUpdateControl = 0x2F;
    static constexpr uint32_t kUpdateFinish = 0xFFFFFFFF;
    static constexpr int kReadPieceSize = 256;
    // Largest firmware image accepted; packets beyond it are not acknowledged.
    static constexpr uint32_t kMaxImageSize = 256u << 20;
    // Memory writes are saved once the link has been quiet this long.
    static constexpr int kMemoryDumpQuietMs = 200;
    // An image names the identification the printer has after its update's
    // restart with this marker, followed by the text (up to a line feed,
    // carriage return or zero byte, at most kImageIdMaxBytes, spaces around
    // it dropped; an empty text names none).
    static constexpr const char* kImageIdMarker = "CORVANE-SIM-ID:";
    static constexpr int kImageIdMaxBytes = 127;

    KvSimPrinter(KvSimPrinterConfig config, KvSimLog& log, Clock::time_point powerOn);

    // Handles received bytes; their replies are appended to replies in order.
    void receive(const uint8_t* data, int len, Clock::time_point now, std::vector<KvSimReply>& replies);

    // When a dump is due or the printer answers again after an update's
    // restart (Clock::time_point::max(): neither), and doing it when due.
    Clock::time_point nextDue() const;
    void tick(Clock::time_point now);
    // The answer to an update's finish went out (or was lost on the way) at
    // `out`: the update's restart begins. Nothing to do without --restart-ms
    // or --never-return, where the printer came back at the finish.
    void restartAfterUpdate(Clock::time_point out);
    // A power cycle: flash memory stays, everything else is lost (the update
    // being taken, a half-received frame); the boot window opens again. A
    // printer in an update's restart, or one that never came back from it,
    // answers again.
    void restart(Clock::time_point now);
    // Writes what is still unsaved; called at exit.
    void flush();

    const QByteArray& memory() const { return config.memory; }
    const QByteArray& image() const { return firmware; }
    int finishedUpdates() const { return updatesFinished; }

    // The identification an image names with kImageIdMarker; empty when it
    // names none.
    static QByteArray identificationInImage(const QByteArray& image);

private:
    // Where the printer is around an update's restart.
    enum class Power {
        Answering,
        GoingDown,   // a finish was accepted, its answer is not out yet
        Restarting,  // until awakeAt
        Gone,        // --never-return
    };

    void receiveByte(uint8_t b, Clock::time_point now, std::vector<KvSimReply>& replies);
    void flushRawInput();
    void takeFrame(const KvSimFrame& frame, Clock::time_point now, std::vector<KvSimReply>& replies);
    bool inBootWindow(Clock::time_point now) const;
    void answerFrame(const KvSimFrame& frame, Clock::time_point now, std::vector<KvSimReply>& replies);
    QByteArray identificationText() const;
    QByteArray readPiece(uint32_t address) const;
    bool storeUpdateData(uint32_t offset, const QByteArray& data);
    bool writeMemory(uint32_t address, const QByteArray& data, Clock::time_point now);
    // Saves the image; false (and no answer) without a start request.
    bool finishUpdate();
    // The identification the printer comes back with after the image just
    // finished.
    void decideIdentificationOnReturn();
    void wakeIfDue(Clock::time_point now);
    void comeBack();
    void saveMemory();
    void saveDump(const QString& fileName, const QByteArray& bytes);

    KvSimPrinterConfig config;
    KvSimLog& log;
    Clock::time_point powerOn;
    KvSimFrameReader reader;
    QByteArray rawInput;  // bytes outside frames, logged as one entry per chunk
    QByteArray firmware;
    int updatesFinished = 0;
    bool updateStarted = false;  // a start request came since power-on
    Power power = Power::Answering;
    Clock::time_point awakeAt;
    QByteArray identificationOnReturn;
    bool memoryUnsaved = false;
    Clock::time_point memorySaveDue;
};
