#pragma once
// Value records that carry one printer operation request from the window to
// the worker thread. They cross threads as copies inside queued signals.

#include <QList>
#include <QMetaType>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>

enum KvPortType : int32_t {
    PortNone = 0,
    PortCom = 1,
    PortUsb = 4,
    PortNet = 16,
};

// Plain fixed-size record: copied byte for byte, no owned resources.
// Every text field is NUL-terminated; the builder zeroes the record first.
struct KvIOPortConfiguration {
    char name[300];
    int32_t type;
    char com_name[420];
    int32_t com_baudrate;
    int32_t com_databits;
    int32_t com_parity;
    int32_t com_stopbits;
    char net_ip[304];
    int32_t net_port;
    char usb_path[2716];
};

struct KvProtoParameters {
    int32_t baudrate;
    uint16_t head;
    uint32_t pktcount;
    uint32_t pktsize;
    uint32_t sendtimeout;
    uint32_t recvtimeout;
    uint32_t maxretry;
    uint8_t checksum;
};

struct KvReadFlashParameters {
    uint16_t cmd;
    uint32_t para;
    uint32_t data_length;
};

struct KvUpdateProgramParameters {
    uint16_t ctrl_cmd = 0;
    uint16_t data_cmd = 0;
    QString filename;
};

struct KvDownloadFontParameters {
    uint16_t cmd = 0;
    uint32_t para = 0;
    QString filename;
};

// Copies text plus its terminating NUL into a fixed field. Refuses (and
// leaves the field empty) when the text does not fit: a silently shortened
// device path or address would reach a different device.
bool kvCopyTextToField(char* field, std::size_t capacity, const QByteArray& text);

template <std::size_t N>
bool kvSetField(char (&field)[N], const QByteArray& text)
{
    return kvCopyTextToField(field, N, text);
}

// Local 8-bit form of a text, as the records store it.
template <std::size_t N>
bool kvSetField(char (&field)[N], const QString& text)
{
    return kvCopyTextToField(field, N, text.toLocal8Bit());
}

// A field's text up to its NUL; the whole field when the record was filled
// without one.
template <std::size_t N>
QByteArray kvFieldBytes(const char (&field)[N])
{
    return QByteArray(field, static_cast<int>(qstrnlen(field, N)));
}

// The same as a text, from the local 8-bit form kvSetField stores.
template <std::size_t N>
QString kvFieldText(const char (&field)[N])
{
    return QString::fromLocal8Bit(kvFieldBytes(field));
}

// Receive time-out for one window: ((pktcount * pktsize) / 256 + 10) * 100 in
// unsigned 32-bit arithmetic.
uint32_t kvWindowReceiveTimeout(uint32_t pktcount, uint32_t pktsize);

// The window's clamping: 256 <= pktsize <= 65535 (compared unsigned), pktcount != 0.
uint32_t kvClampPacketSize(uint32_t pktsize);
uint32_t kvClampPacketCount(uint32_t pktcount);

// Registers the five record types under the names the queued connections use.
void kvRegisterMetaTypes();

Q_DECLARE_TYPEINFO(KvDownloadFontParameters, Q_MOVABLE_TYPE);

Q_DECLARE_METATYPE(KvIOPortConfiguration)
Q_DECLARE_METATYPE(KvProtoParameters)
Q_DECLARE_METATYPE(KvReadFlashParameters)
Q_DECLARE_METATYPE(KvUpdateProgramParameters)
Q_DECLARE_METATYPE(KvDownloadFontParameters)
