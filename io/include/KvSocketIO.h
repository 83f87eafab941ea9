#pragma once
// Platform-neutral socket options and binding. Every operation returns false
// here; the platform twin implements them.

#include "KvIO.h"

#include <cstdint>

class KvSocketIO : public virtual KvIO {
public:
    virtual bool bindImpl(const char* addr, uint16_t port);
    virtual bool bind(const char* addr, uint16_t port);
    virtual bool bind(const wchar_t* addr, uint16_t port);
    virtual bool setLinger(bool on, uint16_t seconds);
    virtual bool setReuseAddress(bool on);
    virtual bool setSendBufferSize(int bytes);
    virtual bool setReceiveBufferSize(int bytes);
    virtual bool setReceiveTimeout(int ms);
    virtual bool setSendTimeout(int ms);

protected:
    // What the UDP client's neutral set-up asks of the platform twin.
    // Strict dotted-decimal IPv4 text into network byte order.
    virtual bool parseAddress(const char* text, uint32_t* address) const;
    // The system's error for a channel whose wake-ups could not be made, 0
    // when they were.
    virtual int wakeupCreationError() const;
    // Makes a new datagram socket the channel's own: 0, or the system's
    // error code.
    virtual int newDatagramSocket();
    // The system's error code of the last failed socket call on this thread.
    virtual int lastSocketError() const;
};
