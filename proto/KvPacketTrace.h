#pragma once
// The packet trace: one line for every frame the engine sends or receives,
// every flush run it sends and every run of bytes outside a frame, under
// the logging category "corvane.packets". Off by default; Qt's logging rules
// switch it on (QT_LOGGING_RULES="corvane.packets.debug=true"), and
// corvane-cli --trace does so for its run. A line reads
//   [SOURCE] HH:mm:ss.zzz DIR KIND [head=HH cmd=0xCCCC para=0xPPPPPPPP] len=N [data=HEX]
// SOURCE, in brackets, only where one program drives several printers.
// DIR: send or recv. KIND: frame (with its header fields), flush (zero bytes
// after a failed attempt), raw (other bytes outside frames), bad-header (12
// header bytes whose check failed), bad-data (a frame whose data check
// failed, with its header fields), write-failed (the channel did not take
// the send traced just before; len is its size), dropped (a received frame
// taken out of a full receive queue, one that the running exchange did not
// wait for when there was such), oversized (a datagram from the printer
// longer than the channel's receive buffer, dropped unread; len is its
// whole length, 0 where the system does not tell it; no data). data shows
// the first 16 bytes, followed by "..." when there are more. Sends are
// traced before they are written, so a reply never appears ahead of its
// request.

#include <QLoggingCategory>
#include <QString>

#include <cstdint>

Q_DECLARE_LOGGING_CATEGORY(kvPacketTrace)

// Checked before any trace work: a trace that is off costs one flag load.
inline bool kvPacketTraceOn()
{
    return kvPacketTrace().isDebugEnabled();
}

enum class KvTraceDirection { Send, Receive };

// A frame's header fields and payload as the trace shows them.
struct KvTraceFrame {
    uint8_t head = 0;
    uint16_t cmd = 0;
    uint32_t para = 0;
    uint16_t length = 0;
    const uint8_t* data = nullptr;  // length bytes
};

constexpr int kTraceShownBytes = 16;

// The line after its time stamp.
QString kvTraceFrameText(KvTraceDirection direction, const char* kind, const KvTraceFrame& frame);
QString kvTraceRunText(KvTraceDirection direction, const char* kind, const uint8_t* bytes,
                       uint32_t count);

// The stamped line, written whatever the category says; the inline fronts
// below check first.
// source: the printer a line names when one program drives several
// ("[192.0.2.10:5100] " before the time); empty for a single one.
void kvWriteTraceFrame(KvTraceDirection direction, const char* kind, const KvTraceFrame& frame,
                       const QString& source = QString());
void kvWriteTraceRun(KvTraceDirection direction, const char* kind, const uint8_t* bytes, uint32_t count,
                     const QString& source = QString());

// One line when the trace is on.
inline void kvTraceFrame(KvTraceDirection direction, const char* kind, const KvTraceFrame& frame,
                         const QString& source = QString())
{
    if (kvPacketTraceOn())
        kvWriteTraceFrame(direction, kind, frame, source);
}

inline void kvTraceRun(KvTraceDirection direction, const char* kind, const uint8_t* bytes, uint32_t count,
                       const QString& source = QString())
{
    if (kvPacketTraceOn())
        kvWriteTraceRun(direction, kind, bytes, count, source);
}

// After a send traced before its write: a line when the channel did not
// take all of it.
inline void kvTraceSendResult(bool written, uint32_t count, const QString& source = QString())
{
    if (!written && kvPacketTraceOn())
        kvWriteTraceRun(KvTraceDirection::Send, "write-failed", nullptr, count, source);
}
