#pragma once
// UDP transport of the simulator on Winsock: one bound socket whose FD_READ
// event is waited for together with the stop event.

#include "KvSimWin_win.h"

#include "KvSimTransport.h"

class KvSimUdpTransport_win : public KvSimTransport {
public:
    KvSimUdpTransport_win() = default;
    ~KvSimUdpTransport_win() override;
    KvSimUdpTransport_win(const KvSimUdpTransport_win&) = delete;
    KvSimUdpTransport_win& operator=(const KvSimUdpTransport_win&) = delete;

    bool open(uint32_t ip, uint16_t port, QString* error);

    QString address() const override;
    Wait wait(Clock::time_point deadline) override;
    int receive(uint8_t* buffer, int capacity, KvSimPeer* from) override;
    bool send(const QByteArray& bytes, const KvSimPeer& to) override;

private:
    SOCKET socket = INVALID_SOCKET;
    WSAEVENT readable = WSA_INVALID_EVENT;
    uint32_t boundIp = 0;
    uint16_t boundPort = 0;
};
