#pragma once
// Platform-neutral serial port channel: an open with line settings, a rate
// change on the open port, and the single-name open with 9600 8N1.

#include "KvIO.h"

class KvComIO : public virtual KvIO {
public:
    // Line setting codes (the Win32 values, kept on every platform).
    enum Parity { ParityNone = 0, ParityOdd = 1, ParityEven = 2, ParityMark = 3, ParitySpace = 4 };
    enum StopBits { OneStopBit = 0, OneAndHalfStopBits = 1, TwoStopBits = 2 };
    enum FlowControl { FlowNone = 0, FlowXonXoff = 1, FlowCts = 2, FlowDsr = 3 };

    using KvIO::open;
    virtual bool open(const char* name, int baudRate, int dataBits, int parity, int stopBits,
                      int flowControl);
    virtual bool open(const wchar_t* name, int baudRate, int dataBits, int parity, int stopBits,
                      int flowControl);
    virtual bool openComImpl(const char* name, int baudRate, int dataBits, int parity,
                             int stopBits, int flowControl);
    virtual bool setBaudRate(int baudRate);
    virtual bool reservedSetting(int value);

    bool openImpl(const char* name) override;
};
