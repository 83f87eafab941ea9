#pragma once
// The simulator's wire log (--log FILE): one entry per frame received or sent
// and per stretch of bytes outside frames, so that a test can check what
// reached the printer byte for byte. Each entry ends with a line feed, its
// fields separated by one blank:
//   MS recv CMD PARA LEN HEX        a frame that reached the printer
//   MS send CMD PARA LEN HEX [NOTE] a reply put on the wire
//   MS recv-raw COUNT HEX           bytes outside any frame (flush, "a")
//   MS send-raw COUNT HEX           raw bytes sent ("a" answers)
//   MS EVENT TEXT...                anything else (drop-recv, drop-send,
//                                   bad-frame, refused, dump, seed, restart,
//                                   awake, identification, image-refused,
//                                   corrupt-write ...)
//   MS drop-restarting CMD PARA LEN HEX   a frame that came while the
//   MS drop-gone CMD PARA LEN HEX         printer restarts after an update or
//                                         after it never came back from one
// MS counts milliseconds since the simulator started; CMD and PARA are
// 0x-prefixed hexadecimal, LEN decimal, HEX the whole frame in upper case.
// Only "recv" lines are frames the printer took: image data has CMD 0x002E,
// a memory write any CMD but 0x0020, 0x002B, 0x002E and 0x002F with a LEN
// above 0.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdio>

class KvSimLog {
public:
    KvSimLog() = default;
    ~KvSimLog();
    KvSimLog(const KvSimLog&) = delete;
    KvSimLog& operator=(const KvSimLog&) = delete;

    // Starts writing to path (truncated). Without a successful open the log
    // stays silent.
    bool open(const QString& path);

    void frameReceived(const QByteArray& frame);
    void frameSent(const QByteArray& frame, const QByteArray& note = {});
    void rawReceived(const QByteArray& bytes);
    void rawSent(const QByteArray& bytes);
    void event(const QByteArray& word, const QByteArray& text);

    // "CMD PARA LEN HEX" of a frame, as the log writes it.
    static QByteArray describeFrame(const QByteArray& frame);

private:
    void writeEntry(const QByteArray& text);

    std::FILE* file = nullptr;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};
