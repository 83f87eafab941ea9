#pragma once
// UDP transport of the simulator on POSIX sockets: one bound socket, waits
// in poll() together with the stop wake-up.

#include "KvSimTransport.h"

class KvSimUdpTransport_posix : public KvSimTransport {
public:
    KvSimUdpTransport_posix() = default;
    ~KvSimUdpTransport_posix() override;
    KvSimUdpTransport_posix(const KvSimUdpTransport_posix&) = delete;
    KvSimUdpTransport_posix& operator=(const KvSimUdpTransport_posix&) = delete;

    bool open(uint32_t ip, uint16_t port, QString* error);

    QString address() const override;
    Wait wait(Clock::time_point deadline) override;
    int receive(uint8_t* buffer, int capacity, KvSimPeer* from) override;
    bool send(const QByteArray& bytes, const KvSimPeer& to) override;

private:
    int fd = -1;
    uint32_t boundIp = 0;
    uint16_t boundPort = 0;
};
